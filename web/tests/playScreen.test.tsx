// The Play and Shows screens on the session store with a recording back end: the held PLAY, the
// seek while stopped, the countdown's flashes, the gate's confirmation, the previews without an
// engine, and the picker again after the open show is deleted.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShowSummary } from '../app/binding/api.gen';
import { createNativeBackend } from '../app/binding/backend';
import { fromTauri } from '../app/binding/bridge';
import { clearToastsForTests } from '../app/errors/toasts';
import { setCurrentLang } from '../app/i18n/current';
import { nav } from '../app/nav/navStore';
import PlayScreen from '../app/screens/play/PlayScreen';
import { setEngineLoader } from '../app/screens/play/previews';
import ShowsScreen from '../app/screens/shows/ShowsScreen';
import { session, setSessionClocks, useSession } from '../app/session/sessionStore';
import { FakeBridge } from './fakeBridge';

const MAC = 'aa:bb:cc:00:00:01';
const SHOW = {
  entry: { id: 'e1', name: 'Fire' },
  showId: 's1',
  name: 'Fire',
  durationMs: 60000,
  meta: { markers: [], bpm: null, beatsPerBar: null, tempoOffsetMs: null },
  audio: { hasAudio: false, silent: false, device: null, sampleRate: null, error: null },
  slots: [
    { slot: 0, name: 'Hoop', mac: MAC, loaded: true, verify: null, pixelCount: 60, buildId: 'b1', reason: 'manual' },
  ],
} as unknown as ShowSummary;

let clock = 0;
async function started(loaded = true) {
  const fb = new FakeBridge();
  const show = { ...SHOW, slots: SHOW.slots.map((s) => ({ ...s, loaded })) };
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => [{ id: 'e1', name: 'Fire', durationMs: 60000 }]);
  fb.answers.set('session_get', () => show as never);
  fb.answers.set('devices_list', () => [
    { mac: MAC, name: 'Sim 1', online: true, fw: '3.2.0', batteryPct: 90, syncErrUs: 200, pixelCount: 60 },
  ]);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('transport_play', ({ fromMs }) => ({ state: 'play', showTimeMs: fromMs ?? 0, durationMs: 60000 }));
  fb.answers.set('show_slot_lfsb', () => new Uint8Array(4) as never);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd);

// The Play screen with its animation frames run by hand: `tick` runs the pending one at `clock`.
async function countdownScreen() {
  const fb = await started();
  let frame: FrameRequestCallback | null = null;
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    frame = cb;
    return 1;
  });
  render(<PlayScreen params={{}} routeId="show" />);
  return { fb, tick: () => act(() => frame?.(clock)) };
}

beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  nav.reset('home');
  setCurrentLang('en');
  clock = 10_000;
  setSessionClocks({ monotonic: () => clock });
  // No engine in this page: the previews stay black and nothing else changes.
  setEngineLoader(() => Promise.reject(new Error('no engine module')));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setEngineLoader(null);
});

