// The widget framework: the demo clock, the demo player over a fake engine, the demo project,
// and the demo slot's error boundary and lazy mounting.
import { act, cleanup, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceCompileResult } from '../../app/authoring/compiler';
import { LangContext } from '../../academy/src/lang';
import { DemoClock } from '../../academy/src/widgets/DemoClock';
import { DemoPlayer, type DemoEngine, type DemoShowHandle } from '../../academy/src/widgets/DemoPlayer';
import { builtinProfile, demoProject } from '../../academy/src/widgets/demoProject';
import { DemoSlot } from '../../academy/src/widgets/DemoSlot';
import { clearRegistry, registerGroup } from '../../academy/src/widgets/registry';
import { WidgetCard } from '../../academy/src/widgets/WidgetCard';

describe('DemoClock', () => {
  it('looped at 20,000 ms reads 5,000 ms 25 s after start', () => {
    let now = 1000;
    const c = new DemoClock(0, true, 20000, () => now);
    now += 25000;
    expect(c.nowMs()).toBe(5000);
  });
  it('pauses, seeks and runs at its speed', () => {
    let now = 0;
    const c = new DemoClock(100, false, 0, () => now);
    now = 500;
    expect(c.nowMs()).toBe(100);
    c.setPlaying(true);
    now = 700;
    expect(c.getShowTimeUs()).toBe(300_000);
    c.speed = 2;
    c.seek(1000);
    now = 800;
    expect(c.nowMs()).toBe(1200);
    c.setPlaying(false);
    now = 5000;
    expect(c.nowMs()).toBe(1200);
  });
});

class FakeHandle implements DemoShowHandle {
  closed = false;
  renders: number[] = [];
  constructor(
    readonly pixelCount: number,
    private readonly value: number,
  ) {}
  render8(tUs: number, out = new Uint8Array(this.pixelCount * 3)): Uint8Array {
    this.renders.push(tUs);
    out.fill(this.value);
    return out;
  }
  close() {
    this.closed = true;
  }
}

function fakeEngine() {
  const opened: FakeHandle[] = [];
  const engine: DemoEngine = {
    openShow(bytes) {
      const h = new FakeHandle(bytes[0]!, 200);
      opened.push(h);
      return h;
    },
  };
  return { engine, opened };
}

/** A compile that reads the blob's pixel count and build id from the first layer's parameters. */
const fakeCompile = (project: ReturnType<typeof demoProject>, deviceId: string): DeviceCompileResult => {
  const clip = project.tracks[0]!.clips[0]!;
  const n = Number(clip.params.n ?? 4);
  const build = Number(clip.params.build ?? 1);
  const len = Number(clip.params.len ?? 16);
  const bytes = new Uint8Array(len);
  bytes[0] = n;
  return { deviceId, slot: 0, pixelCount: n, bytes, buildId: build, warnings: [], stats: {} as never, cached: false };
};

const proj = (params: Record<string, number>) => demoProject('lf.poi.apa102.20', [{ effect: 'solid', params }]);

