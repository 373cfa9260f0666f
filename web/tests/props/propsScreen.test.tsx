// The Props screen and its sheets on the session store with a recording back end: the cards'
// chips, Add by IP, Update all against Update firmware, the OTA toast, the self-test toast, the
// custom file with its signature, the radio sheet's Apply rule, and the legacy poll.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceRow } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import { setCurrentLang } from '../../app/i18n/current';
import { nav } from '../../app/nav/navStore';
import PropsScreen from '../../app/screens/props/PropsScreen';
import { session, useSession } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';

const A = 'aa:bb:cc:00:00:01';
const B = 'aa:bb:cc:00:00:02';
const C = 'aa:bb:cc:00:00:03';
const dev = (p: Partial<DeviceRow>) =>
  ({
    online: true,
    ip: '10.0.0.5',
    httpPort: 80,
    source: 'hello',
    fw: '3.2.0',
    batteryPct: 80,
    charging: 'no',
    syncErrUs: 300,
    state: 'idle',
    lastSeenMs: 100,
    ...p,
  }) as DeviceRow;
const DEVICES = [
  dev({ mac: A, name: 'Hoop', fw: '3.1.0', batteryPct: 12, charging: 'charging' }),
  dev({ mac: B, name: 'Poi', state: 'error' }),
  dev({ mac: C, name: 'Staff', online: false, lastSeenMs: 125_000 }),
];

async function started(extra: (fb: FakeBridge) => void = () => {}) {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => []);
  fb.answers.set('session_get', () => null);
  fb.answers.set('devices_list', () => DEVICES);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('ota_update', ({ macs }) => macs.map((mac) => ({ mac, ok: true, skipped: false, error: null })));
  fb.answers.set('device_security', ({ macs }) =>
    macs.map((mac) => ({ mac, board: 's3', signedOta: true, otaPubkey: null, netKeySet: true, error: null })),
  );
  fb.answers.set('firmware_images', () => [
    { board: 's3', env: 's3_v2', size: 1000, signed: true, enforcesSignature: true },
    { board: 'c3', env: 'c3_v1', size: 1000, signed: false, enforcesSignature: false },
  ]);
  extra(fb);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.text]);
const card = (mac: string) => screen.getAllByTestId('prop-card').find((e) => e.dataset.mac === mac)!;
async function openSheet(mac: string) {
  await act(async () => fireEvent.click(within(card(mac)).getAllByRole('button')[0]!));
  return screen.getByTestId('prop-sheet');
}

beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  nav.reset('props');
  setCurrentLang('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('Props list', () => {
  it('shows online first, the chips by their rules, and the radar with the online props', async () => {
    await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    expect(screen.getByTestId('props-kicker').textContent).toBe('2 online');
    expect(screen.getAllByTestId('prop-card').map((e) => e.dataset.mac)).toEqual([A, B, C]);
    const bat = within(card(A)).getByTestId('chip-battery');
    expect(bat.dataset.tone).toBe('info');
    expect(within(card(A)).getByTestId('chip-fw').dataset.tone).toBe('warning');
    expect(within(card(B)).getByTestId('chip-status').textContent).toBe('not in this show');
    expect(within(card(C)).getByTestId('chip-status').textContent).toBe('offline · seen 2 min ago');
    expect(screen.getAllByTestId('radar-blip')).toHaveLength(2);
    expect(screen.getByTestId('fw-available').textContent).toBe('FW 3.2.0 available');
  });

  it('a prop in error assigned to a slot of the open show shows "error"', async () => {
    await started((fb) => fb.answers.set('session_get', () => ({ slots: [{ slot: 0, mac: B }] }) as never));
    render(<PropsScreen params={{}} routeId="devices" />);
    expect(within(card(B)).getByTestId('chip-status').textContent).toBe('error');
  });

  it('Add by IP sends the typed address and confirms it', async () => {
    const fb = await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    fireEvent.click(screen.getByTestId('add-ip'));
    // The field, not the sheet around it, has the focus once the sheet is up.
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('prompt-input')));
    fireEvent.change(screen.getByTestId('prompt-input'), { target: { value: '10.0.0.9' } });
    await act(async () => fireEvent.click(screen.getByTestId('prompt-ok')));
    expect(sent(fb, 'device_add_ip')).toEqual([{ ip: '10.0.0.9', httpPort: null }]);
    expect(toasts()).toContainEqual(['success', '+ 10.0.0.9']);
  });

  it('"Update all" updates the older online props without forcing; the toast counts the rows', async () => {
    const fb = await started((f) =>
      f.answers.set(
        'ota_update',
        ({ macs }) =>
          [
            { mac: macs[0]!, ok: true, skipped: false, error: null },
            { mac: 'x', ok: true, skipped: true, error: null },
            { mac: 'y', ok: false, skipped: false, error: 'no answer' },
            { mac: 'z', ok: false, skipped: false, error: 'bad image' },
          ] as never,
      ),
    );
    render(<PropsScreen params={{}} routeId="devices" />);
    await act(async () => fireEvent.click(screen.getByTestId('update-all')));
    expect(sent(fb, 'ota_update')).toEqual([{ macs: [A], imagePath: null, force: false, sigPath: null }]);
    expect(toasts()).toContainEqual(['warning', 'Firmware: 1 OK, 1 up to date, 2 failed: no answer; bad image']);
  });

  it('the header opens the network key; closing it leaves no key on the page', async () => {
    await started((f) =>
      f.answers.set('net_status', () => ({
        localPort: 1,
        portConflict: null,
        key: {
          network: 'default',
          keySet: false,
          fingerprint: null,
          backend: null,
          preferredBackend: 'os_keychain',
          warning: null,
        },
      })),
    );
    render(<PropsScreen params={{}} routeId="devices" />);
    fireEvent.click(screen.getByTestId('open-netkey'));
    expect(within(screen.getByTestId('netkey-sheet')).getByTestId('nk-state').textContent).toBe(
      'No key set (workshop mode)',
    );
    fireEvent.click(within(screen.getByTestId('netkey-sheet')).getAllByLabelText('Close')[0]!);
    expect(screen.queryByTestId('netkey-section')).toBeNull();
  });

  it('a radar tap reads the list again', async () => {
    const fb = await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    const before = sent(fb, 'devices_list').length;
    await act(async () => fireEvent.click(screen.getByTestId('radar')));
    expect(sent(fb, 'devices_list').length).toBe(before + 1);
  });
});

