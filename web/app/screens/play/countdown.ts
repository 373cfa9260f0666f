// The countdown's steps: a flash per second to the props that still has most of its second
// ahead, orange for every second but the last and green for the last.
export const FLASH_ORANGE = 0xff8f2e;
export const FLASH_GREEN = 0x37d67a;
export const FLASH_MS = 300;
/** A second joined later than this into it gets no flash: the props could not show it in time. */
export const FLASH_MIN_LEFT_MS = 800;

export interface CountdownStep {
  /** The whole seconds left, rounded up; 0 once the countdown is over. */
  n: number;
  /** The colour to flash now, or null. */
  flash: number | null;
  /** The countdown has just ended. */
  ended: boolean;
}

/** What to do when the remaining time is `remainingMs` and the last step showed `prevN`. */
export function countdownStep(prevN: number | null, remainingMs: number): CountdownStep {
  const n = remainingMs > 0 ? Math.ceil(remainingMs / 1000) : 0;
  if (n === prevN) return { n, flash: null, ended: false };
  if (n === 0) return { n, flash: null, ended: prevN !== null && prevN > 0 };
  const leftInSecond = remainingMs - (n - 1) * 1000;
  const flash = leftInSecond >= FLASH_MIN_LEFT_MS ? (n > 1 ? FLASH_ORANGE : FLASH_GREEN) : null;
  return { n, flash, ended: false };
}
