// The timeline view's arithmetic without a canvas: rows and the time window, the beat and time
// grids at zoom boundaries, the time texts, what a point hits where several things overlap, which
// snap target wins, the Bézier timing solver and the sampling of lane curves.
import { describe, expect, it } from 'vitest';
import { bezierEase } from '../../app/authoring/timeline/curve';
import {
  DEFAULT_BEZIER,
  curveValueAt,
  laneValueAt,
  sampleCurve,
  sampleStepMs,
  solveBezier,
} from '../../academy/src/widgets/timeline/curves';
import {
  barBeatTick,
  barLabelEvery,
  beatGridLines,
  beatStep,
  formatGridTime,
  formatTime,
  timeGridLines,
  timeStep,
  timeSubdivisions,
} from '../../academy/src/widgets/timeline/grid';
import { edgeGrabPx, hitTest, type Hit, type HitScene } from '../../academy/src/widgets/timeline/hit';
import {
  clampStart,
  fitView,
  layoutRows,
  rowAt,
  scrollToTime,
  zoomAround,
  zoomToRange,
} from '../../academy/src/widgets/timeline/layout';
import { snapDelta, snapGridStepMs, snapTime, type SnapContext } from '../../academy/src/widgets/timeline/snap';
import type {
  LanePoint,
  TimelineLane,
  TimelineTempo,
  TimelineTrack,
  TimelineView,
} from '../../academy/src/widgets/timeline/types';

const TEMPO: TimelineTempo = { bpm: 120, offsetMs: 0, beatsPerBar: 4 }; // beat 500 ms, bar 2000 ms
const view = (pxPerMs: number, width = 1000, startMs = 0): TimelineView => ({ startMs, pxPerMs, width });
const track = (id: string, extra: Partial<TimelineTrack> = {}): TimelineTrack => ({
  id,
  name: id,
  color: '#888888',
  clips: [],
  ...extra,
});

describe('rows and the time window', () => {
  it('stacks pinned rows under the marker strip and folders, tracks and lanes below them', () => {
    const lane: TimelineLane = { id: 'l', name: 'L', color: '#fff', points: [], height: 40 };
    const tracks = [
      track('t1', { folderId: 'f', height: 10 }),
      track('t2', { folderId: 'f', showLanes: true, lanes: [lane] }),
      track('t3', { height: 300, collapsed: true, showLanes: true, lanes: [lane] }),
      track('t4'),
      track('t5', { height: 30 }),
    ];
    const shape = (collapsed: boolean) =>
      layoutRows({
        tracks,
        folders: [{ id: 'f', name: 'F', color: '#fff', collapsed }],
        hiddenTrackIds: ['t4'],
        pinnedLanes: [{ ...lane, id: 'p', height: 90 }],
      });
    const open = shape(false);
    expect(open.pinned.map((r) => [r.kind, r.top, r.height])).toEqual([
      ['waveform', 54, 56],
      ['lane', 110, 90],
    ]);
    expect(open.scrollTop).toBe(200);
    const rows = (l: ReturnType<typeof shape>) =>
      l.rows.map((r) => [r.kind === 'track' ? r.track.id : r.kind, r.top, r.height]);
    expect(rows(open)).toEqual([
      ['folder', 0, 22],
      ['t1', 22, 22],
      ['t2', 44, 48],
      ['lane', 92, 40],
      ['t3', 132, 22],
      ['t5', 154, 30],
    ]);
    expect(rows(shape(true))).toEqual([
      ['folder', 0, 28],
      ['t3', 28, 22],
      ['t5', 50, 30],
    ]);
    expect(layoutRows({ tracks: [], waveformHeight: 0 }).scrollTop).toBe(54);
  });

  it('finds the row under a point, with scrolled rows hidden under the pinned ones', () => {
    const layout = layoutRows({ tracks: [track('a'), track('b')], pinnedLanes: [], waveformHeight: 56 });
    const at = (y: number, scrollY: number) => {
      const r = rowAt(layout, y, scrollY);
      return r && (r.kind === 'track' ? [r.track.id, r.top] : [r.kind, r.top]);
    };
    expect(at(53, 0)).toBeNull();
    expect(at(60, 20)).toEqual(['waveform', 54]);
    expect(at(110, 20)).toEqual(['a', 90]);
    expect(at(138, 20)).toEqual(['b', 138]);
    expect(at(186, 20)).toBeNull();
  });

  it.each([
    // start asked, duration, start kept (span 10 s)
    [-500, 60000, -200],
    [70000, 60000, 55000],
    [12345, 60000, 12345],
    [3000, 4000, -200],
  ])('keeps the start %d within a %d ms show at %d', (startMs, duration, kept) => {
    expect(clampStart(view(0.1, 1000, startMs), duration)).toBeCloseTo(kept, 9);
  });

  it('fits, zooms around a point, zooms to a range and scrolls to a time', () => {
    expect(fitView(1000, 20000).pxPerMs).toBeCloseTo(0.0485, 12);
    expect(fitView(1000, 500).pxPerMs).toBeCloseTo(0.97, 12);
    expect(fitView(100, 1e9).pxPerMs).toBe(0.0005);
    expect(zoomAround(view(0.1), 2, 500, 60000)).toEqual(view(0.2, 1000, 2500));
    expect(zoomAround(view(1.5), 2, 0, 60000).pxPerMs).toBe(2);
    const range = zoomToRange(view(0.1), 2000, 1000, 60000);
    expect(range.pxPerMs).toBeCloseTo(0.9, 12);
    expect(range.startMs).toBeCloseTo(1000 - 50 / 0.9, 9);
    expect(zoomToRange(view(0.1), 1000, 1010, 60000)).toEqual(view(2, 1000, 975));
    expect(scrollToTime(view(0.1), 30000, 60000).startMs).toBe(25000);
    expect(scrollToTime(view(0.1), 5000, 60000, true).startMs).toBe(0);
    expect(scrollToTime(view(0.1), 12000, 60000, true).startMs).toBe(2500);
    expect(scrollToTime(view(0.1, 1000, 20000), 20100, 60000, true).startMs).toBe(19600);
  });
});

