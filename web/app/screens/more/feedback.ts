// Feedback: the form's checks, the diagnostics record, the JSON payload, its delivery to the
// user's endpoint with a queue of the last 20 unsent payloads, and the text report handed to the
// share function or the clipboard when no endpoint is set. The endpoint is the user's own setting
// (no default); the payload carries no key or token.
import type { DeviceRow, PortStatus } from '../../binding/api.gen';
import type { Lang } from '../../i18n/i18n';
import type { LogEntry } from '../../session/sessionStore';
import { readJson, readText, writeJson } from '../../onboarding/storage';

export type FeedbackType = 'feedback' | 'feature' | 'support' | 'bug';
export const FEEDBACK_TYPES: readonly FeedbackType[] = ['feedback', 'feature', 'support', 'bug'];
export const FEEDBACK_COLOURS: Record<FeedbackType, string> = {
  feedback: '#4f9dff',
  feature: '#37d67a',
  support: '#ffc53d',
  bug: '#ff5263',
};

export function asFeedbackType(v: string | undefined | null): FeedbackType {
  return FEEDBACK_TYPES.includes(v as FeedbackType) ? (v as FeedbackType) : 'feedback';
}

/** Diagnostics come attached by default for bug reports and help requests. */
export const attachesByDefault = (t: FeedbackType) => t === 'bug' || t === 'support';

export const ENDPOINT_KEY = 'lf.stagehand.feedback.endpoint';
export const QUEUE_KEY = 'lf.stagehand.feedback.queue';
export const QUEUE_LIMIT = 20;
export const MESSAGE_MIN = 3;
export const MESSAGE_MAX = 1000;
/** The field takes a little more than the limit, so that a pasted text is cut visibly, not silently. */
export const MESSAGE_INPUT_MAX = 1050;

export function messageValid(message: string): boolean {
  const n = message.trim().length;
  return n >= MESSAGE_MIN && n <= MESSAGE_MAX;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
export function emailValid(email: string): boolean {
  const e = email.trim();
  return e === '' || EMAIL.test(e);
}

export interface PropDiagnostics {
  name: string;
  profile: string | null;
  fw: string | null;
  online: boolean;
  rssi: number | null;
  syncUs: number | null;
  battery: number | null;
  state: string | null;
}

export interface DiagnosticsRecord {
  appVersion: string;
  platform: string;
  osVersion: string;
  locale: Lang;
  timezone: string;
  props: PropDiagnostics[];
  net: { portConflict: boolean; fallbackPort: number | null } | null;
  logs: string[];
  screens: string[];
  screenshotMode: boolean;
}

export interface DiagnosticsInput {
  appVersion: string;
  platform: string;
  osVersion?: string;
  locale: Lang;
  timezone?: string;
  devices: readonly DeviceRow[];
  net: PortStatus | null;
  logs: readonly LogEntry[];
  screens: readonly string[];
  screenshotMode: boolean;
}

export function systemTimezone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    return '';
  }
}

export function buildDiagnostics(i: DiagnosticsInput): DiagnosticsRecord {
  return {
    appVersion: i.appVersion,
    platform: i.platform,
    osVersion: i.osVersion ?? '',
    locale: i.locale,
    timezone: i.timezone ?? systemTimezone(),
    props: i.devices.map((d) => ({
      name: d.name,
      profile: d.profileId ?? null,
      fw: d.fw ?? null,
      online: d.online === true,
      rssi: d.rssi ?? null,
      syncUs: d.syncErrUs ?? null,
      battery: d.batteryPct ?? null,
      state: d.state ?? null,
    })),
    net: i.net
      ? { portConflict: i.net.portConflict !== null, fallbackPort: i.net.portConflict?.fallbackPort ?? null }
      : null,
    logs: i.logs.slice(-200).map((l) => `${new Date(l.at).toISOString()} ${l.level} ${l.message}`),
    screens: i.screens.slice(-30),
    screenshotMode: i.screenshotMode,
  };
}

export interface FeedbackPayload {
  type: FeedbackType;
  message: string;
  email: string | null;
  metadata: {
    appVersion: string;
    platform: string;
    timestamp: string;
    locale: Lang;
    diagnostics?: DiagnosticsRecord;
  };
}

