// The jam store and screen on a recording back end: load takes a running jam or the bank, end
// clears the running state also when `jam_end` fails, a failed command toasts and changes
// nothing, the BPM field, STOP held and short, blackout held, and the set banner's last item.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JamBank, JamState } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { useToasts } from '../../app/errors/toasts';
import { useGig } from '../../app/gig/gigStore';
import JamScreen from '../../app/jam/JamScreen';
import { jam, resetJamForTests, useJam } from '../../app/jam/jamStore';
import { resetMidiAccessForTests } from '../../app/jam/midi/accessStore';
import { resetMidiMapForTests } from '../../app/jam/midi/mapStore';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';

const BANK: JamBank = {
  source: 'markers',
  bpm: 120,
  beatsPerBar: 4,
  quantize: 'beat',
  dipMs: 0,
  resyncLoops: true,
  lanes: [],
  scenes: [
    {
      id: 'm0',
      name: 'Intro',
      color: '#ff0000',
      startMs: 0,
      endMs: 8000,
      bars: 4,
      follow: 'none',
      followAfter: 0,
      lanes: [],
      energy: null,
    },
    {
      id: 'm1',
      name: 'Drop',
      color: '#00ff00',
      startMs: 8000,
      endMs: 16000,
      bars: 4,
      follow: 'next',
      followAfter: 2,
      lanes: [],
      energy: null,
    },
  ],
};
const lane = {
  lane: null,
  state: 'stopped',
  scene: null,
  effectiveScene: null,
  progress: 0,
  loops: 0,
  next: null,
} as const;
const STATUS: JamState = {
  nowUs: 0,
  bpm: 120,
  beatsPerBar: 4,
  beat: 0,
  bar: 0,
  beatInBar: 0,
  master: 65535,
  blackoutHold: false,
  strobeHold: false,
  dipMs: 0,
  taps: 0,
  base: { ...lane },
  lanes: [],
};
const SHOW = {
  entry: { id: 'e1', name: 'Fire' },
  showId: 's1',
  name: 'Fire',
  durationMs: 60000,
  meta: { markers: [], bpm: null, beatsPerBar: null, tempoOffsetMs: null },
  audio: { hasAudio: false, silent: false, device: null, sampleRate: null, error: null },
  slots: [],
};

async function started(running: boolean) {
  const fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }) as never);
  fb.answers.set('session_get', () => SHOW as never);
  fb.answers.set('transport_get', () => ({ state: 'stop' }) as never);
  fb.answers.set('jam_get', () =>
    running ? ({ running: true, bank: BANK, status: STATUS, tempoSource: 'midi_clock' } as never) : null,
  );
  fb.answers.set('jam_bank', () => BANK as never);
  fb.answers.set('jam_start', () => ({ running: true, bank: BANK, status: STATUS, tempoSource: 'internal' }) as never);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  freshPage('play');
  resetJamForTests();
  resetMidiMapForTests();
  resetMidiAccessForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the jam store', () => {
  it('load without a running jam takes the bank and its quantize', async () => {
    await started(false);
    await jam.load();
    const s = useJam.getState();
    expect([s.running, s.bank?.scenes.length, s.quantize]).toEqual([false, 2, 'beat']);
  });

  it('load of a running jam takes its status and tempo source', async () => {
    await started(true);
    await jam.load();
    const s = useJam.getState();
    expect([s.running, s.status?.bpm, s.tempoSource]).toEqual([true, 120, 'midi_clock']);
  });

  it('a failed load clears the bank and keeps the error text', async () => {
    const fb = await started(false);
    fb.answers.set('jam_bank', () => {
      throw new Error('no show is open');
    });
    await jam.load();
    expect(useJam.getState().bank).toBeNull();
    expect(useJam.getState().bankError).toBeTruthy();
  });

  it('end clears the running state also when jam_end fails', async () => {
    const fb = await started(true);
    await jam.load();
    fb.answers.set('jam_end', () => {
      throw new Error('boom');
    });
    await jam.end();
    expect([useJam.getState().running, useJam.getState().status]).toEqual([false, null]);
    expect(useToasts.getState().toasts).toHaveLength(1);
  });

  it('a failed command shows a toast and answers nothing; the tempo source stays', async () => {
    const fb = await started(true);
    await jam.load();
    fb.answers.set('jam_tempo_source', () => {
      throw new Error('Ableton Link sync is available in the Atelier desktop app');
    });
    await jam.setTempoSource('internal');
    expect(useJam.getState().tempoSource).toBe('midi_clock');
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['error']);
  });

  it('the lf://jam event sets the status; null ends jam mode', async () => {
    const fb = await started(false);
    await jam.load();
    await vi.waitFor(() => expect([...fb.listeners.values()].some((l) => l.event === 'lf://jam')).toBe(true));
    fb.emit('lf://jam', STATUS);
    expect(useJam.getState().running).toBe(true);
    fb.emit('lf://jam', null);
    expect([useJam.getState().running, useJam.getState().status]).toEqual([false, null]);
  });
});