describe('beat grid', () => {
  it.each([
    // px per ms, min px, step in beats (beat = 500 ms)
    [0.16, 10, 1 / 8],
    [0.159, 10, 1 / 4],
    [0.04, 10, 1 / 2],
    [0.02, 10, 1],
    [0.0199, 10, 4],
    [0.0049, 10, 8],
    [0.002, 10, 16],
    [0.016, 8, 1],
    [0.0159, 8, 4],
    [0.012, 6, 1],
    [0.0119, 6, 4],
  ])('at %d px/ms and %d px the step is %d beats', (pxPerMs, minPx, step) => {
    expect(beatStep(pxPerMs, TEMPO, minPx)).toBe(step);
  });

  it.each([
    [0.022, 1],
    [0.0219, 2],
    [0.011, 2],
    [0.0109, 4],
    [0.0005, 64],
  ])('at %d px/ms a bar label comes every %d bars', (pxPerMs, every) => {
    expect(barLabelEvery(pxPerMs, TEMPO)).toBe(every);
  });

  it('labels bars, and beats once a bar is 180 px wide', () => {
    const lines = beatGridLines(view(0.09, 400), TEMPO);
    expect(lines).toHaveLength(36);
    expect(lines.slice(0, 5).map((l) => [l.t, l.level, l.label])).toEqual([
      [0, 'bar', '1'],
      [125, 'sub', undefined],
      [250, 'sub', undefined],
      [375, 'sub', undefined],
      [500, 'beat', '1.2'],
    ]);
    expect(lines.filter((l) => l.label).map((l) => l.label)).toEqual([
      '1',
      '1.2',
      '1.3',
      '1.4',
      '2',
      '2.2',
      '2.3',
      '2.4',
      '3',
    ]);
    const narrower = beatGridLines(view(0.0899, 400), TEMPO);
    expect(narrower.filter((l) => l.label).map((l) => l.label)).toEqual(['1', '2', '3']);
  });

  it('skips bar labels by powers of two, starts at 0 and stops at 4000 lines', () => {
    const coarse = beatGridLines(view(0.011, 300, -500), TEMPO); // 22 px bars: every 2nd bar labelled
    expect(coarse[0]!.t).toBe(0);
    expect(coarse.filter((l) => l.label).map((l) => l.label)).toEqual(['1', '3', '5', '7', '9', '11', '13']);
    const offset = beatGridLines(view(0.022, 100), { ...TEMPO, offsetMs: 250 });
    expect(offset.map((l) => [l.t, l.level, l.label])).toEqual([
      [250, 'bar', '1'],
      [750, 'beat', undefined],
      [1250, 'beat', undefined],
      [1750, 'beat', undefined],
      [2250, 'bar', '2'],
      [2750, 'beat', undefined],
      [3250, 'beat', undefined],
      [3750, 'beat', undefined],
      [4250, 'bar', '3'],
    ]);
    expect(beatGridLines(view(0.16, 1e6), TEMPO)).toHaveLength(4000);
  });
});