describe('Prop sheet', () => {
  it('"Update firmware" forces even on the current version; the security chips and images show', async () => {
    const fb = await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(B);
    expect(within(sheet).getByTestId('security-chips').textContent).toBe('Signature requiredKey protected');
    expect(within(sheet).getByTestId('fw-images').textContent).toContain('s3_v2 · Signed · signed updates only');
    expect(within(sheet).getByTestId('fw-images').textContent).not.toContain('c3_v1');
    await act(async () => fireEvent.click(within(sheet).getByTestId('update-fw')));
    expect(sent(fb, 'ota_update')).toEqual([{ macs: [B], imagePath: null, force: true, sigPath: null }]);
    expect(toasts()).toContainEqual(['success', 'Firmware: 1 OK, 0 up to date, 0 failed']);
  });

  it.each([
    [true, 'good', ['success', 'Self-test OK (good)']],
    [false, 'pixel 3', ['warning', 'Self-test MISMATCH: pixel 3']],
  ])('self-test pass %s', async (pass, message, toast) => {
    await started((fb) => fb.answers.set('device_selftest', () => ({ pass, message })));
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(A);
    await act(async () => fireEvent.click(within(sheet).getByTestId('selftest')));
    expect(toasts()).toContainEqual(toast);
  });

  it('renames with the typed name; an offline prop keeps only "Forget prop"', async () => {
    const fb = await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    let sheet = await openSheet(A);
    fireEvent.click(within(sheet).getByTestId('rename'));
    expect((screen.getByTestId('prompt-input') as HTMLInputElement).value).toBe('Hoop');
    fireEvent.change(screen.getByTestId('prompt-input'), { target: { value: 'Hoop 2' } });
    await act(async () => fireEvent.click(screen.getByTestId('prompt-ok')));
    expect(sent(fb, 'device_rename')).toEqual([{ mac: A, name: 'Hoop 2' }]);
    fireEvent.click(screen.getByLabelText('Close'));
    sheet = await openSheet(C);
    const enabled = within(sheet)
      .getAllByRole('button')
      .filter((b) => !(b as HTMLButtonElement).disabled && b.closest('.props-actions'))
      .map((b) => b.textContent);
    expect(enabled).toEqual(['Forget prop']);
    expect(sent(fb, 'device_security')).toEqual([{ macs: [A] }]);
  });

  it('Enter in the name field renames once and keeps the key from the button that gets the focus back', async () => {
    const fb = await started();
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(A);
    fireEvent.click(within(sheet).getByTestId('rename'));
    fireEvent.change(screen.getByTestId('prompt-input'), { target: { value: 'Hoop 3' } });
    let delivered = true;
    await act(async () => {
      delivered = fireEvent.keyDown(screen.getByTestId('prompt-input'), { key: 'Enter' });
    });
    // A key whose default went on would press the Rename button again once the prompt hands it
    // the focus, and the prompt would open a second time.
    expect(delivered).toBe(false);
    expect(screen.queryByTestId('prompt-input')).toBeNull();
    expect(sent(fb, 'device_rename')).toEqual([{ mac: A, name: 'Hoop 3' }]);
  });

  it('a custom file for a prop that needs signatures asks for the .sig; Skip updates without one', async () => {
    const fb = await started((f) => {
      f.answers.set('plugin:dialog|open', () => '/tmp/fw.bin');
    });
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(A);
    await act(async () => fireEvent.click(within(sheet).getByTestId('custom-fw')));
    expect(screen.getByTestId('sig-sheet').textContent).toContain('This prop only accepts signed firmware');
    await act(async () => fireEvent.click(screen.getByTestId('sig-skip')));
    expect(sent(fb, 'ota_update')).toEqual([{ macs: [A], imagePath: '/tmp/fw.bin', force: true, sigPath: null }]);
  });

  it('a custom file with a picked signature sends both paths', async () => {
    let n = 0;
    const fb = await started((f) => {
      f.answers.set('plugin:dialog|open', () => (n++ === 0 ? '/tmp/fw.bin' : '/tmp/fw.sig'));
    });
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(A);
    await act(async () => fireEvent.click(within(sheet).getByTestId('custom-fw')));
    await act(async () => fireEvent.click(screen.getByTestId('sig-pick')));
    expect(sent(fb, 'ota_update')).toEqual([
      { macs: [A], imagePath: '/tmp/fw.bin', force: true, sigPath: '/tmp/fw.sig' },
    ]);
  });
});

