import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyError, errorText, showError } from '../app/errors/classify';
import { clearToastsForTests, dismissToast, pushToast, useToasts } from '../app/errors/toasts';
import { setCurrentLang } from '../app/i18n/current';

// Every code of the pattern table, from a plain-text rejection.
const TEXTS: [string, string, Record<string, unknown>][] = [
  ['Device firmware too old for protected mode', 'net_fw_too_old', {}],
  ['upload: Network key rejected', 'net_unauthorized', {}],
  ['device returned 401 unauthorized', 'net_unauthorized', {}],
  ['device returned 401', 'net_unauthorized', {}],
  ['Device returned 409: show playing', 'net_busy_playing', {}],
  ['show playing: stop it first', 'net_busy_playing', {}],
  ['cross-origin request rejected', 'net_forbidden', {}],
  ['device returned 403 (forbidden)', 'net_forbidden', {}],
  ['Timeout: 10.0.0.5', 'net_timeout', {}],
  ['info 10.0.0.5: no answer', 'net_timeout', {}],
  ["this Stagehand's show is still running on 4 props", 'show_running_ours', { n: 4 }],
  [
    'another controller (Stage (left)) is running a show on 2 props',
    'show_running_foreign',
    { controller: 'Stage (left)', n: 2 },
  ],
  ['stop the running show first', 'stop_first', {}],
  ['stop the show before changing network settings', 'stop_before_net', {}],
  ['no show is open', 'no_show', {}],
  ['show not found: abc', 'show_not_found', {}],
  ['set list not found', 'show_not_found', {}],
  ['slot 3 has no device assigned', 'slot_unassigned', { slot: 3 }],
  ['no props are assigned to this show', 'no_props_assigned', {}],
  ['no devices selected', 'no_devices_selected', {}],
  ['device offline', 'device_offline', {}],
  ['aa:bb: offline', 'device_offline', {}],
  ['unknown device aa:bb', 'unknown_device', {}],
  ['device LF-12 not found nearby', 'ble_not_found', { device: 'LF-12' }],
  ['Network key must be 64 hex characters', 'key_format', {}],
  ['not a .lfshow file', 'invalid_show', {}],
  ['invalid show: no manifest', 'invalid_show', {}],
  ['bundled firmware stick-2.1 is corrupt', 'fw_corrupt', {}],
  ['no bundled firmware', 'no_bundled_fw', {}],
  ['no set list is running', 'setlist_not_running', {}],
  ['the set list is empty', 'setlist_empty', {}],
  ['the set list needs a name', 'setlist_name', {}],
  ['this is the first show of the set', 'setlist_first', {}],
  ['this is the last show of the set', 'setlist_last', {}],
  ['the set list is finished', 'setlist_finished', {}],
  ['set list ended', 'setlist_finished', {}],
  ['the next show is still being prepared', 'setlist_preparing', {}],
  ['taking over the show from another controller needs confirmation', 'takeover_confirm', {}],
  ['no show session to re-attach to', 'reattach_none', {}],
  ['turn on remote control first', 'remote_off', {}],
  ['the pairing code has 6 digits', 'pairing_code', {}],
  ['wrong pairing code', 'pairing_wrong', {}],
  ['the primary did not answer', 'primary_down', {}],
  ['the connection to the primary is down', 'primary_down', {}],
  ['not connected to a primary', 'primary_down', {}],
  ['unknown primary', 'primary_down', {}],
  ['not allowed by the primary: seek', 'primary_forbidden', {}],
  ['camera permission denied', 'camera_denied', {}],
  ['Failed to fetch', 'net_offline', {}],
  ['NetworkError when attempting to fetch resource.', 'net_offline', {}],
  ['NetworkError when attempting to fetch resource', 'net_offline', {}],
  ['Load failed', 'net_offline', {}],
  // near misses
  ['device returned 4011', 'other', {}],
  ['Stop the running show first', 'other', {}],
  ['the set list is empty.', 'other', {}],
  ['firmware is corrupt', 'other', {}],
];