describe('time grid and texts', () => {
  it.each([
    [70, 1],
    [69.99, 2],
    [0.07, 1000],
    [0.0699, 2000],
    [0.0047, 15000],
    [0.0046, 30000],
    [0.0005, 300000],
    [0.0000194, 3600000],
  ])('at %d px/ms the step is %d ms', (pxPerMs, step) => {
    expect(timeStep(pxPerMs)).toBe(step);
  });

  it('uses 90 px for the ruler times', () => {
    expect(timeStep(0.09, 90)).toBe(1000);
    expect(timeStep(0.0899, 90)).toBe(2000);
  });

  it.each([
    [1, 5],
    [2, 4],
    [5, 5],
    [10, 5],
    [20, 4],
    [500, 5],
    [15000, 3],
    [30000, 3],
    [60000, 6],
    [120000, 2],
    [300000, 3],
    [3600000, 2],
  ])('a %d ms step has %d parts', (step, parts) => {
    expect(timeSubdivisions(step)).toBe(parts);
  });

  it.each([
    [1235, 5, '0:01.235'],
    [65000, 50, '1:05.00'],
    [61500, 500, '1:01.5'],
    [59000, 1000, '0:59'],
    [3600000, 600000, '60:00'],
    [999.96, 10, '0:01.00'],
  ])('labels %d ms at a %d ms step as %s', (t, step, text) => {
    expect(formatGridTime(t, step)).toBe(text);
  });

  it('lays labelled majors over their subdivisions', () => {
    const lines = timeGridLines(view(0.07, 300));
    expect(lines).toHaveLength(22);
    expect(lines.filter((l) => l.level === 'major').map((l) => [l.t, +l.x.toFixed(9), l.label])).toEqual([
      [0, 0, '0:00'],
      [1000, 70, '0:01'],
      [2000, 140, '0:02'],
      [3000, 210, '0:03'],
      [4000, 280, '0:04'],
    ]);
    expect(lines[1]).toMatchObject({ t: 200, level: 'minor' });
    expect(lines[1]!.x).toBeCloseTo(14, 9);
  });

  it.each([
    [0, undefined, '0:00.000'],
    [61234.4, undefined, '1:01.234'],
    [3599999.6, undefined, '1:00:00.000'],
    [3723004, undefined, '1:02:03.004'],
    [2000, TEMPO, '0:02.000  ·  2.1'],
    [2750, TEMPO, '0:02.750  ·  2.2'],
    [250, { ...TEMPO, offsetMs: 250 }, '0:00.250  ·  1.1'],
  ])('reads out %d ms as %s', (t, tempo, text) => {
    expect(formatTime(t, tempo)).toBe(text);
  });

  it.each([
    [2750, TEMPO, { bar: 2, beat: 2, tick: 50 }],
    [7999, TEMPO, { bar: 4, beat: 4, tick: 99 }],
    [0, { ...TEMPO, offsetMs: 250 }, { bar: 0, beat: 4, tick: 50 }],
    [1000, { bpm: 90, offsetMs: 0, beatsPerBar: 3 }, { bar: 1, beat: 2, tick: 50 }],
  ])('places %d ms at bar, beat and tick', (t, tempo, pos) => {
    expect(barBeatTick(t, tempo)).toEqual(pos);
  });
});