describe('Radio sheet', () => {
  async function radio(status: object) {
    const fb = await started((f) => {
      f.answers.set('device_radio_get', () => status as never);
      f.answers.set('device_radio_set', () => ({ rebootRequired: true, rebooted: true }));
    });
    render(<PropsScreen params={{}} routeId="devices" />);
    const sheet = await openSheet(A);
    await act(async () => fireEvent.click(within(sheet).getByTestId('open-radio')));
    return fb;
  }
  const WIFI = { supported: true, mode: 'wifi', channel: 6, group: 0, espnowUp: false, hub: false };

  it('leaving the router: bold warning first, Apply only with the switch, the switch reset on a mode change', async () => {
    const fb = await radio(WIFI);
    const sheet = screen.getByTestId('radio-sheet');
    expect(within(sheet).getByTestId('radio-now').textContent).toBe('Now: Wi-Fi, channel 6, group 0');
    const apply = () => within(sheet).getByTestId('radio-apply') as HTMLButtonElement;
    expect(apply().disabled).toBe(true);
    fireEvent.click(within(sheet).getByRole('radio', { name: 'ESP-NOW (show box)' }));
    const items = within(sheet).getByTestId('radio-warnings').querySelectorAll('li');
    expect([...items].map((li) => li.dataset.warning)).toEqual(['leave', 'channel', 'reboot']);
    expect(items[0]!.className).toBe('strong');
    expect(apply().disabled).toBe(true);
    const understand = within(sheet).getByRole('switch', { name: 'I understand: the prop leaves the router' });
    fireEvent.click(understand);
    expect(apply().disabled).toBe(false);
    fireEvent.click(within(sheet).getByRole('radio', { name: 'Wi-Fi (router)' }));
    fireEvent.click(within(sheet).getByRole('radio', { name: 'ESP-NOW (show box)' }));
    expect(
      within(sheet)
        .getByRole('switch', { name: 'I understand: the prop leaves the router' })
        .getAttribute('aria-checked'),
    ).toBe('false');
    expect(apply().disabled).toBe(true);
    fireEvent.click(within(sheet).getByRole('switch', { name: 'I understand: the prop leaves the router' }));
    await act(async () => fireEvent.click(apply()));
    expect(sent(fb, 'device_radio_set')).toEqual([
      { mac: A, change: { mode: 'espnow', channel: 6, group: 0 }, reboot: true },
    ]);
    expect(toasts()).toContainEqual(['success', 'Radio settings saved, the prop reboots']);
    expect(screen.queryByTestId('radio-sheet')).toBeNull();
  });

  it.each([['14'], ['0'], ['6.5'], ['']])('channel %j shows the range message and keeps Apply off', async (ch) => {
    await radio(WIFI);
    const sheet = screen.getByTestId('radio-sheet');
    fireEvent.change(within(sheet).getByTestId('radio-channel'), { target: { value: ch } });
    expect(within(sheet).getByTestId('radio-invalid').textContent).toBe('Channel must be 1–13 and group 0–65535');
    expect((within(sheet).getByTestId('radio-apply') as HTMLButtonElement).disabled).toBe(true);
  });

  it('unsupported firmware shows no form', async () => {
    await radio({ ...WIFI, supported: false });
    expect(screen.getByTestId('radio-unsupported')).toBeTruthy();
    expect(screen.queryByTestId('radio-apply')).toBeNull();
  });
});

describe('Legacy section', () => {
  it('polls every 3 s only while shown with the bridge on, and marks an upgrade done on FW 3', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const fb = await started((f) => {
      f.answers.set('settings_get', () => ({ language: 'en', legacyBridge: true }));
      f.answers.set('legacy_devices', () => [{ mac: 'AA-BB-CC-00-00-09', ip: '10.0.0.99' }]);
      f.answers.set('legacy_upgrade', () => null);
    });
    render(<PropsScreen params={{}} routeId="devices" />);
    await act(async () => {});
    expect(sent(fb, 'legacy_devices')).toHaveLength(1);
    expect(screen.getByTestId('legacy-count').textContent).toBe('0/1 on FW 3');
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(sent(fb, 'legacy_devices')).toHaveLength(2);
    await act(async () => fireEvent.click(screen.getByTestId('legacy-one')));
    expect(sent(fb, 'legacy_upgrade')).toEqual([{ ip: '10.0.0.99' }]);
    expect(screen.getByTestId('legacy-state').textContent).toBe('Upgrading…');
    act(() => {
      const back = dev({ mac: 'aa:bb:cc:00:00:09', name: 'Old', fw: '3.0.1' });
      useSession.setState({ devices: [...DEVICES, back] });
    });
    expect(screen.getByTestId('legacy-state').textContent).toBe('FW 3.0.1');
    expect(screen.getByTestId('legacy-count').textContent).toBe('1/1 on FW 3');
    act(() => nav.tab('home'));
    await act(async () => void vi.advanceTimersByTime(9000));
    expect(sent(fb, 'legacy_devices')).toHaveLength(2);
  });

  it('an upgrade that never comes back times out at 150 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    await started((f) => {
      f.answers.set('settings_get', () => ({ language: 'en', legacyBridge: true }));
      f.answers.set('legacy_devices', () => [{ mac: 'aa:bb:cc:00:00:09', ip: '10.0.0.99' }]);
      f.answers.set('legacy_upgrade', () => null);
    });
    render(<PropsScreen params={{}} routeId="devices" />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByTestId('legacy-one')));
    await act(async () => void vi.advanceTimersByTime(147_000));
    expect(screen.getByTestId('legacy-state').textContent).toBe('Upgrading…');
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(screen.getByText(/Not back on FW 3 yet/)).toBeTruthy();
    expect(screen.getByTestId('legacy-one')).toBeTruthy();
  });
});