async function runningScreen() {
  const fb = await started(true);
  render(<JamScreen params={{}} routeId="jam" />);
  await screen.findByTestId('jam-dock');
  return fb;
}

describe('the jam screen', () => {
  it('starts a jam from the start card', async () => {
    const fb = await started(false);
    render(<JamScreen params={{}} routeId="jam" />);
    fireEvent.click(await screen.findByTestId('jam-start'));
    await screen.findByTestId('jam-dock');
    expect(sent(fb, 'jam_start')).toHaveLength(1);
  });

  it('a pad launches on pointer down and on Enter, with the current quantize', async () => {
    const fb = await runningScreen();
    const pad = screen.getByTestId('pad-all-m1');
    fireEvent.pointerDown(pad, { button: 0 });
    fireEvent.pointerDown(pad, { button: 2 });
    fireEvent.keyDown(pad, { key: 'Enter' });
    expect(sent(fb, 'jam_launch')).toEqual([
      { lane: null, scene: 'm1', quantize: 'bar' },
      { lane: null, scene: 'm1', quantize: 'bar' },
    ]);
  });

  it.each([
    ['128,5', [{ bpm: 128.5 }]],
    ['20', [{ bpm: 20 }]],
    ['300', [{ bpm: 300 }]],
    ['19.9', []],
    ['400', []],
  ])('BPM %s sends %j and empties the field', async (text, bpms) => {
    const fb = await runningScreen();
    const field = screen.getByTestId('jam-bpm') as HTMLInputElement;
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(sent(fb, 'jam_tempo')).toEqual(bpms);
    expect(field.value).toBe('');
  });

  it.each([
    [700, [{ lane: null, quantize: 'none' }]],
    [599, [{ lane: null, quantize: 'bar' }]],
  ])('STOP held %i ms sends %j', async (ms, stops) => {
    const fb = await runningScreen();
    vi.useFakeTimers();
    const stop = screen.getByTestId('jam-stop-all');
    fireEvent.pointerDown(stop, { button: 0, pointerId: 1 });
    act(() => void vi.advanceTimersByTime(ms));
    fireEvent.pointerUp(stop, { pointerId: 1 });
    act(() => void vi.advanceTimersByTime(1000));
    expect(sent(fb, 'jam_stop')).toEqual(stops);
  });

  it('blackout is sent on while held and off on release, once each', async () => {
    const fb = await runningScreen();
    const b = screen.getByTestId('jam-blackout');
    fireEvent.pointerDown(b, { button: 0, pointerId: 1 });
    fireEvent.pointerUp(b, { pointerId: 1 });
    fireEvent.lostPointerCapture(b, { pointerId: 1 });
    fireEvent.keyDown(b, { key: ' ' });
    fireEvent.keyUp(b, { key: ' ' });
    expect(sent(fb, 'jam_blackout')).toEqual([{ on: true }, { on: false }, { on: true }, { on: false }]);
  });

  it('on the last item of a set the banner ends with "End, finish the set"', async () => {
    await runningScreen();
    act(() =>
      useGig.setState({
        run: { setId: 'x', name: 'Tour', index: 2, count: 3, jamming: true, phase: 'jamming' } as never,
      }),
    );
    expect(screen.getByTestId('jam-banner').textContent).toContain('Set list · Tour · 3/3');
    expect(screen.getByRole('button', { name: 'End, finish the set' })).toBeTruthy();
  });
});