describe('hit testing', () => {
  const lane: TimelineLane = {
    id: 'L',
    name: 'Level',
    color: '#fff',
    height: 40,
    points: [
      { t: 0, v: 0, shape: 'linear' },
      { t: 2000, v: 1, shape: 'linear' },
      { t: 4000, v: 1, shape: 'hold' },
    ],
  };
  const a = track('A', {
    height: 48, // 54..102, middle 78
    clips: [
      { id: 'c3', start: 3000, end: 3200, color: '#f00', label: 'narrow' },
      { id: 'c2', start: 800, end: 2000, color: '#f00', label: 'later', fadeIn: 200 },
      { id: 'c1', start: 0, end: 1000, color: '#f00', label: 'earlier' },
    ],
    keys: [{ id: 'k1', t: 2500 }],
  });
  const b = track('B', {
    height: 22, // 102..124, middle 113
    clips: [{ id: 'c4', start: 2000, end: 3000, color: '#f00', label: 'under' }],
    keys: [{ id: 'k2', t: 2500 }],
    annotations: [
      { id: 'a2', t: 2500, tone: 'info', label: 'here' },
      { id: 'a3', t: 4000, endT: 5000, tone: 'warning', label: 'span' },
    ],
    showLanes: true,
    lanes: [lane], // 124..164: y = 128 + (1 - v) * 32
  });
  const scene: HitScene = {
    view: view(0.1),
    layout: layoutRows({ tracks: [a, b], waveformHeight: 0 }),
    scrollY: 0,
    loop: { start: 1000, end: 3000, enabled: true },
    markers: [
      { id: 'm1', t: 1000, label: 'one', color: '#fff' },
      { id: 'm2', t: 1100, endT: 2000, label: 'range', color: '#fff' },
    ],
  };
  const describeHit = (h: Hit): string => {
    switch (h.kind) {
      case 'loop':
        return `loop ${h.part}`;
      case 'marker':
        return `marker ${h.marker.id} ${h.part}`;
      case 'clip':
        return `clip ${h.clip.id} ${h.part}`;
      case 'key':
        return `key ${h.key.id}`;
      case 'annotation':
        return `annotation ${h.annotation.id}`;
      case 'track':
        return `track ${h.track.id}`;
      case 'lanePoint':
      case 'laneSegment':
        return `${h.kind} ${h.index}`;
      default:
        return h.kind;
    }
  };

  it.each([
    // loop bar: edges within 6 px, then the body
    [100, 5, 'loop start'],
    [106, 0, 'loop start'],
    [107, 11, 'loop body'],
    [300, 5, 'loop end'],
    [294, 5, 'loop end'],
    [50, 5, 'loop empty'],
    [12, 12, 'ruler'],
    [500, 35, 'ruler'],
    // marker strip: the nearest marker time, its flag, or a range end
    [104, 36, 'marker m1 t'],
    [94, 40, 'marker m1 t'],
    [93, 40, 'markerStrip'],
    [108, 40, 'marker m2 t'],
    [114, 40, 'marker m2 t'],
    [200, 53, 'marker m2 endT'],
    [205, 45, 'marker m2 endT'],
    [207, 45, 'markerStrip'],
    // clips: fade handles in the top band, then edges, then the later body
    [50, 80, 'clip c1 body'],
    [90, 80, 'clip c2 body'],
    [97, 80, 'clip c1 end'],
    [82, 80, 'clip c2 start'],
    [101, 80, 'clip c2 body'],
    [101, 60, 'clip c2 fadeIn'],
    [101, 64, 'clip c2 body'],
    [199, 60, 'clip c2 fadeOut'],
    [199, 80, 'clip c2 end'],
    [301, 60, 'clip c3 start'],
    [304, 80, 'clip c3 start'],
    [306, 80, 'clip c3 body'],
    [316, 80, 'clip c3 end'],
    [254, 86, 'key k1'],
    [254, 87, 'track A'],
    [257, 78, 'track A'],
    // a short row: the annotation band, the key and the clip overlap
    [250, 107, 'annotation a2'],
    [250, 113, 'annotation a2'],
    [250, 115, 'key k2'],
    [250, 122, 'clip c4 body'],
    [450, 105, 'annotation a3'],
    [507, 105, 'annotation a3'],
    [508, 105, 'track B'],
    // the lane: the nearest point (squared distance under 37), then the segment within 5 px
    [200, 128, 'lanePoint 1'],
    [205, 131, 'lanePoint 1'],
    [206, 129, 'laneSegment 1'],
    [100, 144, 'laneSegment 0'],
    [100, 149, 'laneSegment 0'],
    [100, 150, 'lane'],
    [450, 128, 'lane'],
    [100, 170, 'none'],
  ])('(%d, %d) hits %s', (x, y, expected) => {
    expect(describeHit(hitTest(scene, x, y))).toBe(expected);
  });

  it('splits a tiny loop between its edges and reports an empty bar without a loop', () => {
    const tiny = { ...scene, loop: { start: 1000, end: 1040, enabled: false } };
    expect(describeHit(hitTest(tiny, 102, 5))).toBe('loop start');
    expect(describeHit(hitTest(tiny, 103, 5))).toBe('loop end');
    expect(describeHit(hitTest({ ...scene, loop: undefined }, 200, 5))).toBe('loop empty');
  });

  it('hits waveform, pinned lanes and folders, with rows scrolled under the pinned ones', () => {
    const layout = layoutRows({
      tracks: [track('t1', { folderId: 'f', clips: [{ id: 'x', start: 0, end: 9000, color: '#fff', label: '' }] })],
      folders: [{ id: 'f', name: 'F', color: '#fff' }],
      pinnedLanes: [{ ...lane, id: 'P', height: 90 }],
    });
    const s: HitScene = { view: view(0.1), layout, scrollY: 10 };
    expect(describeHit(hitTest(s, 100, 60))).toBe('waveform');
    expect(describeHit(hitTest(s, 450, 195))).toBe('lane');
    expect(describeHit(hitTest(s, 100, 205))).toBe('folder');
    expect(describeHit(hitTest(s, 100, 215))).toBe('clip x body');
  });

  it.each([
    [4, 2],
    [8, 2],
    [16, 4],
    [24, 6],
    [400, 6],
  ])('a %d px clip has a %d px edge grab', (w, grab) => {
    expect(edgeGrabPx(w)).toBe(grab);
  });
});

