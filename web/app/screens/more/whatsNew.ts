// What's new: version comparison, the decision after an update check, and the check's schedule
// (3 s after start, then whenever the page becomes visible and 15 minutes have passed).
import type { AppUpdateStatus } from '../../binding/api.gen';
import { readCount, readText, writeText } from '../../onboarding/storage';
import { RELEASES, type Release } from './releaseNotes';

export const SEEN_KEY = 'lf.stagehand.whatsNew.seen';
export const SKIPPED_KEY = 'lf.stagehand.whatsNew.skippedAt';
export const LAST_CHECK_KEY = 'lf.stagehand.updates.lastCheck';
export const FIRST_CHECK_MS = 3000;
export const RECHECK_MS = 15 * 60 * 1000;
export const SKIP_MS = 24 * 60 * 60 * 1000;
export const WAIT_POLL_MS = 5000;

/** Compares dotted versions part by part as numbers, missing parts as 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.').map((x) => Number.parseInt(x, 10) || 0);
  const pb = b.split('.').map((x) => Number.parseInt(x, 10) || 0);
  for (let k = 0; k < Math.max(pa.length, pb.length); k++) {
    const d = (pa[k] ?? 0) - (pb[k] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function releasesNewestFirst(list: readonly Release[] = RELEASES): Release[] {
  return [...list].sort((x, y) => compareVersions(y.version, x.version));
}

export function releaseOf(version: string): Release | undefined {
  return RELEASES.find((r) => compareVersions(r.version, version) === 0);
}

export type Decision = { kind: 'none' } | { kind: 'notes'; version: string } | { kind: 'update'; target: 'latest' };

/** What to show after a check; a first start stores the running version as seen and shows nothing. */
export function decide(running: string, update: AppUpdateStatus, now: number): Decision {
  const skippedAt = readCount(SKIPPED_KEY, 0);
  if (update.supported && update.available && now - skippedAt > SKIP_MS) return { kind: 'update', target: 'latest' };
  const seen = readText(SEEN_KEY);
  if (seen === null) {
    writeText(SEEN_KEY, running);
    return { kind: 'none' };
  }
  if (seen === running) return { kind: 'none' };
  return { kind: 'notes', version: running };
}

export const markSeen = (version: string) => writeText(SEEN_KEY, version);
export const markSkipped = (now: number) => writeText(SKIPPED_KEY, String(now));

/** Whether a check is due now: never checked, or 15 minutes since the last one. */
export function checkDue(now: number): boolean {
  const last = readText(LAST_CHECK_KEY);
  if (last === null) return true;
  const at = Number(last);
  return !Number.isFinite(at) || now - at >= RECHECK_MS;
}

export interface CheckSchedule {
  /** Runs one check (stores its time first). */
  check: () => void;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
  onVisible: (fn: () => void) => () => void;
}

/** Starts the schedule; returns its stop. */
export function scheduleChecks(s: CheckSchedule): () => void {
  const run = () => {
    writeText(LAST_CHECK_KEY, String(s.now()));
    s.check();
  };
  const first = s.setTimeout(run, FIRST_CHECK_MS);
  const off = s.onVisible(() => {
    if (checkDue(s.now())) run();
  });
  return () => {
    s.clearTimeout(first);
    off();
  };
}