describe('DemoPlayer', () => {
  it('reuses a handle while the build id and size stay, and reopens otherwise', async () => {
    const { engine, opened } = fakeEngine();
    const p = new DemoPlayer({ engine: async () => engine, compile: fakeCompile });
    await p.load(proj({ n: 4, build: 1 }));
    const first = p.show('dev');
    await p.load(proj({ n: 4, build: 1, other: 3 }));
    expect(p.show('dev')).toBe(first);
    expect(opened).toHaveLength(1);
    await p.load(proj({ n: 4, build: 2 }));
    expect(opened).toHaveLength(2);
    expect(opened[0]!.closed).toBe(true);
    await p.load(proj({ n: 4, build: 2, len: 20 }));
    expect(opened).toHaveLength(3);
    p.dispose();
    expect(opened.every((h) => h.closed)).toBe(true);
  });

  it('closes a device that leaves the project; a failed load keeps the shown devices', async () => {
    const { engine, opened } = fakeEngine();
    let fail = false;
    const p = new DemoPlayer({
      engine: async () => engine,
      compile: (pr, id) => {
        if (fail) throw new Error('bad blob');
        return fakeCompile(pr as ReturnType<typeof demoProject>, id);
      },
    });
    await p.load(proj({ n: 2 }));
    fail = true;
    await expect(p.load(proj({ n: 2, build: 9 }))).rejects.toThrow('bad blob');
    expect(p.show('dev')).toBe(opened[0]);
    fail = false;
    await p.load({ ...proj({ n: 2 }), devices: [] });
    expect(opened[0]!.closed).toBe(true);
    expect(p.show('dev')).toBeUndefined();
  });

  it.each([
    ['exact length', 6, [200, 200, 200, 200, 200, 200]],
    ['longer: zeros after the frame', 9, [200, 200, 200, 200, 200, 200, 0, 0, 0]],
    ['shorter: the frame start', 4, [200, 200, 200, 200]],
  ])('fills %s', async (_name, len, want) => {
    const { engine } = fakeEngine();
    const p = new DemoPlayer({ engine: async () => engine, compile: fakeCompile });
    await p.load(proj({ n: 2 }));
    const out = new Uint8Array(len).fill(7);
    p.getColors('dev', 12.6, out);
    expect([...out]).toEqual(want);
  });

  it.each([
    [0, 0],
    [0.5, 100],
    [1, 200],
  ])('gain %d gives %d', async (gain, v) => {
    const { engine, opened } = fakeEngine();
    const p = new DemoPlayer({ engine: async () => engine, compile: fakeCompile });
    await p.load(proj({ n: 2 }));
    p.gain = gain;
    const frames: number[][] = [];
    p.onFrame = (_id, b) => frames.push([...b]);
    const out = new Uint8Array(6);
    p.getColors('dev', -5, out);
    expect([...out]).toEqual(Array(6).fill(v));
    expect(frames).toEqual([Array(6).fill(v)]);
    expect(opened[0]!.renders).toEqual([0]);
  });

  it('a device without a handle gives zeros', () => {
    const p = new DemoPlayer({ engine: async () => fakeEngine().engine, compile: fakeCompile });
    const out = new Uint8Array(3).fill(9);
    p.getColors('nobody', 0, out);
    expect([...out]).toEqual([0, 0, 0]);
  });

  it('with the real compiler, the same project compiles to the same blob and keeps its handle', async () => {
    const { engine, opened } = fakeEngine();
    engine.openShow = (bytes) => {
      const h = new FakeHandle(20, 1);
      void bytes;
      opened.push(h);
      return h;
    };
    const p = new DemoPlayer({ engine: async () => engine });
    await p.load(demoProject('lf.poi.apa102.20', [{ effect: 'solid', params: { color: '#ff0000' } }]));
    await p.load(demoProject('lf.poi.apa102.20', [{ effect: 'solid', params: { color: '#ff0000' } }]));
    expect(opened).toHaveLength(1);
    await p.load(demoProject('lf.poi.apa102.20', [{ effect: 'solid', params: { color: '#00ff00' } }]));
    expect(opened).toHaveLength(2);
  });
});

