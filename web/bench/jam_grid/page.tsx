// The jam screen with 16 scenes and six columns (All and five lanes) on seeded stores, running
// jam mode. `__bench.frame()` measures the page's own frame interval; `__bench.apply(n)` applies
// n statuses one by one, each rendered at once, and answers the time of each; `__bench.rewind(k)`
// goes back to status k, so that the same statuses can be applied again.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { JamBank, JamLaneStatus, JamState } from '../../app/binding/api.gen';
import JamScreen from '../../app/jam/JamScreen';
import { useJam } from '../../app/jam/jamStore';
import { useSession } from '../../app/session/sessionStore';
import '../../app/ui/theme.css';

const SCENES = 16;
const LANES = 5;
const COLORS = ['#e5484d', '#0090ff', '#46a758', '#ffc53d', '#6e56cf'];
const bank: JamBank = {
  source: 'markers',
  bpm: 128,
  beatsPerBar: 4,
  quantize: 'bar',
  dipMs: 0,
  resyncLoops: true,
  lanes: Array.from({ length: LANES }, (_, i) => ({
    id: `p${i}`,
    name: `Performer ${i + 1}`,
    color: COLORS[i]!,
    slots: [i],
    macs: [],
  })),
  scenes: Array.from({ length: SCENES }, (_, i) => ({
    id: `m${i}`,
    name: `Scene ${i + 1}`,
    color: COLORS[i % COLORS.length]!,
    startMs: i * 8000,
    endMs: (i + 1) * 8000,
    bars: 4,
    follow: i % 3 === 0 ? 'next' : 'none',
    followAfter: i % 3 === 0 ? 2 : 0,
    lanes: i % 5 === 4 ? ['p1', 'p2'] : [],
    energy: null,
  })),
};

/** Status number k: the beat moves on, the base and two lanes play scenes that change, one queues. */
function statusAt(k: number): JamState {
  const run = (lane: string | null, p: Partial<JamLaneStatus>): JamLaneStatus => ({
    lane,
    state: 'follow',
    scene: null,
    effectiveScene: null,
    progress: 0,
    loops: 0,
    next: null,
    ...p,
  });
  const beat = k * 0.14;
  const progress = (beat / 16) % 1;
  const base = `m${Math.floor(k / 20) % SCENES}`;
  return {
    nowUs: k * 66_000,
    bpm: 128,
    beatsPerBar: 4,
    beat,
    bar: Math.floor(beat / 4),
    beatInBar: Math.floor(beat) % 4,
    master: 65535,
    blackoutHold: false,
    strobeHold: false,
    dipMs: 0,
    taps: 0,
    base: run(null, {
      state: 'playing',
      scene: base,
      effectiveScene: base,
      progress,
      loops: Math.floor(beat / 16),
      next: { scene: `m${(Math.floor(k / 20) + 1) % SCENES}`, atUs: k * 66_000 + 900_000, inMs: 900, follow: false },
    }),
    lanes: Array.from({ length: LANES }, (_, i) =>
      i < 2
        ? run(`p${i}`, {
            state: 'playing',
            scene: `m${(k + i * 7) % SCENES}`,
            effectiveScene: `m${(k + i * 7) % SCENES}`,
            progress,
          })
        : run(`p${i}`, { effectiveScene: base }),
    ),
  };
}

const jamInterface = {
  invoke: async (cmd: string) =>
    cmd === 'jam_get' ? { running: true, bank, status: statusAt(0), tempoSource: 'internal' } : null,
  subscribe: () => () => undefined,
};
useSession.setState({
  ready: true,
  session: {
    entry: { id: 'e1', name: 'Bench' },
    showId: 'bench',
    name: 'Bench',
    durationMs: SCENES * 8000,
    meta: { markers: [], bpm: 128, beatsPerBar: 4, tempoOffsetMs: null },
    slots: [],
  } as never,
});
useJam.setState({ backend: jamInterface, bank, running: true, status: statusAt(0) });
createRoot(document.getElementById('root')!).render(<JamScreen params={{}} routeId="jam" />);

let k = 1;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
(window as unknown as { __bench: unknown }).__bench = {
  pads: () => document.querySelectorAll('.jam-pad').length,
  /** The median interval of `n` animation frames. */
  frame: (n: number) =>
    new Promise<number>((done) => {
      const gaps: number[] = [];
      let last = -1;
      const tick = (t: number) => {
        if (last >= 0) gaps.push(t - last);
        last = t;
        if (gaps.length < n) requestAnimationFrame(tick);
        else done(median(gaps));
      };
      requestAnimationFrame(tick);
    }),
  /** Makes status `from - 1` the current one, so that the next apply starts with status `from`. */
  rewind: (from: number) => {
    k = from;
    flushSync(() => useJam.setState({ status: statusAt(from - 1), statusAt: performance.now() }));
    void document.body.offsetHeight;
  },
  /**
   * Applies `n` statuses, each rendered before the next; answers each one's time in ms. With
   * `layout` each time also holds the style and layout work the change causes (read back through
   * the grid's height), as the frame that shows it must do.
   */
  apply: (n: number, layout = false) => {
    const times: number[] = [];
    const grid = document.querySelector<HTMLElement>('.jam-grid');
    for (let i = 0; i < n; i++) {
      const status = statusAt(k++);
      const t = performance.now();
      flushSync(() => useJam.setState({ status, statusAt: t }));
      if (layout) void grid?.offsetHeight;
      times.push(performance.now() - t);
    }
    return times;
  },
};