describe('snapping', () => {
  const ctx = (extra: Partial<SnapContext>): SnapContext => ({ view: view(0.1), snap: 'beat', tempo: TEMPO, ...extra });
  const clipAt = (start: number, end = start + 400, id = 'c') =>
    track('t', { clips: [{ id, start, end, color: '#fff', label: '' }] });
  const marker = (t: number, endT?: number) => ({ id: 'm', t, endT, label: '', color: '#fff' });

  it.each([
    // 1 px = 10 ms; the beat grid has a line at 1000
    [
      'playhead beats a marker at the same distance',
      1000,
      ctx({ snap: 'marker', playheadMs: 1050, markers: [marker(1050)] }),
      'playhead',
      1050,
    ],
    [
      'marker beats a clip edge',
      1000,
      ctx({ snap: ['marker', 'clip'], markers: [marker(1050)], tracks: [clipAt(1050)] }),
      'marker',
      1050,
    ],
    [
      'clip edge beats the loop',
      1000,
      ctx({ snap: 'clip', tracks: [clipAt(1050)], loop: { start: 1050, end: 5000, enabled: true } }),
      'clip',
      1050,
    ],
    [
      'a nearer playhead beats a marker on the spot',
      1000.5,
      ctx({ playheadMs: 1000, markers: [marker(1001)] }),
      'playhead',
      1000,
    ],
    [
      'a marker on the spot beats a playhead 0.9 px off',
      1000,
      ctx({ playheadMs: 1009, markers: [marker(1000)] }),
      'marker',
      1000,
    ],
    [
      'a loop 2 px off beats the grid on the spot',
      1000,
      ctx({ loop: { start: 1020, end: 5000, enabled: false } }),
      'loop',
      1020,
    ],
    [
      'the grid on the spot beats a loop 3 px off',
      1000,
      ctx({ loop: { start: 1030, end: 5000, enabled: true } }),
      'grid',
      1000,
    ],
    ['a marker 2.8 px off beats the grid', 1000, ctx({ markers: [marker(1028)] }), 'marker', 1028],
    ['the grid beats a marker 3 px off', 1000, ctx({ markers: [marker(1030)] }), 'grid', 1000],
    ['a marker 8.1 px off does not count', 1000, ctx({ markers: [marker(1081)] }), 'grid', 1000],
    ['a marker 8 px off counts', 1000, ctx({ snap: 'marker', markers: [marker(1080)] }), 'marker', 1080],
    ['a range end counts', 2990, ctx({ snap: 'marker', markers: [marker(0, 3000)] }), 'marker', 3000],
    ['the beat grid', 1460, ctx({}), 'grid', 1500],
    ['the bar grid', 1960, ctx({ snap: 'bar' }), 'grid', 2000],
    ['clip snapping alone', 1030, ctx({ snap: 'clip', tracks: [clipAt(600, 1000)] }), 'clip', 1000],
    [
      'a list of targets',
      1030,
      ctx({ snap: ['marker', 'clip'], tracks: [clipAt(1000)], markers: [marker(1070)] }),
      'clip',
      1000,
    ],
    ['the playhead under marker snapping', 1030, ctx({ snap: 'marker', playheadMs: 1000 }), 'playhead', 1000],
  ] as const)('%s', (_name, t, c, kind, at) => {
    expect(snapTime(t, c)).toMatchObject({ kind, t: at });
  });

  it.each([
    ['snapping is off', 1000, ctx({ snap: 'off', playheadMs: 1000 })],
    ['bar grid too far', 1460, ctx({ snap: 'bar' })],
    ['marker snapping ignores clips and the grid', 1000, ctx({ snap: 'marker', tracks: [clipAt(1000)] })],
    ['a dragged clip is no target', 1000, ctx({ snap: 'clip', tracks: [clipAt(1000)], excludeClipIds: ['c'] })],
    ['clips beyond 10 s past the view are no targets', 20490, ctx({ snap: 'clip', tracks: [clipAt(20500)] })],
    ['beat snapping without a tempo', 1010, ctx({ tempo: undefined })],
  ] as const)('no target when %s', (_name, t, c) => {
    expect(snapTime(t, c)).toBeNull();
  });

  it('snaps nothing with Ctrl or Cmd held', () => {
    expect(snapTime(1000, ctx({ playheadMs: 1000 }), true)).toBeNull();
  });

  it.each([
    // px per ms, mode, step in ms
    [0.1, 'beat', 500],
    [0.4, 'beat', 125],
    [0.4, 'bar', 2000],
    [0.01, 'beat', 500],
    [0.01, 'bar', 8000],
  ] as const)('at %d px/ms the %s grid step is %d ms', (pxPerMs, mode, step) => {
    expect(snapGridStepMs(view(pxPerMs), TEMPO, mode)).toBe(step);
  });

  it('lands the best-matching edge of a drag on its target', () => {
    // edges 1515 and 1995 after the shift: the end is nearer to its beat line
    expect(snapDelta(515, [1000, 1480], ctx({}))).toMatchObject({ delta: 520, snap: { kind: 'grid', t: 2000 } });
    expect(snapDelta(515, [1000, 1480], ctx({ markers: [marker(1510)] }))).toMatchObject({
      delta: 510,
      snap: { kind: 'marker' },
    });
    expect(snapDelta(515, [1000, 1480], ctx({}), true)).toEqual({ delta: 515, snap: null });
  });
});

