// The light stick and simulator screens in the DOM, against a recording back end: the routes load
// the screens, the network source starts and stops the virtual prop, a failure to join is shown and
// disables "Light up", and a keep-screen-on the platform refuses is ignored.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Backend } from '../../app/binding/backend';
import { SimClock } from '../../app/explore/sim/clock';
import { createSimStore } from '../../app/explore/sim/simStore';
import { getRoute } from '../../app/nav/routes';
import { useSession } from '../../app/session/sessionStore';
import { freshPage } from '../support/pageState';

const fakeSim = createSimStore({
  player: async () => ({ brightness: 1, load: () => undefined, getColors: (_i, _t, out) => out.fill(9) }),
  clock: new SimClock({ now: () => 0, audio: () => null, setInterval: () => 1, clearInterval: () => undefined }),
  buildTemplate: async (_id, _rig, _lang, key) => ({
    key,
    source: 'template',
    name: 'Fake show',
    durationMs: 10_000,
    bpm: 120,
    devices: [{ id: 'd1', name: 'Poi 1', profileId: 'lf.poi.apa102.20', pixelCount: 20, lfsb: new Uint8Array() }],
    stage: { devices: [], performers: [] },
    choreo: null,
    audio: null,
    markers: [],
  }),
  readBundle: () => {
    throw new Error('unused');
  },
  fetchDemo: async () => new Uint8Array(),
  libraryBytes: async () => new Uint8Array(),
  storage: { read: <T,>(_k: string, f: T) => f, write: () => undefined },
  report: () => undefined,
});
vi.mock('../../app/explore/sim', () => ({ simulator: () => fakeSim }));
vi.mock('../../app/explore/stage/StageView', () => ({ StageView: () => <div data-testid="sim-stage" /> }));

const { default: LightStickScreen } = await import('../../app/explore/lightstick/LightStickScreen');

interface Call {
  cmd: string;
  args: unknown[];
}
function recordingBackend(over: Partial<Record<string, (...a: unknown[]) => Promise<unknown>>> = {}) {
  const calls: Call[] = [];
  const rec =
    (cmd: string, answer: (...a: unknown[]) => Promise<unknown>) =>
    (...args: unknown[]) => {
      calls.push({ cmd, args });
      return answer(...args);
    };
  const status = {
    running: true,
    mac: '02:00:00:00:00:01',
    name: 'Phone',
    pixels: 72,
    profileId: 'lf.staff.2x36',
    ip: '10.0.0.7',
    udpPort: 1,
    httpPort: 2,
    state: 'idle',
    controller: null,
    synced: false,
    syncErrUs: 0,
    show: null,
    showTimeMs: null,
    batteryPct: null,
    uptimeS: 0,
  };
  const backend = {
    vdevStart: rec('vdevStart', over.vdevStart ?? (async () => status)),
    vdevStop: rec('vdevStop', async () => null),
    vdevRename: rec('vdevRename', async () => status),
    vdevFrame: rec('vdevFrame', async () => null),
    setKeepScreenOn: rec('setKeepScreenOn', over.setKeepScreenOn ?? (async () => true)),
    slotLfsb: rec('slotLfsb', async () => new Uint8Array()),
  } as unknown as Backend;
  return { backend, calls };
}

beforeEach(() => freshPage('home'));
afterEach(cleanup);

describe('light stick screen', () => {
  it('is what the routes load', async () => {
    expect((await getRoute('explore.lightstick')!.load()).default).toBe(LightStickScreen);
    const sim = await getRoute('explore.simulator')!.load();
    expect(sim.default.name).toBe('SimulatorScreen');
  });

  it('starts the virtual prop on the LAN source and stops it on leaving; keep-screen-on is restored', async () => {
    const { backend, calls } = recordingBackend();
    useSession.setState({ backend, settings: { ...useSession.getState().settings, keepScreenOn: false } });
    const view = render(<LightStickScreen />);
    await waitFor(() => expect(screen.getByTestId('ls-pill').textContent).toBe('Poi 1 · simulator'));
    fireEvent.click(screen.getByText('LAN show'));
    await waitFor(() =>
      expect(screen.getByTestId('ls-lan-status').textContent).toBe(
        'Visible as “Phone” · 10.0.0.7 — waiting for a controller',
      ),
    );
    expect(calls.find((c) => c.cmd === 'vdevStart')!.args).toEqual([{ name: null, pixels: null }]);
    await waitFor(() => expect(calls.some((c) => c.cmd === 'vdevFrame')).toBe(true));
    fireEvent.change(screen.getByPlaceholderText('Phone'), { target: { value: '  Stick  ' } });
    fireEvent.blur(screen.getByPlaceholderText('Phone'));
    expect(calls.filter((c) => c.cmd === 'vdevRename').map((c) => c.args)).toEqual([['Stick']]);
    view.unmount();
    expect(calls.filter((c) => c.cmd === 'vdevStop')).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === 'setKeepScreenOn').map((c) => c.args)).toEqual([[true], [false]]);
  });

  it("shows the back end's message when it refuses the virtual prop with its error record", async () => {
    const { backend } = recordingBackend({
      vdevStart: async () => Promise.reject({ kind: 'other', message: 'pixels must be 1 to 4096' }),
    });
    useSession.setState({ backend });
    render(<LightStickScreen />);
    fireEvent.click(screen.getByText('LAN show'));
    await waitFor(() =>
      expect(screen.getByTestId('ls-lan-error').textContent).toBe(
        'Could not put the phone on the network: pixels must be 1 to 4096',
      ),
    );
    await act(async () => undefined);
  });

  it('shows why the phone could not join and disables "Light up"; a refused keep-screen-on is ignored', async () => {
    const { backend } = recordingBackend({
      vdevStart: async () => Promise.reject(new Error('no network')),
      setKeepScreenOn: async () => Promise.reject(new Error('plugin missing')),
    });
    useSession.setState({ backend });
    render(<LightStickScreen />);
    fireEvent.click(screen.getByText('LAN show'));
    await waitFor(() =>
      expect(screen.getByTestId('ls-lan-error').textContent).toBe('Could not put the phone on the network: no network'),
    );
    expect((screen.getByTestId('ls-light-up') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => undefined);
  });
});