describe('classifyError from text', () => {
  it.each(TEXTS)('%s', (msg, code, params) => {
    expect(classifyError(msg)).toEqual({ code, params, message: msg });
    // An exception carries the same message.
    expect(classifyError(new Error(msg)).code).toBe(code);
  });
});

describe('classifyError from a back-end record', () => {
  it.each([
    ['a code with a text wins', { code: 'stop_first', params: {}, message: 'anything' }, 'stop_first', {}],
    [
      'back-end-only code',
      { code: 'port_in_use', params: { port: 45455 }, message: 'x' },
      'port_in_use',
      { port: 45455 },
    ],
    [
      'code without a text falls to the table',
      { code: 'weird', params: { a: 1 }, message: 'slot 2 has no device assigned' },
      'slot_unassigned',
      { a: 1, slot: 2 },
    ],
    ['no code', { message: 'no show is open' }, 'no_show', {}],
    ['params not an object', { code: 'io', params: 'x', message: 'disk' }, 'io', {}],
  ])('%s', (_n, rec, code, params) => {
    const v = classifyError(rec);
    expect([v.code, v.params]).toEqual([code, params]);
  });

  it.each([
    [42, '42'],
    [{ weird: true }, '{"weird":true}'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('anything else (%j) is other with its JSON text', (v, message) => {
    expect(classifyError(v)).toEqual({ code: 'other', params: {}, message });
  });
});

describe('errorText', () => {
  it('record and plain text give the same text, each with its message as detail', () => {
    const a = errorText({ code: 'stop_first', params: {}, message: 'session busy' }, 'en');
    expect(a.text).toBe('Stop the running show first.');
    expect(a.detail).toBe('session busy');
    const b = errorText('stop the running show first', 'en');
    expect(b.text).toBe('Stop the running show first.');
    expect(b.detail).toBe('stop the running show first');
  });

  it.each([
    [{ port: 45455 }, 'UDP port 45455 is used by another app. Close it (for example the Atelier) and try again.'],
    [
      { port: 45455, owner: 'Atelier' },
      'UDP port 45455 is used by another app (Atelier). Close it (for example the Atelier) and try again.',
    ],
  ])('port_in_use %j', (params, want) => {
    expect(errorText({ code: 'port_in_use', params, message: 'm' }, 'en').text).toBe(want);
  });

  it('speaks Czech and fills parameters', () => {
    expect(errorText('slot 3 has no device assigned', 'cs').text).toContain('Pozice 3');
  });
});

describe('toast queue', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    clearToastsForTests();
    setCurrentLang('en');
  });
  afterEach(() => vi.useRealTimers());
  const texts = () => useToasts.getState().toasts.map((t) => t.text);

  it('a fourth toast drops the oldest', () => {
    for (const t of ['a', 'b', 'c', 'd']) pushToast('info', t);
    expect(texts()).toEqual(['b', 'c', 'd']);
  });

  it.each([
    ['info', 3000],
    ['success', 3000],
    ['warning', 3000],
    ['error', 6000],
  ] as const)('%s stays %d ms', (kind, ms) => {
    pushToast(kind, 'x');
    vi.advanceTimersByTime(ms - 1);
    expect(texts()).toEqual(['x']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it('showError: 10 s with a detail, 6 s without, given duration wins', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    showError({ code: 'stop_first', params: {}, message: 'busy' });
    showError({ code: 'stop_first', params: {}, message: 'Stop the running show first.' });
    showError('x', 30000);
    expect(useToasts.getState().toasts.map((t) => t.detail)).toEqual(['busy', undefined, 'x']);
    expect(warn).toHaveBeenCalledWith('busy');
    vi.advanceTimersByTime(6000);
    expect(texts()).toHaveLength(2);
    vi.advanceTimersByTime(4000);
    expect(texts()).toHaveLength(1);
    vi.advanceTimersByTime(20000);
    expect(texts()).toHaveLength(0);
  });

  it('dismiss removes at once and its timer no longer fires on a later toast', () => {
    const id = pushToast('info', 'a');
    dismissToast(id);
    pushToast('info', 'b', 5000);
    vi.advanceTimersByTime(3000);
    expect(texts()).toEqual(['b']);
  });
});