describe('curves', () => {
  const bx = (cp: { x1: number; x2: number }, s: number) =>
    3 * (1 - s) ** 2 * s * cp.x1 + 3 * (1 - s) * s * s * cp.x2 + s ** 3;

  it.each([
    // handles, x, Newton steps used, whether bisection took over
    [DEFAULT_BEZIER, 0.5, 0, false],
    [DEFAULT_BEZIER, 0.25, 2, false],
    [{ x1: 0.25, y1: 0.1, x2: 0.25, y2: 1 }, 0.3, 3, false],
    [{ x1: 0, y1: 0, x2: 1, y2: 1 }, 0.001, 7, false],
    // a flat middle (x1 = 1, x2 = 0) or end (x2 = 1) defeats Newton's method
    [{ x1: 1, y1: 0, x2: 0, y2: 1 }, 0.3, 8, true],
    [{ x1: 1, y1: 0, x2: 0, y2: 1 }, 0.5001, 8, true],
    [{ x1: 1, y1: 0, x2: 1, y2: 1 }, 0.999, 8, true],
  ])('solves %o at x = %d (%d Newton steps, bisection %s)', (cp, x, newton, bisected) => {
    const r = solveBezier(cp, x);
    expect(r.newtonSteps).toBe(newton);
    expect(r.bisectionSteps > 0).toBe(bisected);
    expect(r.bisectionSteps).toBeLessThanOrEqual(40);
    expect(Math.abs(bx(cp, r.s) - x)).toBeLessThan(1e-7);
    // y follows x's tolerance, so where the curve is steep in x it agrees less closely
    expect(r.y).toBeCloseTo(bezierEase(cp, x), 4);
  });

  it('gives the standard ease-in-out its known values and keeps the ends', () => {
    expect(solveBezier(DEFAULT_BEZIER, 0.25).y).toBeCloseTo(0.129162, 6);
    expect(solveBezier(DEFAULT_BEZIER, 0.75).y).toBeCloseTo(0.870838, 6);
    expect(solveBezier(DEFAULT_BEZIER, 0).y).toBe(0);
    expect(solveBezier(DEFAULT_BEZIER, 1).y).toBe(1);
    expect(solveBezier(DEFAULT_BEZIER, -3).y).toBe(0);
  });

  const points: LanePoint[] = [
    { t: 1000, v: 0, shape: 'smooth' },
    { t: 2000, v: 1, shape: 'easeIn' },
    { t: 3000, v: 0, shape: 'easeOut' },
    { t: 4000, v: 1, shape: 'hold' },
    { t: 5000, v: 0.2, shape: 'bezier' },
    { t: 6000, v: 1.2, shape: 'linear', cp: { x1: 1, y1: 0, x2: 0, y2: 1 } },
    { t: 7000, v: 0.2, shape: 'linear' },
  ];
  it.each([
    [0, 0],
    [1000, 0],
    [1250, 0.15625],
    [2500, 0.75],
    [3500, 0.75],
    [4999, 1],
    [5000, 0.2],
    [5250, 0.2 + solveBezier(DEFAULT_BEZIER, 0.25).y],
    [6300, 1.2 - solveBezier({ x1: 1, y1: 0, x2: 0, y2: 1 }, 0.3).y],
    [6500, 0.7],
    [9000, 0.2],
  ])('the curve at %d ms is %d', (t, v) => {
    expect(curveValueAt(points, t, 0.5)).toBeCloseTo(v, 9);
  });

  it('falls back to the default value, else the minimum, without points', () => {
    expect(laneValueAt({ id: 'l', name: '', color: '', points: [], defaultValue: 0.7 }, 10)).toBe(0.7);
    expect(laneValueAt({ id: 'l', name: '', color: '', points: [], min: 0.1 }, 10)).toBe(0.1);
  });

  it.each([
    [0.1, 30],
    [1, 4],
    [2, 4],
    [0.5, 6],
  ])('samples every max(4 ms, 3 px) at %d px/ms: %d ms', (pxPerMs, step) => {
    expect(sampleStepMs(pxPerMs)).toBe(step);
  });

  it.each([
    // px per ms, samples: 1 + 33 (smooth) + 1 (linear) + 2 (hold corner) + 1
    [0.1, 38],
    [1, 254],
  ])('samples curved segments only: %d px/ms gives %d points', (pxPerMs, count) => {
    const curve: LanePoint[] = [
      { t: 0, v: 0, shape: 'smooth' },
      { t: 1000, v: 1, shape: 'linear' },
      { t: 2000, v: 0, shape: 'hold' },
      { t: 3000, v: 1, shape: 'linear' },
    ];
    const samples = sampleCurve(curve, pxPerMs);
    expect(samples).toHaveLength(count);
    expect(samples.slice(-3)).toEqual([
      { t: 2000, v: 0 },
      { t: 3000, v: 0 },
      { t: 3000, v: 1 },
    ]);
    expect(samples[1]).toEqual({ t: sampleStepMs(pxPerMs), v: curveValueAt(curve, sampleStepMs(pxPerMs), 0) });
  });

  it('samples only the segments that reach into the range', () => {
    const curve: LanePoint[] = [
      { t: 0, v: 0, shape: 'smooth' },
      { t: 1000, v: 1, shape: 'smooth' },
      { t: 2000, v: 0, shape: 'smooth' },
      { t: 3000, v: 1, shape: 'linear' },
    ];
    const samples = sampleCurve(curve, 0.1, 1200, 1800);
    expect(samples[0]).toEqual({ t: 1000, v: 1 });
    expect(samples[samples.length - 1]).toEqual({ t: 2000, v: 0 });
    expect(samples).toHaveLength(1 + 33 + 1);
  });
});
