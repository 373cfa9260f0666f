import type { Settings } from '../app/binding/api.gen';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetBackendChoiceForTests } from '../app/binding/backend';
import { boot, useBoot } from '../app/boot/boot';
import { Root } from '../app/boot/Root';
import { SafeModeBoundary } from '../app/boot/SafeMode';
import { exitGuard, useExitGuard } from '../app/boot/exitGuard';
import { clearToastsForTests, pushToast, useToasts } from '../app/errors/toasts';
import { setCurrentLang } from '../app/i18n/current';
import { nav, useNav } from '../app/nav/navStore';
import { safety } from '../app/safety/safetyStore';
import { DEFAULT_SETTINGS, session } from '../app/session/sessionStore';
import { ToastHost } from '../app/ui/ToastHost';
import { FakeBridge } from './fakeBridge';

function programBridge() {
  const fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'cs' }));
  fb.answers.set('settings_set', (a) => a.settings as Settings);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('devices_list', () => [
    { mac: 'a', online: true },
    { mac: 'b', online: false },
  ]);
  fb.answers.set('library_list', () => []);
  return fb;
}

// The demo back end and the screens the tests open are chunks of their own; their first load
// (module transform, slow on a loaded machine) is paid here, once, not inside a test's wait.
beforeAll(
  () =>
    Promise.all([
      import('../app/demo/demoBackend'),
      import('../app/screens/settings/SettingsScreen'),
      import('../app/screens/more/MoreScreen'),
    ]),
  60_000,
);

beforeEach(() => {
  resetBackendChoiceForTests();
  session.resetForTests();
  safety.resetForTests();
  clearToastsForTests();
  useBoot.setState({ phase: 'booting' });
  nav.reset('home');
  setCurrentLang('cs');
  localStorage.clear();
  delete window.__TAURI_INTERNALS__;
});
afterEach(() => cleanup());

describe('boot', () => {
  it('outside the program the page boots the demo back end with its strip and hook', async () => {
    // No demo show is served here: its fetch fails at once and the library starts empty.
    vi.stubGlobal('fetch', () => Promise.reject(new Error('no server in tests')));
    render(<Root />);
    await act(() => boot(new URLSearchParams()));
    expect(screen.getByTestId('shell')).toBeTruthy();
    expect(window.__lfDemo?.kind).toBe('demo');
    expect(document.querySelector('.demo-strip')?.textContent).toContain('DEMO');
    (window.__lfDemo as unknown as { dispose(): void }).dispose();
    vi.unstubAllGlobals();
  });

  it('boots to home with the native binding, detects the language and opens the route link', async () => {
    const fb = programBridge();
    window.__TAURI_INTERNALS__ = fb;
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-GB']);
    render(<Root />);
    expect(screen.getByTestId('boot-screen')).toBeTruthy();
    await act(() => boot(new URLSearchParams('route=settings')));
    expect(screen.getByTestId('shell')).toBeTruthy();
    // the whole settings record is sent, the defaults where the back end's answer left keys out
    expect(fb.argsOf('settings_set')).toEqual({ settings: { ...DEFAULT_SETTINGS, language: 'en' } });
    expect(useNav.getState().slot).toBe('more');
    expect(await screen.findByTestId('screen-settings')).toBeTruthy();
    // the props badge counts props online
    expect(screen.getByTestId('tab-props').textContent).toContain('1');
    fireEvent.click(screen.getByTestId('tab-home'));
    expect(await screen.findByTestId('screen-home')).toBeTruthy();
    expect(typeof window.__lfBack).toBe('function');
    expect(window.__lfBack!()).toBe('confirm');
  });

  it('a failing start leaves the boot screen with a 30 s error toast and a Retry that starts again', async () => {
    const fb = programBridge();
    fb.answers.set('settings_get', () => Promise.reject('no show is open'));
    window.__TAURI_INTERNALS__ = fb;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<Root />);
    await act(() => boot(new URLSearchParams()));
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['error']);
    expect(useBoot.getState().phase).toBe('failed');
    fb.answers.set('settings_get', () => ({ language: 'cs' }));
    await act(async () => fireEvent.click(screen.getByTestId('boot-retry')));
    await waitFor(() => expect(useBoot.getState().phase).toBe('ready'));
    expect(screen.getByTestId('shell')).toBeTruthy();
  });
});

