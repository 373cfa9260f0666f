// A script strip draws on animation frames only while its canvas is on screen (as its
// intersection observer last said) and the page is visible; before the observer's first answer it
// stays dark, and once unmounted it neither draws nor observes. Frames, the observer and the
// page's visibility are faked; a draw is a paint of the strip's background on its canvas.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compileScript, SNIPPETS } from '../../../app/authoring/script';
import { ScriptStrip } from '../../../app/authoring/screens/ScriptStrip';
import { stubIntersectionObserver, type FakeObserver } from '../../support/intersection';

let observers: FakeObserver[] = [];
let visibility: DocumentVisibilityState = 'visible';
let draws = 0;
let litDiscs = 0;

const bytecode = () => {
  const result = compileScript(SNIPPETS[0]!.source);
  if (!result.ok) throw new Error(`the first snippet does not compile: ${JSON.stringify(result)}`);
  return result.bytecode;
};

beforeEach(() => {
  visibility = 'visible';
  draws = 0;
  litDiscs = 0;
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  observers = stubIntersectionObserver();
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  const ctx = {
    fillStyle: '',
    shadowColor: '',
    shadowBlur: 0,
    fillRect: () => {
      draws++;
    },
    beginPath: () => {},
    arc: () => {},
    fill: () => {
      litDiscs++;
    },
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((() => ctx) as never);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe('ScriptStrip', () => {
  it('draws only while on screen and while the page is visible', async () => {
    const { unmount } = render(<ScriptStrip bytecode={bytecode()} pixels={40} label="strip" />);
    expect(observers).toHaveLength(1);
    const [observer] = observers;
    const canvas = document.querySelector('canvas')!;
    expect(observer!.targets).toEqual([canvas]);
    const onScreen = (isIntersecting: boolean) => observer!.cb([{ isIntersecting, target: canvas }]);
    const hidden = (h: boolean) => {
      visibility = h ? 'hidden' : 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    };

    // Each step changes what the strip knows, then lets half a second of frames pass.
    const steps: [string, () => void, boolean][] = [
      ['mounted, the observer has not answered yet', () => {}, false],
      ['on screen, page visible', () => onScreen(true), true],
      ['page hidden', () => hidden(true), false],
      ['page visible again', () => hidden(false), true],
      ['scrolled off screen', () => onScreen(false), false],
      ['page hidden while off screen', () => hidden(true), false],
      ['back on screen while the page is hidden', () => onScreen(true), false],
      ['page visible again, on screen', () => hidden(false), true],
    ];
    const seen: [string, boolean][] = [];
    for (const [what, change] of steps) {
      await act(async () => change());
      const before = draws;
      await act(async () => vi.advanceTimersByTimeAsync(500));
      seen.push([what, draws > before]);
    }
    expect(seen).toEqual(steps.map(([what, , drew]) => [what, drew]));
    expect(litDiscs).toBeGreaterThan(0);

    unmount();
    const before = draws;
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(draws).toBe(before);
    expect(observer!.disconnected).toBe(true);
  });

  it('starts no frames and no observer without a script', async () => {
    render(<ScriptStrip bytecode={null} pixels={40} label="strip" />);
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect([observers.length, draws]).toEqual([0, 0]);
  });
});
