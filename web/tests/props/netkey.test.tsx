// The network-key section with a recording back end: a pasted key in groups, the confirmation
// before replacing a key, Protect without a key, the pre-check of "also delete the key" with an
// offline prop, a revealed key hidden by a new show network, and the prop-key sheet.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceRow, NetworkKeyStatus } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import { setCurrentLang } from '../../app/i18n/current';
import { nav } from '../../app/nav/navStore';
import { preCheckForget } from '../../app/screens/netkey/model';
import { NetKeySection } from '../../app/screens/netkey/NetKeySection';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';

const A = 'aa:bb:cc:00:00:01';
const B = 'aa:bb:cc:00:00:02';
const C = 'aa:bb:cc:00:00:03';
const HEX = '0123456789abcdef'.repeat(4);
const dev = (mac: string, online = true) => ({ mac, name: mac.slice(-2), online, source: 'hello' }) as DeviceRow;
const keyStatus = (keySet: boolean, network = 'default'): NetworkKeyStatus => ({
  network,
  keySet,
  fingerprint: keySet ? 'ab12cd' : null,
  backend: keySet ? 'app_data_file' : null,
  preferredBackend: 'os_keychain',
  warning: null,
});

async function started(keySet: boolean, devices: DeviceRow[], extra: (fb: FakeBridge) => void = () => {}) {
  const fb = new FakeBridge();
  let key = keyStatus(keySet);
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en', showNetwork: 'default' }));
  fb.answers.set('settings_set', ({ settings }) => settings);
  fb.answers.set('library_list', () => []);
  fb.answers.set('session_get', () => null);
  fb.answers.set('devices_list', () => devices);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('net_status', () => ({ localPort: 1, portConflict: null, key }));
  fb.answers.set('net_key_statuses', () =>
    devices.map((d) => ({ mac: d.mac, status: 'match', device_key_set: true, controller_key: null, detail: null })),
  );
  fb.answers.set('net_device_keys', () => []);
  fb.answers.set('net_key_set', () => (key = keyStatus(true)));
  fb.answers.set('net_key_generate', () => (key = keyStatus(true)));
  fb.answers.set('net_key_reveal', () => HEX);
  extra(fb);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.text]);
const rowOf = (mac: string) => screen.getAllByTestId('nk-row').find((e) => e.dataset.mac === mac)!;

beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  nav.reset('more');
  setCurrentLang('en');
});
afterEach(() => cleanup());

describe('pre-check of deleting the key', () => {
  const all = new Set([A, B]);
  it.each([
    [true, [dev(A), dev(B)], all, true],
    [true, [dev(A), dev(B)], new Set([A]), false],
    [true, [dev(A), dev(B), dev(C, false)], all, false],
    [false, [dev(A), dev(B)], all, false],
    [true, [], new Set<string>(), false],
  ])('key set %s, case %#', (keySet, props, sel, want) => {
    expect(preCheckForget(keySet, props, sel)).toBe(want);
  });
});

