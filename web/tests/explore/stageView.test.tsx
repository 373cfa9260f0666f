// The stage view draws on animation frames while it is near the viewport, as its intersection
// observer last said (and before its first answer); scrolled away it draws nothing unless a
// screenshot waits for a frame; unmounted it neither draws nor observes. The renderer, frames and
// the observer are faked; a draw is one `render` call with the show time.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StageView, type StageViewHandle } from '../../app/explore/stage/StageView';
import { stubIntersectionObserver, type FakeObserver } from '../support/intersection';

let observers: FakeObserver[] = [];
let draws: number[] = [];

vi.mock('../../app/explore/stage/stageRenderer', () => ({
  StageRenderer: class {
    external = false;
    backend = 'WebGL2';
    stats = {};
    controls = null;
    selection: string[] = [];
    trailBoost = 9;
    getColors = null;
    onFirstFrame: unknown = null;
    private shots: ((u: string) => void)[] = [];
    init = () => Promise.resolve('WebGL2');
    resize() {}
    dispose() {}
    setDevices() {}
    setQuality() {}
    setTrails() {}
    setLighting() {}
    setCameraPreset() {}
    screenshot() {
      return new Promise<string>((ok) => this.shots.push(ok));
    }
    get screenshotPending() {
      return this.shots.length > 0;
    }
    render(t: number) {
      draws.push(t);
      for (const s of this.shots.splice(0)) s(`shot at ${t}`);
    }
  },
}));

beforeEach(() => {
  draws = [];
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  observers = stubIntersectionObserver();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('StageView', () => {
  it('draws only while near the viewport, and once for a screenshot asked for away from it', async () => {
    let handle: StageViewHandle | null = null;
    let t = 1000;
    const time = { getShowTimeUs: () => t, playing: true };
    const { unmount } = render(<StageView devices={[]} time={time} ref={(h) => void (handle = h)} />);
    expect(observers).toHaveLength(1);
    const [observer] = observers;
    const box = document.querySelector('[data-testid="stage-view"]')!;
    expect(observer!.targets).toEqual([box]);
    const near = (isIntersecting: boolean) => observer!.cb([{ isIntersecting, target: box }]);

    const steps: [string, () => void, boolean][] = [
      ['mounted, the observer has not answered yet', () => {}, true],
      ['scrolled away', () => near(false), false],
      ['back near the viewport', () => near(true), true],
      ['away again', () => near(false), false],
    ];
    const seen: [string, boolean][] = [];
    for (const [what, change] of steps) {
      await act(async () => change());
      const before = draws.length;
      await act(async () => vi.advanceTimersByTimeAsync(500));
      seen.push([what, draws.length > before]);
    }
    expect(seen).toEqual(steps.map(([what, , drew]) => [what, drew]));

    // Away from the viewport a screenshot still gets the next frame, at the show time of then, and
    // drawing stops again after it.
    t = 5000;
    let shot = '';
    await act(async () => void handle!.screenshot().then((u) => (shot = u)));
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(shot).toBe('shot at 5000');
    const after = draws.length;
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(draws.length).toBe(after);

    unmount();
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(draws.length).toBe(after);
    expect(observer!.disconnected).toBe(true);
  });
});
