// A log entry with sensible defaults and a back end keeping the UI store, for the show log's tests.
import { vi } from 'vitest';
import type { Backend } from '../../app/binding/backend';
import type { LogEntry } from '../../app/showlog/model';

let seq = 0;
export function entry(p: Partial<LogEntry> = {}): LogEntry {
  seq++;
  return {
    id: `e${seq}`,
    kind: 'show',
    name: 'Show',
    number: 1,
    startedAt: seq,
    playedMs: 60_000,
    lengthMs: 60_000,
    completed: true,
    interrupted: false,
    props: 2,
    dropouts: 0,
    alarms: 0,
    bestSyncUs: 100,
    worstSyncUs: 500,
    batteryUsedPct: null,
    ...p,
  };
}

/** A back end whose UI store keeps one value and records every save. */
export function fakeBackend(initial: unknown = null) {
  const saved: unknown[] = [];
  let stored: unknown = initial;
  const b = {
    uiStoreGet: vi.fn(async () => structuredClone(stored)),
    uiStoreSet: vi.fn(async (_k: string, v: unknown) => {
      stored = structuredClone(v);
      saved.push(stored);
      return null;
    }),
  } as unknown as Backend;
  return {
    b,
    saved,
    stored: () =>
      stored as {
        entries: {
          id: string;
          kind: string;
          number: number;
          interrupted: boolean;
          completed: boolean;
          playedMs: number;
        }[];
        badges: Record<string, number>;
        open: unknown;
      },
  };
}
