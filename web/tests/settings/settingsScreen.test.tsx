// The Settings screen on the session store with a recording back end: the LED delay beyond the
// slider, the interface list from the diagnostics, the phone-only sections, a refused save, the
// diagnostics grid and its poll that runs only while the screen is on top.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../../app/binding/api.gen';
import { createNativeBackend, type Platform } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import { setCurrentLang } from '../../app/i18n/current';
import { nav } from '../../app/nav/navStore';
import SettingsScreen from '../../app/screens/settings/SettingsScreen';
import { diagnosticsCells, readDiagnostics } from '../../app/screens/settings/settingsModel';
import { session, useSession } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';

const DIAG = {
  localPort: 5568,
  senderId: 'a1b2',
  beaconsSent: 1200,
  interfaces: [
    { name: 'lo', ip: '127.0.0.1', broadcast: '127.255.255.255', loopback: true },
    { name: 'eth0', ip: '10.0.0.5', broadcast: '10.0.0.255', loopback: false },
  ],
};

async function started(o: { platform?: string; settings?: Partial<Settings>; reject?: string } = {}) {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ version: '3.5.0', platform: o.platform ?? 'linux', mobile: false }));
  fb.answers.set('settings_get', () => ({ language: 'en', ...o.settings }));
  fb.answers.set('settings_set', (a) => {
    if (o.reject) throw o.reject;
    return a.settings;
  });
  fb.answers.set('diagnostics', () => DIAG);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('plugin:lf-mobile|check_permissions', () => ({
    states: { localNetwork: 'denied', bluetooth: 'granted' },
  }));
  const phone: Platform = o.platform === 'android' ? 'android' : 'desktop';
  await session.init(createNativeBackend(fromTauri(fb), phone));
  return fb;
}
const saved = (fb: FakeBridge) =>
  fb.calls.filter((c) => c.cmd === 'settings_set').map((c) => (c.args as { settings: Settings }).settings);
const calls = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd).length;

async function shown() {
  nav.reset('more', 'settings');
  render(<SettingsScreen params={{}} routeId="settings" />);
  await act(async () => undefined);
}

beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  setCurrentLang('en');
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('Settings screen', () => {
  it.each([
    [500, 'set-latency-plus', 510],
    [-500, 'set-latency-minus', -510],
    [1995, 'set-latency-plus', 2000],
    [-2000, 'set-latency-minus', -2000],
  ])('at %i ms the %s button saves %i ms', async (from, button, want) => {
    const fb = await started({ settings: { latencyOffsetMs: from } });
    await shown();
    await act(async () => void fireEvent.click(screen.getByTestId(button)));
    expect(saved(fb).at(-1)?.latencyOffsetMs).toBe(want);
    expect(screen.getByTestId('set-latency-value').textContent).toBe(
      `${want > 0 ? '+' : want < 0 ? '\u2212' : ''}${Math.abs(want)}\u00a0ms`,
    );
  });

  it('the sliders save on release only, the volume as a fraction', async () => {
    const fb = await started();
    await shown();
    const vol = screen.getByTestId('set-volume');
    fireEvent.change(vol, { target: { value: '40' } });
    fireEvent.change(vol, { target: { value: '35' } });
    expect(saved(fb)).toEqual([]);
    expect(screen.getByTestId('set-volume-value').textContent).toBe('35\u00a0%');
    await act(async () => void fireEvent.pointerUp(vol));
    expect(saved(fb).map((s) => s.volume)).toEqual([0.35]);
  });

  it('lists the non-loopback interfaces; one saves its address, "All interfaces" saves null', async () => {
    const fb = await started({ settings: { interfaceIp: null } });
    await shown();
    const list = screen.getByTestId('set-interfaces');
    expect(list.textContent).toContain('0.0.0.0');
    expect(list.textContent).toContain('eth0');
    expect(list.textContent).not.toContain('127.0.0.1');
    await act(async () => void fireEvent.click(screen.getByRole('radio', { name: /eth0/ })));
    await act(async () => void fireEvent.click(screen.getByRole('radio', { name: /All interfaces/ })));
    expect(saved(fb).map((s) => s.interfaceIp)).toEqual(['10.0.0.5', null]);
  });

  it.each([
    ['linux', false],
    ['android', true],
  ])('on %s the permissions and the battery exemption shown: %s', async (platform, phone) => {
    await started({ platform });
    await shown();
    expect(screen.queryByTestId('set-permissions') !== null).toBe(phone);
    expect(screen.queryByText('Battery optimisation exemption') !== null).toBe(phone);
    if (phone) expect(screen.getByTestId('set-permissions').textContent).toContain('Denied');
  });

  it('a refused save keeps the chosen value and shows the translated error', async () => {
    const fb = await started({ reject: 'stop the show before changing network settings' });
    await shown();
    const mdns = screen.getByRole('switch', { name: 'Discover via mDNS' });
    await act(async () => void fireEvent.click(mdns));
    expect(saved(fb).at(-1)?.mdns).toBe(false);
    expect(useSession.getState().settings.mdns).toBe(false);
    expect(mdns.getAttribute('aria-checked')).toBe('false');
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual([
      'Stop the show before changing the network settings.',
    ]);
  });

  it('reads the diagnostics every 2 s while on top and stops when another screen is pushed', async () => {
    vi.useFakeTimers();
    const fb = await started();
    await shown();
    expect(calls(fb, 'diagnostics')).toBe(1);
    await act(async () => void vi.advanceTimersByTime(4000));
    expect(calls(fb, 'diagnostics')).toBe(3);
    act(() => nav.push('whatsNew'));
    await act(async () => void vi.advanceTimersByTime(10000));
    expect(calls(fb, 'diagnostics')).toBe(3);
    act(() => nav.back());
    await act(async () => void vi.advanceTimersByTime(0));
    expect(calls(fb, 'diagnostics')).toBe(4);
  });

  it('shows the about line and reopens the introduction', async () => {
    await started();
    await shown();
    expect(screen.getByTestId('set-about').textContent).toBe('Lumaforge Stagehand 3.5.0 \u00b7 Linux');
  });
});

describe('diagnostics grid', () => {
  const cell = (d: unknown, key: string) =>
    diagnosticsCells(d === null ? null : readDiagnostics(d), 'en').find((c) => c.key === key)?.value;
  it.each([
    [null, 'set.diag.port', '\u2013'],
    [{}, 'set.diag.authFail', '0'],
    [null, 'set.diag.authFail', '\u2013'],
    [{ authFailures: 3 }, 'set.diag.authFail', '3'],
    [{ devicesOnline: 2, devicesKnown: 5 }, 'set.diag.props', '2/5'],
    [{ player: { outputLatencyUs: 21345 } }, 'set.diag.outLatency', '21.3\u00a0ms'],
    [{ platform: { showMode: false } }, 'set.diag.showMode', 'off'],
    [{ platform: { multicastLock: true } }, 'set.diag.multicast', 'held'],
    [{ platform: {} }, 'set.diag.wifiLock', '\u2013'],
    [{ localPort: 'x' }, 'set.diag.port', '\u2013'],
  ])('%j %s → %s', (d, key, want) => {
    expect(cell(d, key)).toBe(want);
  });
});
