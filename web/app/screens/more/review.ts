// The review prompt's bookkeeping: a tracker that measures a played show (from its planned start,
// the worst health seen, the furthest position, how it ended), the rule of a successful show, the
// counters kept on this device and when the prompt is due.
import { readCount, readText, writeText } from '../../onboarding/storage';

export type Health = 'ok' | 'warn' | 'alarm';
export type Ending = 'end' | 'user' | 'other';

export const KEYS = {
  showCount: 'lf.stagehand.review.showCount',
  promptShown: 'lf.stagehand.review.promptShown',
  lastPromptCount: 'lf.stagehand.review.lastPromptCount',
  rated: 'lf.stagehand.review.rated',
  deferred: 'lf.stagehand.review.deferred',
  variant: 'lf.stagehand.review.variant',
} as const;

export const MIN_PLAYED_MS = 60_000;
export const END_SLACK_MS = 1500;
export const PROMPT_COUNTS = [1, 5, 11] as const;
export const PROMPT_LIMIT = 3;
export const PROMPT_DELAY_MS = 1500;

const RANK: Record<Health, number> = { ok: 0, warn: 1, alarm: 2 };

export interface FinishedShow {
  playedMs: number;
  ending: Ending;
  worst: Health;
}

/** Follows one show from play to stop. Times are the caller's monotonic milliseconds. */
export class ShowTracker {
  private startedAt: number | null = null;
  private played = 0;
  private worst: Health = 'ok';
  private furthest = 0;
  private active = false;

  /** Playing began (again); counting starts at the planned start, after the countdown. */
  play(now: number, countdownMs: number): void {
    if (!this.active) {
      this.active = true;
      this.played = 0;
      this.worst = 'ok';
      this.furthest = 0;
    }
    if (this.startedAt === null) this.startedAt = now + Math.max(0, countdownMs);
  }

  /** Playing paused (or otherwise left): the time since the planned start counts. */
  leavePlay(now: number): void {
    if (this.startedAt !== null) this.played += Math.max(0, now - this.startedAt);
    this.startedAt = null;
  }

  observe(health: Health, positionMs: number): void {
    if (!this.active) return;
    if (RANK[health] > RANK[this.worst]) this.worst = health;
    if (positionMs > this.furthest) this.furthest = positionMs;
  }

  /** The transport stopped: the finished show, or null when none was being followed. */
  stop(now: number, durationMs: number, passive: boolean): FinishedShow | null {
    if (!this.active) return null;
    this.leavePlay(now);
    this.active = false;
    let ending: Ending = 'user';
    if (durationMs > 0 && this.furthest >= durationMs - END_SLACK_MS) ending = 'end';
    else if (passive) ending = 'other';
    return { playedMs: this.played, ending, worst: this.worst };
  }
}

export function isSuccessful(s: FinishedShow): boolean {
  return s.playedMs >= MIN_PLAYED_MS && (s.ending === 'user' || s.ending === 'end') && s.worst !== 'alarm';
}

export const reviewState = {
  showCount: () => readCount(KEYS.showCount),
  rated: () => readText(KEYS.rated) === 'true',
  markRated: () => writeText(KEYS.rated, 'true'),
  defer: () => writeText(KEYS.deferred, String(readCount(KEYS.deferred) + 1)),
  /** "direct" or "preprompt"; written as "direct" on first read. */
  variant(): 'direct' | 'preprompt' {
    const v = readText(KEYS.variant);
    if (v === 'direct' || v === 'preprompt') return v;
    writeText(KEYS.variant, 'direct');
    return 'direct';
  },
  countSuccess(): number {
    const n = readCount(KEYS.showCount) + 1;
    writeText(KEYS.showCount, String(n));
    return n;
  },
  recordPrompt(count: number): void {
    writeText(KEYS.lastPromptCount, String(count));
    writeText(KEYS.promptShown, String(readCount(KEYS.promptShown) + 1));
  },
};

/** Whether the prompt is due at this successful-show count. */
export function promptDue(count: number): boolean {
  if (reviewState.rated()) return false;
  if (readCount(KEYS.promptShown) >= PROMPT_LIMIT) return false;
  if (!(PROMPT_COUNTS as readonly number[]).includes(count)) return false;
  return count > readCount(KEYS.lastPromptCount, 0);
}