describe('exit guard', () => {
  it('opens on a refused close, keeps with app_exit keep, and closes by itself when the show ends', async () => {
    const fb = programBridge();
    fb.answers.set('transport_get', () => ({ state: 'play' }));
    window.__TAURI_INTERNALS__ = fb;
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['cs-CZ']);
    render(<Root />);
    await act(() => boot(new URLSearchParams()));
    await waitFor(() => expect(fb.listeners.size).toBeGreaterThan(5));
    act(() => fb.emit('lf://close-requested', null));
    expect(screen.getByTestId('exit-guard').textContent).toContain('Rekvizity hrají show');
    act(() => fb.emit('lf://transport', { state: 'stop' }));
    expect(screen.queryByTestId('exit-guard')).toBeNull();
    act(() => fb.emit('lf://transport', { state: 'play' }));
    act(() => fb.emit('lf://close-requested', null));
    await act(async () => fireEvent.click(screen.getByText('Zavřít, rekvizity hrají dál')));
    expect(fb.argsOf('app_exit')).toEqual({ mode: 'keep' });
    expect(useExitGuard.getState().reason).toBeNull();
    exitGuard.close();
  });
});

describe('safe mode', () => {
  it('a render error shows safe mode and STOP still stops the transport', async () => {
    const fb = programBridge();
    window.__TAURI_INTERNALS__ = fb;
    await boot(new URLSearchParams());
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Boom = () => {
      throw new Error('kaboom');
    };
    render(
      <SafeModeBoundary>
        <Boom />
      </SafeModeBoundary>,
    );
    expect(screen.getByTestId('safe-mode').textContent).toContain('kaboom');
    await act(async () => fireEvent.click(screen.getByText('STOP')));
    expect(fb.calls.some((c) => c.cmd === 'transport_stop')).toBe(true);
  });
});

describe('toast view', () => {
  it('toggles the detail and closes', () => {
    setCurrentLang('en');
    render(<ToastHost />);
    act(() => void pushToast('error', 'Stop the running show first.', 6000, 'session busy'));
    expect(screen.queryByText('session busy')).toBeNull();
    fireEvent.click(screen.getByText('Details'));
    expect(screen.getByText('session busy')).toBeTruthy();
    fireEvent.click(screen.getByText('Close'));
    expect(screen.queryByTestId('toast')).toBeNull();
  });
});

describe('safety banners from recorded events', () => {
  it('shows re-attach, foreign controller without take-over when passive, and the health strip', async () => {
    const fb = programBridge();
    fb.answers.set('session_get', () => ({ showId: 's1', slots: [] }));
    window.__TAURI_INTERNALS__ = fb;
    setCurrentLang('en');
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en']);
    render(<Root />);
    await act(() => boot(new URLSearchParams()));
    await waitFor(() => expect(fb.listeners.size).toBeGreaterThan(7));
    act(() => {
      fb.emit('lf://reattach', { showName: 'Fire', devices: 3, positionMs: 61000 });
      fb.emit('lf://ownership', {
        owning: false,
        passive: true,
        foreign: [{ controllerId: 'c0ffee01', running: true, devices: ['a', 'b'] }],
      });
      fb.emit('lf://health', {
        level: 'alarm',
        running: true,
        counts: {
          total: 3,
          playing: 2,
          offline: 1,
          dark: 0,
          unsynced: 0,
          wrongShow: 0,
          lowBattery: 0,
          freewheeling: 0,
          takenOver: 0,
        },
        alarms: [{ kind: 'offline', severity: 'alarm', code: 'offline', name: 'Hoop', message: 'x', params: {} }],
        props: [],
        audioStalled: false,
        timecodeLost: false,
      });
    });
    expect(screen.getByTestId('banner-reattach').textContent).toContain(
      '\u201cFire\u201d is playing on 3 props (1:01)',
    );
    const foreign = screen.getByTestId('banner-foreign');
    expect(foreign.textContent).toContain('controller c0ffee01 (2 devices)');
    expect(foreign.textContent).not.toContain('Take over show');
    const strip = screen.getByTestId('banner-health');
    expect(strip.getAttribute('role')).toBe('alert');
    expect(strip.textContent).toContain('2/3 playing · Offline: 1');
    expect(strip.textContent).toContain('Hoop: offline');
  });
});
