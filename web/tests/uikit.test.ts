// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { haptics, type HapticKind } from '../app/ui/haptics';
import { HoldController } from '../app/ui/hold';
import { overlays } from '../app/ui/overlay';
import { backdropOpacity, sheetOffset, shouldCloseSheet } from '../app/ui/sheetMath';

describe('sheet close decision', () => {
  it.each([
    [40, 50, true],
    [100, 1000, false],
    [111, 5000, true],
    [110, 100, true],
    [30, 10, false],
    [31, 60, false],
    [-200, 10, false],
  ])('drag %d px in %d ms closes: %s', (dy, dt, want) => {
    expect(shouldCloseSheet(dy, dt)).toBe(want);
  });

  it('resists upward drags and fades the backdrop', () => {
    expect(sheetOffset(-16)).toBe(-8);
    expect(sheetOffset(50)).toBe(50);
    expect(backdropOpacity(250)).toBe(0.5);
    expect(backdropOpacity(1000)).toBe(0.2);
  });
});

describe('overlay stack', () => {
  it('the topmost non-refusing handler takes the back action', () => {
    const log: string[] = [];
    const offA = overlays.register(() => void log.push('a'));
    const offB = overlays.register(() => {
      log.push('b refuses');
      return false;
    });
    expect(overlays.runBack()).toBe(true);
    expect(log).toEqual(['b refuses', 'a']);
    offA();
    offB();
    expect(overlays.runBack()).toBe(false);
    expect(overlays.count()).toBe(0);
  });
});

describe('haptics', () => {
  let t = 0;
  let got: HapticKind[] = [];
  beforeEach(() => {
    t = 0;
    got = [];
    haptics.enable(true);
    haptics.configure({ sink: (k) => got.push(k), clock: () => t });
  });

  it.each([
    ['selection within 30 ms is dropped', ['selection', 'selection'], [0, 29], ['selection']],
    ['selection after 30 ms passes', ['selection', 'selection'], [0, 30], ['selection', 'selection']],
    ['light is de-duplicated too', ['light', 'light'], [0, 5], ['light']],
    ['medium is never dropped', ['medium', 'medium'], [0, 1], ['medium', 'medium']],
    ['different kinds both pass', ['selection', 'light'], [0, 1], ['selection', 'light']],
  ] as const)('%s', (_n, kinds, times, want) => {
    kinds.forEach((k, i) => {
      t = times[i]!;
      haptics.trigger(k);
    });
    expect(got).toEqual(want);
  });

  it('does nothing while off', () => {
    haptics.enable(false);
    expect(haptics.trigger('heavy')).toBe(false);
    expect(got).toEqual([]);
  });
});

describe('hold to confirm', () => {
  let got: HapticKind[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    got = [];
    haptics.enable(true);
    haptics.configure({ sink: (k) => got.push(k), clock: () => Date.now() });
  });
  afterEach(() => vi.useRealTimers());

  // Reduced motion makes the fill instant; the commit still follows the hold time.
  it.each([true, false])('needs the full hold time (reduced motion %s)', (reduced) => {
    if (reduced) document.documentElement.setAttribute('data-reduced-motion', 'true');
    else document.documentElement.removeAttribute('data-reduced-motion');
    const commit = vi.fn();
    const h = new HoldController(1400, { onCommit: commit });
    h.press();
    vi.advanceTimersByTime(1399);
    expect(commit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(commit).toHaveBeenCalledTimes(1);
    expect(got).toEqual(['light', 'selection', 'selection', 'success']);
  });

  it('releasing early resets; a second press starts over', () => {
    const commit = vi.fn();
    const h = new HoldController(1400, { onCommit: commit });
    h.press();
    vi.advanceTimersByTime(1000);
    h.release();
    h.press();
    vi.advanceTimersByTime(1000);
    expect(commit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(400);
    expect(commit).toHaveBeenCalledTimes(1);
  });

  it('the fill resets 350 ms after the commit', () => {
    const progress: boolean[] = [];
    const h = new HoldController(900, { onCommit: () => {}, onProgress: (p) => progress.push(p) });
    h.press();
    vi.advanceTimersByTime(900 + 349);
    expect(progress).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(progress).toEqual([true, false]);
  });
});