describe('Network key section', () => {
  it('accepts a key pasted in groups with spaces and line breaks', async () => {
    const fb = await started(false, [dev(A)]);
    render(<NetKeySection />);
    fireEvent.click(screen.getByTestId('nk-enter'));
    const grouped = HEX.match(/.{8}/g)!
      .join(' ')
      .replace(/ (?=.{35}$)/, '\n');
    fireEvent.change(screen.getByTestId('prompt-input'), { target: { value: ` ${grouped}\n` } });
    await act(async () => fireEvent.click(screen.getByTestId('prompt-ok')));
    expect(sent(fb, 'net_key_set')).toEqual([{ hex: HEX }]);
    await vi.waitFor(() => expect(screen.getByTestId('nk-state').textContent).toBe('Key set · ab12cd'));
    expect(toasts()).toContainEqual(['success', 'Key saved']);
  });

  it('with a key set, Generate and Enter key ask first; Cancel changes nothing', async () => {
    const fb = await started(true, [dev(A)]);
    render(<NetKeySection />);
    fireEvent.click(screen.getByTestId('nk-generate'));
    expect(screen.getByTestId('nk-replace').textContent).toContain('Replace the key of show network “default”?');
    fireEvent.click(within(screen.getByTestId('nk-replace')).getByText('Cancel'));
    expect(sent(fb, 'net_key_generate')).toEqual([]);
    fireEvent.click(screen.getByTestId('nk-generate'));
    await act(async () => fireEvent.click(within(screen.getByTestId('nk-replace')).getByTestId('confirm-yes')));
    expect(sent(fb, 'net_key_generate')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('nk-enter'));
    expect(screen.getByTestId('nk-replace')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('nk-replace')).getByTestId('confirm-yes'));
    expect(screen.getByTestId('nk-key-prompt')).toBeTruthy();
  });

  it('Protect stays disabled without a key, even with a selection', async () => {
    await started(false, [dev(A), dev(B)]);
    render(<NetKeySection />);
    fireEvent.click(screen.getByTestId('nk-all'));
    expect((screen.getByTestId('nk-protect') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('nk-unprotect') as HTMLButtonElement).disabled).toBe(false);
  });

  it('protects the selection and reports counts with the first error', async () => {
    const fb = await started(true, [dev(A), dev(B)], (f) =>
      f.answers.set('net_protect_devices', () => [
        { mac: A, ok: true, error: null },
        { mac: B, ok: false, error: 'firmware too old' },
      ]),
    );
    render(<NetKeySection />);
    await vi.waitFor(() => expect(within(rowOf(A)).getByTestId('nk-chip').textContent).toBe('Key set'));
    fireEvent.click(screen.getByTestId('nk-all'));
    await act(async () => fireEvent.click(screen.getByTestId('nk-protect')));
    expect(sent(fb, 'net_protect_devices')).toEqual([{ macs: [A, B] }]);
    expect(toasts()).toContainEqual(['success', 'Protected: 1']);
    expect(toasts()).toContainEqual(['error', 'Failed: 1: firmware too old']);
  });

  it.each([
    ['every prop online and selected', [dev(A), dev(B)], true],
    ['an offline prop keeps the key', [dev(A), dev(B), dev(C, false)], false],
  ])('remove protection: %s', async (_n, devices, checked) => {
    const fb = await started(true, devices, (f) =>
      f.answers.set('net_remove_protection', ({ macs }) => ({
        results: macs.map((mac) => ({ mac, ok: true, error: null })),
        keyForgotten: false,
      })),
    );
    render(<NetKeySection />);
    fireEvent.click(screen.getByTestId('nk-all'));
    fireEvent.click(screen.getByTestId('nk-unprotect'));
    expect((screen.getByTestId('nk-forget') as HTMLInputElement).checked).toBe(checked);
    await act(async () =>
      fireEvent.click(within(screen.getByTestId('nk-unprotect-confirm')).getByTestId('confirm-yes')),
    );
    expect(sent(fb, 'net_remove_protection')).toEqual([{ macs: [A, B], forgetKey: checked }]);
    expect(toasts()).toContainEqual(['success', 'Protection removed: 2']);
  });

  it('a changed show network hides a revealed key', async () => {
    const fb = await started(true, [dev(A)]);
    render(<NetKeySection />);
    await act(async () => fireEvent.click(screen.getByTestId('nk-reveal')));
    expect(screen.getByTestId('nk-revealed').textContent).toBe(HEX);
    fireEvent.click(screen.getByTestId('nk-network'));
    fireEvent.change(screen.getByTestId('prompt-input'), { target: { value: 'tour' } });
    await act(async () => fireEvent.click(screen.getByTestId('prompt-ok')));
    expect(screen.queryByTestId('nk-revealed')).toBeNull();
    expect(sent(fb, 'settings_set').at(-1)).toMatchObject({ settings: { showNetwork: 'tour' } });
  });

  it('the revealed key is gone when the screen is left', async () => {
    await started(true, [dev(A)]);
    const view = render(<NetKeySection />);
    await act(async () => fireEvent.click(screen.getByTestId('nk-reveal')));
    expect(screen.getByTestId('nk-revealed')).toBeTruthy();
    view.unmount();
    render(<NetKeySection />);
    expect(screen.queryByTestId('nk-revealed')).toBeNull();
    expect(JSON.stringify(useToasts.getState().toasts)).not.toContain(HEX);
  });

  it('the prop-key sheet marks a prop as having no key and shows the override', async () => {
    const fb = await started(true, [dev(A)], (f) => {
      let rows: { mac: string; kind: string; fingerprint: string | null }[] = [];
      f.answers.set('net_device_keys', () => rows);
      f.answers.set('net_device_key_set', ({ mac }) => (rows = [{ mac, kind: 'none', fingerprint: null }]));
    });
    render(<NetKeySection />);
    fireEvent.click(screen.getByLabelText('Key of 01'));
    expect(screen.getByTestId('prop-key-choice').textContent).toBe('Show-network key');
    expect((screen.getByTestId('prop-use-net') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId('prop-no-key')));
    expect(sent(fb, 'net_device_key_set')).toEqual([{ mac: A, hex: null }]);
    expect(toasts()).toContainEqual(['success', 'Prop key saved']);
    expect(screen.getByTestId('prop-key-choice').textContent).toBe('No key');
    expect((screen.getByTestId('prop-use-net') as HTMLButtonElement).disabled).toBe(false);
  });
});