export function buildPayload(f: {
  type: FeedbackType;
  message: string;
  email: string;
  appVersion: string;
  platform: string;
  locale: Lang;
  now: Date;
  diagnostics: DiagnosticsRecord | null;
}): FeedbackPayload {
  const email = f.email.trim();
  const metadata: FeedbackPayload['metadata'] = {
    appVersion: f.appVersion,
    platform: f.platform,
    timestamp: f.now.toISOString(),
    locale: f.locale,
  };
  if (f.diagnostics) metadata.diagnostics = f.diagnostics;
  return { type: f.type, message: f.message.trim(), email: email === '' ? null : email, metadata };
}

/** The configured endpoint, only when it is an http(s) address. */
export function feedbackEndpoint(): string | null {
  const url = (readText(ENDPOINT_KEY) ?? '').trim();
  return /^https?:\/\//i.test(url) ? url : null;
}

export function readQueue(): FeedbackPayload[] {
  const q = readJson<unknown>(QUEUE_KEY, []);
  return Array.isArray(q) ? (q as FeedbackPayload[]) : [];
}

function writeQueue(q: readonly FeedbackPayload[]): void {
  writeJson(QUEUE_KEY, q.slice(-QUEUE_LIMIT));
}

export function enqueue(p: FeedbackPayload): void {
  writeQueue([...readQueue(), p]);
}

export type Post = (url: string, body: string) => Promise<boolean>;

/** POSTs a JSON body; any 2xx answer counts as sent, every failure as not. */
export const postJson: Post = async (url, body) => {
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    return res.ok;
  } catch {
    return false;
  }
};

/** Sends the queued payloads in order; each that fails stays queued. Returns how many were sent. */
export async function flushQueue(url: string, post: Post = postJson): Promise<number> {
  const queued = readQueue();
  if (queued.length === 0) return 0;
  const kept: FeedbackPayload[] = [];
  let sent = 0;
  for (const p of queued) {
    if (await post(url, JSON.stringify(p))) sent++;
    else kept.push(p);
  }
  // Payloads queued while this ran are kept after the ones that failed again.
  const added = readQueue().slice(queued.length);
  writeQueue([...kept, ...added]);
  return sent;
}

export type SendOutcome = 'sent' | 'queued';

/** Sends one payload; on success the queue follows, on failure the payload joins the queue. */
export async function sendPayload(url: string, p: FeedbackPayload, post: Post = postJson): Promise<SendOutcome> {
  if (!(await post(url, JSON.stringify(p)))) {
    enqueue(p);
    return 'queued';
  }
  await flushQueue(url, post);
  return 'sent';
}

const unknown = (v: string | number | null | undefined, mark = '?') =>
  v === null || v === undefined || v === '' ? mark : String(v);

/** The plain-text form of a report, for the share function or the clipboard. */
export function textReport(
  p: FeedbackPayload,
  labels: { type: string; diagnostics: string },
  platformName: string,
  diagnostics: DiagnosticsRecord | null,
): string {
  const lines = [`[${labels.type}] Lumaforge Stagehand ${p.metadata.appVersion} \u00b7 ${platformName}`, '', p.message];
  if (p.email) lines.push('', `Reply to: ${p.email}`);
  if (diagnostics) {
    const d = diagnostics;
    lines.push('', `\u2014 ${labels.diagnostics} \u2014`);
    lines.push(`${d.platform} ${d.osVersion} \u00b7 ${d.locale} \u00b7 ${d.timezone}`);
    for (const pr of d.props)
      lines.push(
        `\u2022 ${pr.name} ${unknown(pr.profile)} fw ${unknown(pr.fw)} ${pr.online ? 'online' : 'offline'} ` +
          `rssi ${unknown(pr.rssi, '-')} sync ${unknown(pr.syncUs, '-')}\u00b5s bat ${unknown(pr.battery, '-')}%`,
      );
    if (d.net?.portConflict) lines.push(`port conflict, fallback ${unknown(d.net.fallbackPort)}`);
    lines.push(`screens: ${d.screens.join(' \u203a ')}`);
    lines.push(...d.logs.slice(-40));
  }
  return lines.join('\n');
}
