// Local storage that never throws: a missing or failing store reads as absent and drops writes.
// Every front-end record kept on this device goes through these.
export function readText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* dropped: the store is full or unavailable */
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    /* dropped */
  }
}

/** The stored JSON value, or `fallback` when absent or unreadable. */
export function readJson<T>(key: string, fallback: T): T {
  const raw = readText(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

/** A stored whole number, or `fallback`. */
export function readCount(key: string, fallback = 0): number {
  const n = Number.parseInt(readText(key) ?? '', 10);
  return Number.isFinite(n) ? n : fallback;
}
