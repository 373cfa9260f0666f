// The pairing and show-box screens with a recording back end: the remembered network name and
// the password never stored, provisioning per prop, the status poll only while shown and
// connected, the translated refusals and the set-list upload.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShowBoxStatusView } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import { setCurrentLang } from '../../app/i18n/current';
import { nav } from '../../app/nav/navStore';
import BoxScreen from '../../app/screens/box/BoxScreen';
import { ADDRESS_STORAGE_KEY } from '../../app/screens/box/setlist';
import PairScreen from '../../app/screens/pair/PairScreen';
import { SetlistEditor } from '../../app/screens/box/SetlistEditor';
import { PAIR_STORAGE_KEY } from '../../app/screens/pair/model';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';

async function started(extra: (fb: FakeBridge) => void = () => {}) {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => [{ id: 'e1', name: 'Fire', showId: 'a1b2c3d4', durationMs: 90_000 }]);
  fb.answers.set('session_get', () => null);
  fb.answers.set('devices_list', () => []);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  extra(fb);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.text]);

beforeEach(() => {
  session.resetForTests();
  clearToastsForTests();
  localStorage.clear();
  nav.reset('props');
  setCurrentLang('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('Pairing', () => {
  it('takes the SSID from diagnostics, stores it but never the password, and provisions per prop', async () => {
    const fb = await started((f) => {
      f.answers.set('diagnostics', () => ({ platform: { wifiSsid: '"Venue"' } }));
      f.answers.set('ble_scan', () => [
        { id: 'p1', name: 'LF-1', rssi: -50, state: 1, capabilities: 1 },
        { id: 'p2', name: 'LF-2', rssi: -70, state: 2, capabilities: 1 },
      ]);
      f.answers.set('ble_provision', ({ args }) =>
        args.id === 'p1'
          ? { ok: true, url: 'http://10.0.0.7', error: null, deviceInfo: [] }
          : { ok: false, url: null, error: 'wrong password', deviceInfo: [] },
      );
    });
    render(<PairScreen params={{}} routeId="pair" />);
    await vi.waitFor(() => expect((screen.getByTestId('pair-ssid') as HTMLInputElement).value).toBe('Venue'));
    fireEvent.change(screen.getByTestId('pair-ssid'), { target: { value: '  Venue  ' } });
    fireEvent.change(screen.getByTestId('pair-password'), { target: { value: 's3cret pw' } });
    fireEvent.change(screen.getByTestId('pair-name'), { target: { value: ' Hoop ' } });
    await act(async () => fireEvent.click(screen.getByTestId('pair-scan')));
    expect(sent(fb, 'ble_scan')).toEqual([{ timeoutMs: 6000 }]);
    expect(screen.getByText('Found: 2')).toBeTruthy();
    const rows = screen.getAllByTestId('pair-row');
    expect(rows[0]!.textContent).toContain('waiting for button');
    await act(async () => fireEvent.click(within(rows[0]!).getByTestId('pair-join')));
    expect(sent(fb, 'ble_provision')).toEqual([
      { args: { id: 'p1', ssid: 'Venue', password: 's3cret pw', name: 'Hoop' } },
    ]);
    expect(toasts()).toContainEqual(['success', 'Connected! http://10.0.0.7']);
    expect(within(rows[0]!).getByTestId('pair-url').textContent).toBe('http://10.0.0.7');
    expect((screen.getByTestId('pair-name') as HTMLInputElement).value).toBe('');
    await act(async () => fireEvent.click(within(rows[1]!).getByTestId('pair-join')));
    expect(toasts()).toContainEqual(['error', 'Failed: wrong password']);
    expect(within(rows[1]!).getByTestId('pair-error').textContent).toBe('wrong password');
    expect(localStorage.getItem(PAIR_STORAGE_KEY)).toBe('{"ssid":"Venue"}');
    for (let i = 0; i < localStorage.length; i++)
      expect(localStorage.getItem(localStorage.key(i)!)).not.toContain('s3cret');
  });

  it('an empty network name warns and sends nothing', async () => {
    const fb = await started((f) =>
      f.answers.set('ble_scan', () => [{ id: 'p1', name: 'LF-1', rssi: null, state: 2, capabilities: 1 }]),
    );
    render(<PairScreen params={{}} routeId="pair" />);
    await act(async () => fireEvent.click(screen.getByTestId('pair-scan')));
    await act(async () => fireEvent.click(screen.getByTestId('pair-join')));
    expect(toasts()).toContainEqual(['warning', 'Enter the Wi-Fi name first.']);
    expect(sent(fb, 'ble_provision')).toEqual([]);
  });
});

const STATUS = {
  address: '192.168.4.1',
  phase: 'stopped',
  index: 0,
  count: 1,
  cue: 'Opener',
  showTimeMs: 0,
  cueRemainingMs: -1,
  recovering: false,
  blackout: false,
  master: 1,
  setlist: {
    autoAdvance: false,
    leadMs: 0,
    entries: [{ showId: 'a1b2c3d4', startMs: 0, durationMs: 0, loop: false, gapMs: 0, name: 'Opener' }],
  },
  props: [],
  propsOnline: 0,
  propsFollowing: 0,
  worstSyncErrUs: 0,
  espnowUp: true,
  channel: 6,
  group: 0,
} as ShowBoxStatusView;

describe('Show box', () => {
  beforeEach(() => nav.reset('props', 'box'));
  it('connects by address, polls every second only while shown, and stops when left', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const fb = await started((f) => {
      f.answers.set('showbox_find', ({ address }) => [
        {
          address: address ?? '192.168.4.1',
          mac: 'aa:bb:cc:00:00:10',
          name: 'Box',
          fw: '3.2',
          source: 'manual',
          keyed: true,
          haveKey: false,
        },
      ]);
      f.answers.set('showbox_status', () => STATUS);
    });
    render(<BoxScreen params={{}} routeId="box" />);
    expect((screen.getByTestId('box-address') as HTMLInputElement).value).toBe('192.168.4.1');
    fireEvent.change(screen.getByTestId('box-address'), { target: { value: ' 10.0.0.50 ' } });
    await act(async () => fireEvent.click(screen.getByTestId('box-connect')));
    expect(sent(fb, 'showbox_find')).toEqual([{ address: '10.0.0.50' }]);
    expect(localStorage.getItem(ADDRESS_STORAGE_KEY)).toBe('10.0.0.50');
    await act(async () => {});
    expect(screen.getByTestId('box-cue').textContent).toBe('Cue 1/1: Opener');
    expect(screen.getByText(/protected with a network key the Stagehand does not hold/)).toBeTruthy();
    const polls = () => sent(fb, 'showbox_status').length;
    expect(polls()).toBe(1);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(polls()).toBe(4);
    act(() => nav.tab('home'));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(polls()).toBe(4);
  });

  it('a refusal is a warning with the translated reason; a network failure is an error toast', async () => {
    localStorage.setItem(ADDRESS_STORAGE_KEY, '192.168.4.1');
    let fail: object = { code: 'other', message: 'set list empty' };
    await started((f) => {
      f.answers.set('showbox_find', () => []);
      f.answers.set('showbox_status', () => STATUS);
      f.answers.set('showbox_cmd', () => {
        throw fail;
      });
    });
    render(<BoxScreen params={{}} routeId="box" />);
    await vi.waitFor(() => screen.getByTestId('box-go'));
    await act(async () => fireEvent.click(screen.getByTestId('box-go')));
    expect(toasts()).toContainEqual(['warning', 'The show box refused: the set list is empty']);
    fail = { code: 'other', message: 'cue locked' };
    await act(async () => fireEvent.click(screen.getByTestId('box-go')));
    expect(toasts()).toContainEqual(['warning', 'The show box refused: cue locked']);
    fail = { code: 'net_timeout', message: 'timeout: 192.168.4.1' };
    await act(async () => fireEvent.click(screen.getByTestId('box-go')));
    expect(useToasts.getState().toasts.at(-1)!.kind).toBe('error');
  });

  it('edits the set list: a loop without length is refused, seconds read back as ms, the upload confirms', async () => {
    localStorage.setItem(ADDRESS_STORAGE_KEY, '192.168.4.1');
    const fb = await started((f) => {
      f.answers.set('showbox_find', () => []);
      f.answers.set('showbox_status', () => STATUS);
      f.answers.set('showbox_setlist_put', ({ setlist }) => ({ ...STATUS, setlist }));
    });
    render(<BoxScreen params={{}} routeId="box" />);
    await vi.waitFor(() => screen.getByTestId('setlist-editor'));
    const upload = () => screen.getByTestId('box-upload') as HTMLButtonElement;
    expect(upload().disabled).toBe(true);
    fireEvent.click(screen.getByTestId('box-entry-loop'));
    expect(screen.getByTestId('box-problem').textContent).toBe('Cue 1: a loop needs a length');
    expect(upload().disabled).toBe(true);
    fireEvent.change(screen.getByTestId('box-entry-durationMs'), { target: { value: '2,5' } });
    fireEvent.change(screen.getByTestId('box-entry-startMs'), { target: { value: '-4' } });
    fireEvent.change(screen.getByTestId('box-entry-name'), { target: { value: 'x'.repeat(40) } });
    expect(screen.queryByTestId('box-problem')).toBeNull();
    fireEvent.change(screen.getByTestId('box-pick'), { target: { value: 'e1' } });
    fireEvent.click(screen.getByTestId('box-add'));
    expect(screen.getAllByTestId('box-entry')).toHaveLength(2);
    expect(screen.getAllByTestId('box-entry')[1]!.textContent).toContain('a1b2c3d4 · 1:30');
    await act(async () => fireEvent.click(upload()));
    expect(sent(fb, 'showbox_setlist_put')).toEqual([
      {
        address: '192.168.4.1',
        setlist: {
          autoAdvance: false,
          leadMs: 0,
          entries: [
            { showId: 'a1b2c3d4', startMs: 0, durationMs: 2500, loop: true, gapMs: 0, name: 'x'.repeat(32) },
            { showId: 'a1b2c3d4', startMs: 0, durationMs: 0, loop: false, gapMs: 0, name: 'Fire' },
          ],
        },
      },
    ]);
    expect(toasts()).toContainEqual(['success', 'Set list uploaded (2 cues)']);
    expect(upload().disabled).toBe(true);
  });

  it('a new list from the box keeps unsaved edits; another address replaces them', async () => {
    await started();
    const fresh = () => structuredClone(STATUS.setlist);
    const view = render(<SetlistEditor address="a" boxList={fresh()} onUploaded={() => {}} />);
    fireEvent.click(screen.getByTestId('box-entry-loop'));
    view.rerender(<SetlistEditor address="a" boxList={fresh()} onUploaded={() => {}} />);
    expect((screen.getByTestId('box-entry-loop') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
    view.rerender(<SetlistEditor address="b" boxList={fresh()} onUploaded={() => {}} />);
    expect((screen.getByTestId('box-entry-loop') as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByText('Unsaved changes')).toBeNull();
  });
});
