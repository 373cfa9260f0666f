// @vitest-environment happy-dom
// The recorder as the boot starts it, with fake time: a simulator run reported through the
// simulator relay and a light-stick run reported by its screen both reach the log.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VdevStatus } from '../../app/binding/api.gen';
import { simRelay } from '../../app/binding/backend';
import { startRecorder } from '../../app/showlog/recorder';
import { createShowLogStore, type ShowLogStore } from '../../app/showlog/showLogStore';
import { reportStick } from '../../app/showlog/stickReport';
import { fakeBackend } from './fixtures';

let store: ShowLogStore;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
  const fb = fakeBackend();
  store = createShowLogStore({ backend: () => fb.b, warn: () => {} });
  await startRecorder(store);
});
afterEach(() => vi.useRealTimers());

describe('the started recorder', () => {
  it('logs a simulator run from the relay and a light-stick run from its screen', async () => {
    simRelay.report({ playing: true, showName: 'Club', durationMs: 40_000, sample: () => null });
    await vi.advanceTimersByTimeAsync(39_000);
    simRelay.report({ playing: false, showName: 'Club', durationMs: 40_000, sample: () => null });
    await vi.advanceTimersByTimeAsync(61_000);
    expect(store.getState().doc.entries.map((e) => [e.kind, e.name, e.playedMs, e.completed])).toEqual([
      ['sim', 'Club', 39_000, true],
    ]);

    const withdraw = reportStick({
      running: true,
      name: 'Phone',
      state: 'playing',
      controller: null,
      synced: false,
      syncErrUs: 0,
      show: null,
    } as unknown as VdevStatus);
    await vi.advanceTimersByTimeAsync(32_000);
    // The screen closes: the virtual prop is gone with it.
    withdraw();
    await vi.advanceTimersByTimeAsync(1_000);
    const stick = store.getState().doc.entries.find((e) => e.kind === 'stick');
    expect(stick?.name).toBe('Phone');
    expect(stick!.playedMs).toBeGreaterThanOrEqual(30_000);
    expect(stick!.playedMs).toBeLessThanOrEqual(33_000);
  });
});
