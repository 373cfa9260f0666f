// Vibration feedback. Off on the desktop (no sink); an Android browser vibrates; a phone build
// may install the mobile plugin's command as the sink.
export type HapticKind = 'selection' | 'light' | 'medium' | 'heavy' | 'rigid' | 'success' | 'warning' | 'error';

export const HAPTIC_PATTERNS: Record<HapticKind, number[]> = {
  selection: [6],
  light: [10],
  medium: [16],
  heavy: [28],
  rigid: [22],
  success: [12, 60, 18],
  warning: [20, 80, 20],
  error: [30, 60, 30, 60, 30],
};

const DEDUP_MS = 30;

export type HapticSink = (kind: HapticKind, pattern: number[]) => void;

function defaultSink(): HapticSink | null {
  if (typeof navigator === 'undefined') return null;
  const ua = navigator.userAgent ?? '';
  if (/Android/i.test(ua) && typeof navigator.vibrate === 'function') return (_k, p) => void navigator.vibrate(p);
  return null;
}

let enabled = true;
let sink: HapticSink | null | undefined;
let now: () => number = () => performance.now();
let last: { kind: HapticKind; at: number } | null = null;

export const haptics = {
  enable(on: boolean) {
    enabled = on;
  },
  /** Replaces where vibrations go (null: nowhere) and, for tests, the clock. */
  configure(opts: { sink?: HapticSink | null; clock?: () => number }) {
    if ('sink' in opts) sink = opts.sink;
    if (opts.clock) now = opts.clock;
    last = null;
  },
  trigger(kind: HapticKind): boolean {
    if (!enabled) return false;
    const t = now();
    // A burst of identical light taps (a slider, a list scrolled by the finger) becomes one.
    if ((kind === 'selection' || kind === 'light') && last && last.kind === kind && t - last.at < DEDUP_MS)
      return false;
    last = { kind, at: t };
    if (sink === undefined) sink = defaultSink();
    if (!sink) return false;
    sink(kind, HAPTIC_PATTERNS[kind]);
    return true;
  },
};