describe('demoProject', () => {
  it('embeds a profile of its own but not a built-in one', () => {
    const builtin = builtinProfile('lf.fan.7rib');
    expect(demoProject(builtin, []).profiles ?? []).toEqual([]);
    expect(demoProject('lf.fan.7rib', []).profiles ?? []).toEqual([]);
    const own = { ...builtin, id: 'my.fan', name: 'My fan' };
    const p = demoProject(
      own,
      [{ effect: 'chase' }, { effect: 'solid', blend: 'add', start: 100, fadeIn: 50 }],
      30000,
      90,
    );
    expect(p.profiles).toEqual([own]);
    expect(p.name).toBe('Academy demo');
    expect(p.durationMs).toBe(30000);
    expect(p.tempo).toEqual({ bpm: 90, offsetMs: 0, beatsPerBar: 4 });
    expect(p.devices.map((d) => [d.id, d.name, d.profileId])).toEqual([['dev', 'My fan', 'my.fan']]);
    expect(
      p.tracks.map((t) => [
        t.id,
        t.name,
        t.blend,
        t.clips[0]!.id,
        t.clips[0]!.start,
        t.clips[0]!.end,
        t.clips[0]!.fadeIn,
      ]),
    ).toEqual([
      ['t0', 'Layer 1', 'normal', 'c0', 0, 30000, 0],
      ['t1', 'Layer 2', 'add', 'c1', 100, 30000, 50],
    ]);
  });
  it('fails for a missing built-in profile and for no profile', () => {
    expect(() => demoProject('lf.nothing', [])).toThrow('missing built-in profile lf.nothing');
    expect(() => demoProject(undefined, [])).toThrow('unknown profile');
  });
});

describe('demo slot', () => {
  let observed: Element[];
  let callbacks: ((entries: { isIntersecting: boolean; target: Element }[]) => void)[];
  beforeEach(() => {
    clearRegistry();
    observed = [];
    callbacks = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(
          cb: (entries: { isIntersecting: boolean; target: Element }[]) => void,
          opts: { rootMargin: string },
        ) {
          expect(opts.rootMargin).toBe('400px 0px 400px 0px');
          callbacks.push(cb);
        }
        observe(el: Element) {
          observed.push(el);
        }
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  const near = async (i: number) => {
    await act(async () => callbacks[i]!([{ isIntersecting: true, target: observed[i]! }]));
  };

  it('a throwing widget shows the error card and logs it; the others keep working', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    registerGroup('test', ['Boom', 'Fine'], async () => ({
      Boom: () => {
        throw new Error('no engine');
      },
      Fine: () => <WidgetCard title="Fine widget">ok</WidgetCard>,
    }));
    render(
      <LangContext.Provider value="en">
        <DemoSlot name="Boom" props={{}} />
        <DemoSlot name="Fine" props={{}} />
      </LangContext.Provider>,
    );
    expect(document.querySelectorAll('.demo-slot')[0]!.getAttribute('style')).toContain('260px');
    await near(0);
    await near(1);
    expect((await screen.findByRole('alert')).textContent).toBe('The demo could not start: no engine');
    expect(screen.getByRole('region', { name: 'Fine widget' }).textContent).toContain('Interactive demo');
    expect(log.mock.calls.some((c) => c[0] === '[academy demo]')).toBe(true);
  });

  it('a page of 8 widgets loads only the groups of those near the viewport', async () => {
    const loads: number[] = [];
    for (let i = 0; i < 8; i++)
      registerGroup(`g${i}`, [`W${i}`], async () => {
        loads.push(i);
        return { [`W${i}`]: () => <p>widget {i}</p> };
      });
    render(
      <LangContext.Provider value="cs">
        {Array.from({ length: 8 }, (_, i) => (
          <DemoSlot key={i} name={`W${i}`} props={{}} />
        ))}
      </LangContext.Provider>,
    );
    expect(observed).toHaveLength(8);
    await near(0);
    await near(1);
    expect(await screen.findByText('widget 1')).toBeTruthy();
    expect(loads.sort()).toEqual([0, 1]);
    expect(screen.queryByText('widget 2')).toBeNull();
  });

  it('shows the loading card in Czech while the module loads', async () => {
    let release: (m: Record<string, () => ReactElement>) => void = () => {};
    registerGroup('slow', ['Slow'], () => new Promise((r) => (release = r)));
    render(
      <LangContext.Provider value="cs">
        <DemoSlot name="Slow" props={{}} />
      </LangContext.Provider>,
    );
    await near(0);
    expect(screen.getByRole('status').textContent).toContain('Načítám ukázku…');
    await act(async () => release({ Slow: () => <p>done</p> }));
    expect(screen.getByText('done')).toBeTruthy();
  });
});
