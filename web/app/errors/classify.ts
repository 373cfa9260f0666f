// Turns any rejection (a back-end error record, an exception, a text) into an error code with
// parameters, and that into a translated text with the received message kept as detail.
import { currentLang } from '../i18n/current';
import { hasKey, translate, type Lang } from '../i18n/i18n';
import { pushToast } from './toasts';

export type Params = Record<string, string | number>;
export interface ErrorView {
  code: string;
  params: Params;
  message: string;
}

type Matcher = (msg: string) => Params | null;
const yes: Params = {};
const when = (ok: boolean): Params | null => (ok ? yes : null);
const re =
  (rx: RegExp, ...names: string[]): Matcher =>
  (msg) => {
    const mt = rx.exec(msg);
    if (!mt) return null;
    const p: Params = {};
    names.forEach((n, i) => {
      const raw = mt[i + 1] ?? '';
      p[n] = /^\d+$/.test(raw) ? Number(raw) : raw;
    });
    return p;
  };
const is =
  (...texts: string[]): Matcher =>
  (msg) =>
    when(texts.includes(msg));

// Tried in order; the first match wins.
const PATTERNS: ReadonlyArray<readonly [string, Matcher]> = [
  ['net_fw_too_old', re(/firmware too old for protected mode/i)],
  ['net_unauthorized', (m) => when(/network key rejected/i.test(m) || /device returned 401\b/i.test(m))],
  ['net_busy_playing', (m) => when(/device returned 409: show playing|show playing: stop it first/i.test(m))],
  ['net_forbidden', (m) => when(/cross-origin request rejected/i.test(m) || /device returned 403\b/i.test(m))],
  ['net_timeout', (m) => when(/^timeout: /i.test(m) || /: no answer$/i.test(m))],
  ['show_running_ours', re(/^this Stagehand's show is still running on (\d+) props/, 'n')],
  ['show_running_foreign', re(/^another controller \((.*)\) is running a show on (\d+) props/, 'controller', 'n')],
  ['stop_first', is('stop the running show first')],
  ['stop_before_net', is('stop the show before changing network settings')],
  ['no_show', is('no show is open')],
  ['show_not_found', (m) => when(m.startsWith('show not found') || m.startsWith('set list not found'))],
  ['slot_unassigned', re(/^slot (\d+) has no device assigned$/, 'slot')],
  ['no_props_assigned', is('no props are assigned to this show')],
  ['no_devices_selected', is('no devices selected')],
  ['device_offline', (m) => when(m === 'device offline' || m.endsWith(': offline'))],
  ['unknown_device', (m) => when(m.startsWith('unknown device'))],
  ['ble_not_found', re(/^device (.+) not found nearby$/s, 'device')],
  ['key_format', re(/network key must be 64 hex/i)],
  ['invalid_show', (m) => when(m.startsWith('not a .lfshow') || m.startsWith('invalid show:'))],
  [
    'fw_corrupt',
    (m) => when(m.startsWith('bundled firmware ') && m.indexOf(' is corrupt', 'bundled firmware'.length) >= 0),
  ],
  ['no_bundled_fw', is('no bundled firmware')],
  ['setlist_not_running', is('no set list is running')],
  ['setlist_empty', is('the set list is empty')],
  ['setlist_name', is('the set list needs a name')],
  ['setlist_first', is('this is the first show of the set')],
  ['setlist_last', is('this is the last show of the set')],
  ['setlist_finished', is('the set list is finished', 'set list ended')],
  ['setlist_preparing', is('the next show is still being prepared')],
  ['takeover_confirm', is('taking over the show from another controller needs confirmation')],
  ['reattach_none', is('no show session to re-attach to')],
  ['remote_off', is('turn on remote control first')],
  ['pairing_code', is('the pairing code has 6 digits')],
  ['pairing_wrong', is('wrong pairing code')],
  [
    'primary_down',
    is(
      'the primary did not answer',
      'the connection to the primary is down',
      'not connected to a primary',
      'unknown primary',
    ),
  ],
  ['primary_forbidden', (m) => when(m.startsWith('not allowed by the primary'))],
  ['camera_denied', is('camera permission denied')],
  [
    'net_offline',
    is(
      'Failed to fetch',
      'NetworkError when attempting to fetch resource',
      'NetworkError when attempting to fetch resource.',
      'Load failed',
    ),
  ],
];

function matchMessage(message: string): { code: string; params: Params } {
  for (const [code, test] of PATTERNS) {
    const p = test(message);
    if (p) return { code, params: { ...p } };
  }
  return { code: 'other', params: {} };
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !(v instanceof Error) && !Array.isArray(v);
}

function stringify(v: unknown): string {
  try {
    const s = JSON.stringify(v);
    if (typeof s === 'string') return s;
  } catch {
    /* falls through to the string form */
  }
  return String(v);
}

export function classifyError(err: unknown): ErrorView {
  if (isPlainObject(err) && typeof err.message === 'string') {
    const message = err.message;
    const params = isPlainObject(err.params) ? (err.params as Params) : {};
    const code = typeof err.code === 'string' ? err.code : 'other';
    if (code !== 'other' && hasKey('en', `err.${code}`)) return { code, params: { ...params }, message };
    const hit = matchMessage(message);
    return { code: hit.code, params: { ...params, ...hit.params }, message };
  }
  if (err instanceof Error) return { ...matchMessage(err.message), message: err.message };
  if (typeof err === 'string') return { ...matchMessage(err), message: err };
  return { code: 'other', params: {}, message: stringify(err) };
}

export function errorText(err: unknown, lang: Lang): { text: string; detail: string; view: ErrorView } {
  const view = classifyError(err);
  const params: Params = { ...view.params };
  if (view.code === 'port_in_use') {
    const owner = params.owner;
    params.owner = owner !== undefined && owner !== '' ? ` (${owner})` : '';
  }
  const text = translate(lang, `err.${view.code}`, params);
  return { text, detail: view.message !== text ? view.message : '', view };
}

export function showError(err: unknown, durationMs?: number): number {
  const { text, detail } = errorText(err, currentLang());
  if (detail) console.warn(detail);
  return pushToast('error', text, durationMs ?? (detail ? 10000 : 6000), detail || undefined);
}

/** The text of any thrown or rejected value, for logs and the unexpected-error toast. */
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (isPlainObject(err) && typeof err.message === 'string') return err.message;
  return stringify(err);
}
