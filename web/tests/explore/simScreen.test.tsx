// The simulator screen in the DOM with a fake simulator: the overlay's phases and the error with
// "Try again", the section chip and times, ±5 s on the scrubber, the Cues tab only for a
// choreographed show, and the record sheet's choices for a show not compiled in the page.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SimClock } from '../../app/explore/sim/clock';
import type { SimShow } from '../../app/explore/sim/simShow';
import { createSimStore } from '../../app/explore/sim/simStore';
import { freshPage } from '../support/pageState';

let gate: (() => void) | null = null;
let fail = false;
const show = (key: string): SimShow => ({
  key,
  source: 'demo',
  name: 'Lumaforge demo',
  durationMs: 60_000,
  bpm: 128,
  devices: [{ id: 'slot0', name: 'Poi L', profileId: 'lf.poi.apa102.20', pixelCount: 20, lfsb: new Uint8Array() }],
  stage: { devices: [], performers: [] },
  choreo: null,
  audio: null,
  markers: [
    { t: 0, endT: 7500, label: 'Intro', color: '#4363d8' },
    { t: 30000, label: 'Drop', color: '#e6194b' },
  ],
});
const fakeSim = createSimStore({
  player: async () => ({ brightness: 1, load: () => undefined, getColors: () => undefined }),
  clock: new SimClock({ now: () => 0, audio: () => null, setInterval: () => 1, clearInterval: () => undefined }),
  buildTemplate: async () => {
    throw new Error('unused');
  },
  readBundle: (_b, key, _s, progress) => {
    progress('song', 0.4);
    return show(key);
  },
  fetchDemo: async () => {
    await new Promise<void>((r) => (gate = r));
    if (fail) throw new Error('demo show: HTTP 404');
    return new Uint8Array();
  },
  libraryBytes: async () => {
    if (fail) throw new Error('show not found');
    return new Uint8Array();
  },
  storage: { read: <T,>(_k: string, f: T) => f, write: () => undefined },
  report: () => undefined,
});
vi.mock('../../app/explore/sim', () => ({ simulator: () => fakeSim }));
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: { testId?: string; onFirstFrame?: () => void }) => {
    useEffect(() => p.onFirstFrame?.(), [p]);
    return <div data-testid={p.testId} />;
  },
}));

const { default: SimulatorScreen } = await import('../../app/explore/sim/SimulatorScreen');

beforeEach(() => freshPage('home'));
afterEach(cleanup);

describe('simulator screen', () => {
  it('loads the demo through its overlay, then seeks by 5 s and offers the record choices', async () => {
    fail = false;
    render(<SimulatorScreen params={{ show: 'demo', play: '0' }} routeId="explore.simulator" />);
    await waitFor(() => expect(screen.getByTestId('sim-overlay').textContent).toBe('Loading…'));
    await act(async () => gate!());
    await waitFor(() => expect(screen.queryByTestId('sim-overlay')).toBeNull());
    expect(screen.getByTestId('sim-name').textContent).toBe('Lumaforge demo');
    expect(screen.getByTestId('sim-corner').textContent).toBe('1 prop · 128 BPM');
    expect(screen.getByTestId('sim-section').textContent).toBe('Intro');
    expect(screen.queryByTestId('sim-tab-cues')).toBeNull();
    const scrub = screen.getByTestId('sim-scrub');
    for (let i = 0; i < 7; i++) fireEvent.keyDown(scrub, { key: 'ArrowRight' });
    fireEvent.keyDown(scrub, { key: 'ArrowLeft' });
    expect(fakeSim.clock.nowMs()).toBe(30_000);
    await waitFor(() => expect(screen.getByTestId('sim-section').textContent).toBe('Drop'));
    fireEvent.click(screen.getByTestId('sim-clip'));
    const choices = await screen.findByTestId('sim-rec-choices');
    expect(choices.textContent).toContain('This phone has no WebCodecs.');
    expect(choices.textContent).toContain('This WebView cannot record video – the photo always works.');
    expect(choices.textContent).toContain('Long-exposure photo');
  });

  it('shows a failed load with its message, and "Try again" loads it', async () => {
    fail = true;
    render(<SimulatorScreen params={{ show: 'lib:abc', play: '0' }} routeId="explore.simulator" />);
    const overlay = await screen.findByRole('alert');
    expect(overlay.textContent).toContain('Could not prepare the show');
    expect(overlay.textContent).toContain('show not found');
    fail = false;
    fireEvent.click(screen.getByText('Try again'));
    await waitFor(() => expect(screen.queryByTestId('sim-overlay')).toBeNull());
    expect(fakeSim.store.getState().show?.key).toBe('lib:abc');
  });
});