describe('Play screen', () => {
  it('PLAY released at 1.3 s sends nothing; held 1.4 s it plays from the cue', async () => {
    const fb = await started();
    vi.useFakeTimers();
    render(<PlayScreen params={{}} routeId="show" />);
    const hold = screen.getByTestId('play-hold');
    fireEvent.pointerDown(hold);
    await act(async () => void vi.advanceTimersByTime(1300));
    fireEvent.pointerUp(hold);
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(sent(fb, 'transport_play')).toEqual([]);
    act(() => session.setCue(12000));
    fireEvent.pointerDown(hold);
    await act(async () => void vi.advanceTimersByTime(1400));
    expect(sent(fb, 'transport_play').map((c) => c.args)).toEqual([{ fromMs: 12000, countdownS: null }]);
    vi.useRealTimers();
    await vi.waitFor(() => expect(useSession.getState().transport.state).toBe('play'));
  });

  it('seeking while stopped moves the cue and sends no command', async () => {
    const fb = await started();
    render(<PlayScreen params={{}} routeId="show" />);
    const tl = screen.getByTestId('timeline');
    fireEvent.keyDown(tl, { key: 'ArrowRight', shiftKey: true });
    expect(useSession.getState().cueMs).toBe(10000);
    expect(screen.getByTestId('show-time').textContent).toBe('0:10.0');
    expect(sent(fb, 'transport_seek')).toEqual([]);
  });

  it('none loaded: "Not prepared yet", Prepare, and PLAY only through the confirmation', async () => {
    const fb = await started(false);
    render(<PlayScreen params={{}} routeId="show" />);
    expect(screen.getByTestId('ready-title').textContent).toBe('0/1 ready');
    expect(screen.getByTestId('ready-line').textContent).toBe('Not prepared yet');
    expect(screen.getByTestId('prepare').textContent).toBe('Prepare');
    expect(screen.queryByTestId('play-hold')).toBeNull();
    expect(screen.getByTestId('gate').textContent).toContain('No prop is ready yet (0 of 1). Tap Prepare first.');
    fireEvent.click(screen.getByTestId('play-anyway'));
    expect(screen.getByTestId('confirm-play').textContent).toContain('1 of 1 props are not ready. Play anyway?');
    await act(async () => fireEvent.click(screen.getByTestId('confirm-yes')));
    expect(sent(fb, 'transport_play').map((c) => c.args)).toEqual([{ fromMs: 0, countdownS: null }]);
  });

  it('a countdown joined with 0.5 s left of a second sends no flash for it, then flashes the next', async () => {
    const { fb, tick } = await countdownScreen();
    act(() => session.applyTransport({ state: 'play', showTimeMs: -2500, startsInMs: 2500, durationMs: 60000 }));
    expect(screen.getByTestId('countdown-n').textContent).toBe('3');
    expect(sent(fb, 'devices_flash')).toEqual([]);
    clock += 600; // 1.9 s left: the second "2" has 0.9 s ahead
    tick();
    expect(sent(fb, 'devices_flash').map((c) => c.args)).toEqual([{ macs: [MAC], durationMs: 300, color: 0xff8f2e }]);
    clock += 1000; // 0.9 s left of the last second
    tick();
    expect(sent(fb, 'devices_flash').map((c) => (c.args as { color: number }).color)).toEqual([0xff8f2e, 0x37d67a]);
  });

  it('the back end reporting the running countdown again flashes no second a second time', async () => {
    const { fb, tick } = await countdownScreen();
    act(() => session.applyTransport({ state: 'play', showTimeMs: -3000, startsInMs: 3000, durationMs: 60000 }));
    expect(sent(fb, 'devices_flash')).toHaveLength(1);
    clock += 300;
    tick();
    // The same countdown, re-reported 0.3 s in: still the second "3".
    act(() => session.applyTransport({ state: 'play', showTimeMs: -2700, startsInMs: 2700, durationMs: 60000 }));
    expect(sent(fb, 'devices_flash')).toHaveLength(1);
    clock += 900; // 1.8 s left: the second "2" flashes
    tick();
    act(() => session.applyTransport({ state: 'play', showTimeMs: -1800, startsInMs: 1800, durationMs: 60000 }));
    clock += 1000; // 0.8 s left: the last second
    tick();
    expect(sent(fb, 'devices_flash').map((c) => (c.args as { color: number }).color)).toEqual([
      0xff8f2e, 0xff8f2e, 0x37d67a,
    ]);
    expect(screen.getByTestId('countdown-n').textContent).toBe('1');
  });

  it('a report of the countdown that reaches the page late never winds the seconds back up', async () => {
    const { tick } = await countdownScreen();
    act(() => session.applyTransport({ state: 'play', showTimeMs: -3000, startsInMs: 3000, durationMs: 60000 }));
    clock += 1200; // 1.8 s left
    tick();
    expect(screen.getByTestId('countdown-n').textContent).toBe('2');
    // Made 0.1 s in, delivered now: taken at its word it would put 2.9 s back on the clock.
    act(() => session.applyTransport({ state: 'play', showTimeMs: -2900, startsInMs: 2900, durationMs: 60000 }));
    tick();
    expect(screen.getByTestId('countdown-n').textContent).toBe('2');
    clock += 1000; // 0.8 s left
    tick();
    expect(screen.getByTestId('countdown-n').textContent).toBe('1');
    // A new timeline (another play, its epoch moved on) starts a countdown of its own.
    act(() =>
      session.applyTransport({ state: 'play', showTimeMs: -3000, startsInMs: 3000, durationMs: 60000, epoch: 1 }),
    );
    tick();
    expect(screen.getByTestId('countdown-n').textContent).toBe('3');
  });

  it('deleting the open show on the Shows screen returns Play to the picker', async () => {
    const fb = await started();
    fb.answers.set('library_delete', () => null);
    fb.answers.set('library_list', () => []);
    render(
      <>
        <ShowsScreen params={{}} routeId="shows" />
        <PlayScreen params={{}} routeId="show" />
      </>,
    );
    expect(screen.getByTestId('play-open')).toBeTruthy();
    fireEvent.click(screen.getByTestId('show-options-button'));
    fireEvent.click(screen.getByTestId('show-delete'));
    expect(screen.getByTestId('confirm-delete').textContent).toContain('Delete show “Fire” from this phone?');
    await act(async () => fireEvent.click(screen.getByTestId('confirm-yes')));
    await vi.waitFor(() => expect(screen.getByTestId('play-picker')).toBeTruthy());
    expect(screen.getByTestId('shows-empty')).toBeTruthy();
    expect(sent(fb, 'library_delete').map((c) => c.args)).toEqual([{ id: 'e1' }]);
  });
});
