// A compiler diagnostic: severity, code, message, character range and 1-based line and column.
export type Severity = 'error' | 'warning' | 'info';

export interface Diagnostic {
  severity: Severity;
  code: string;
  message: string;
  from: number;
  to: number;
  line: number;
  col: number;
}

/** Case-insensitive Levenshtein distance (0 for a case-only difference). */
export function distance(a: string, b: string): number {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  let prev = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const cur = [i];
    for (let j = 1; j <= y.length; j++) {
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[y.length]!;
}

/** The closest candidate within the distance allowed for `name`'s length, or null. */
export function suggest(name: string, candidates: Iterable<string>): string | null {
  const allowed = name.length <= 2 ? 0 : name.length <= 3 ? 1 : name.length <= 6 ? 2 : 3;
  let best: string | null = null;
  let bestD = Infinity;
  for (const c of candidates) {
    if (c === name) continue;
    const d = distance(name, c);
    if (d <= allowed && d < bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

export const didYouMean = (s: string | null) => (s === null ? '' : ` — did you mean '${s}'?`);
