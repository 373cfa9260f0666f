// The timeline view's touch, scroll-bar, lane-marquee and drop arithmetic as tables, the thumbnail
// placement, and the component's track headers (rename, reorder, resize grip, buttons), drops,
// thumbnails and corner driven by events on its canvas.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { thumbnailRect } from '../../academy/src/widgets/timeline/draw';
import { scrollThumbAt } from '../../academy/src/widgets/timeline/hit';
import {
  dragGesture,
  externalDropAt,
  pressGesture,
  type EditScene,
  type PointerIn,
} from '../../academy/src/widgets/timeline/interaction';
import {
  hScrollThumb,
  layoutRows,
  MAX_PX_PER_MS,
  MIN_PX_PER_MS,
  pinchView,
  timeToX,
  vScrollThumb,
  zoomAround,
} from '../../academy/src/widgets/timeline/layout';
import { TimelineView, type TimelineViewHandle } from '../../academy/src/widgets/timeline/TimelineView';
import type { TimelineLane, TimelineTrack } from '../../academy/src/widgets/timeline/types';
import { inLang, stubCanvas } from './widgetHarness';

const TEMPO = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };
const VIEW = { startMs: 0, pxPerMs: 0.1, width: 1000 };

const track = (id: string, extra: Partial<TimelineTrack> = {}): TimelineTrack => ({
  id,
  name: `Track ${id}`,
  color: '#ff4f7a',
  clips: [],
  ...extra,
});

function scene(tracks: TimelineTrack[], pinned: TimelineLane[] = []): EditScene {
  return {
    view: VIEW,
    layout: layoutRows({ tracks, waveformHeight: 0, pinnedLanes: pinned }),
    scrollY: 0,
    tracks,
    tempo: TEMPO,
    snap: 'beat',
    editMode: 'normal',
    durationMs: 20000,
    playheadMs: 0,
    selectedClipIds: [],
    selectedKeyIds: [],
  };
}

describe('pinch zoom', () => {
  const at = (x: number, y = 100) => ({ x, y });

  it.each([
    { what: 'spreading to twice the distance', to: [at(400), at(600)], pxPerMs: 0.2, startMs: 2500 },
    // 0.05 px/ms puts 5 s under x 500 at −5 s; the start is kept 2 % of the span before 0.
    { what: 'pinching to half the distance', to: [at(475), at(525)], pxPerMs: 0.05, startMs: -400 },
    { what: 'moving both touches (a pan)', to: [at(350), at(450)], pxPerMs: 0.1, startMs: 1000 },
    {
      what: 'spreading diagonally',
      to: [at(450, 100 - 40), at(550, 100 + 40)],
      pxPerMs: (0.1 * Math.hypot(100, 80)) / 100,
    },
  ])('$what keeps the time under the first midpoint under the midpoint', ({ to, pxPerMs, startMs }) => {
    const v = pinchView(VIEW, [at(450), at(550)], to as [{ x: number; y: number }, { x: number; y: number }], 20000);
    expect(v.pxPerMs).toBeCloseTo(pxPerMs, 9);
    if (startMs !== undefined) expect(v.startMs).toBeCloseTo(startMs, 6);
    const mid = (to[0]!.x + to[1]!.x) / 2;
    if (v.startMs > -0.02 * (1000 / v.pxPerMs)) expect(v.startMs + mid / v.pxPerMs).toBeCloseTo(5000, 6);
  });

  it.each([
    { factor: 1000, limit: MAX_PX_PER_MS },
    { factor: 1 / 1000, limit: MIN_PX_PER_MS },
  ])('stops at the same zoom limit as Ctrl+wheel (×$factor)', ({ factor, limit }) => {
    const v = pinchView(VIEW, [at(499), at(501)], [at(500 - factor), at(500 + factor)], 20000);
    expect(v.pxPerMs).toBe(limit);
    expect(zoomAround(VIEW, factor, 500, 20000).pxPerMs).toBe(limit);
  });

  it('touches that start on one spot only pan', () => {
    expect(pinchView(VIEW, [at(500), at(500)], [at(300), at(700)], 20000).pxPerMs).toBe(0.1);
  });
});

describe('scroll bars', () => {
  it.each([
    // 10 s of 21 s (1.05 × 20 s) in view: a thumb of 476 px travels 524 px over 11 s.
    { startMs: 0, x: 0 },
    { startMs: 5500, x: 261.9 },
    { startMs: 11000, x: 523.81 },
    { startMs: -200, x: 0 },
  ])('the time thumb at $startMs ms sits at $x px', ({ startMs, x }) => {
    const t = hScrollThumb({ ...VIEW, startMs }, 20000)!;
    expect(t.w).toBeCloseTo(476.19, 2);
    expect(t.x).toBeCloseTo(x, 1);
    // Dragging the thumb across its travel scrolls across the hidden time.
    expect(t.msPerPx * (1000 - t.w)).toBeCloseTo(11000, 6);
  });

  it('the time thumb is at least 30 px wide and absent when everything is in view', () => {
    expect(hScrollThumb({ ...VIEW, pxPerMs: 0.0005 }, 20000)).toBeNull();
    expect(hScrollThumb({ ...VIEW, pxPerMs: 2 }, 600000)!.w).toBe(30);
  });

  it('the rows thumb: at least 24 px, its travel covering the hidden rows', () => {
    const layout = layoutRows({ tracks: Array.from({ length: 8 }, (_, i) => track(`t${i}`)), waveformHeight: 0 });
    // 384 px of rows under a 54 px band on a 320 px canvas: 266 px visible, 118 px hidden.
    const top = vScrollThumb(layout, 0, 320)!;
    expect([top.y, Math.round(top.h)]).toEqual([54, 184]);
    const end = vScrollThumb(layout, 118, 320)!;
    expect(end.y + end.h).toBeCloseTo(320, 6);
    expect(top.rowsPerPx * (266 - top.h)).toBeCloseTo(118, 6);
    expect(vScrollThumb(layout, 0, 600)).toBeNull();
    const long = layoutRows({ tracks: Array.from({ length: 200 }, (_, i) => track(`t${i}`)), waveformHeight: 0 });
    expect(vScrollThumb(long, 0, 320)!.h).toBe(24);
  });

  const bars = { headerWidth: 200, width: 1200, height: 320, h: { x: 100, w: 300 }, v: { y: 80, h: 60 } };
  it.each([
    { x: 1196, y: 100, hit: 'v' },
    { x: 1192, y: 100, hit: 'v' },
    { x: 1191, y: 100, hit: null },
    { x: 1196, y: 150, hit: null },
    { x: 450, y: 316, hit: 'h' },
    { x: 450, y: 312, hit: 'h' },
    { x: 450, y: 311, hit: null },
    // Beside the thumb the bar's track takes no press.
    { x: 250, y: 316, hit: null },
    { x: 650, y: 316, hit: null },
  ])('a press at ($x, $y) takes the thumb: $hit', ({ x, y, hit }) => {
    expect(scrollThumbAt(bars, x, y)).toBe(hit);
  });
});

describe('a marquee over lane points', () => {
  const lane = (points = [0, 2000, 4000]): TimelineLane => ({
    id: 'm',
    name: 'M',
    color: '#ffd02a',
    height: 108,
    points: points.map((t, i) => ({ t, v: i / 2, shape: 'linear' as const })),
  });
  // The pinned lane spans 54..162: values map to 58 (1) .. 158 (0). The curve runs from (0, 0) up
  // through (2 s, 0.5) to (4 s, 1); (1 s, 0.9) lies far above it.
  const vy = (v: number) => 58 + (1 - v) * 100;
  const x = (t: number) => timeToX(VIEW, t);
  const drag = (s: EditScene, a: PointerIn, b: PointerIn) => {
    const g = pressGesture(s, a);
    return { press: g.emits, release: dragGesture(s, g.gesture, b).emits };
  };

  it.each([
    { what: 'a drag over the middle point', to: { t: 4500, v: 0.3 }, indices: [1] },
    { what: 'a drag over the last point', to: { t: 4500, v: 1.05 }, indices: [2] },
    { what: 'a drag back over the first two', to: { t: -100, v: -0.05 }, indices: [0] },
  ])('$what selects the points inside', ({ to, indices }) => {
    const s = scene([], [lane()]);
    const r = drag(s, { x: x(1000), y: vy(0.9) }, { x: x(to.t), y: vy(to.v) });
    expect(r.press).toEqual([]);
    expect(r.release).toEqual([{ type: 'selectPoints', selection: { laneId: 'm', indices } }]);
  });

  it('Shift adds to the lane’s selection; a click without moving clears it', () => {
    const s = { ...scene([], [lane()]), selectedPoints: { laneId: 'm', indices: [2] } };
    const added = drag(s, { x: x(1000), y: vy(0.9), shift: true }, { x: x(2500), y: vy(0.3), shift: true });
    expect(added.release).toEqual([{ type: 'selectPoints', selection: { laneId: 'm', indices: [1, 2] } }]);
    const click = drag(s, { x: x(1000), y: vy(0.9) }, { x: x(1000), y: vy(0.9) });
    expect(click.release).toEqual([{ type: 'selectPoints', selection: null }]);
  });

  it.each([
    { what: 'with Ctrl', points: [0, 2000, 4000], mod: true },
    { what: 'on a lane without points', points: [], mod: false },
  ])('a press off the curve $what adds a point instead', ({ points, mod }) => {
    const s = scene([], [lane(points)]);
    const r = drag(s, { x: x(1000), y: vy(0.9), mod }, { x: x(1000), y: vy(0.9), mod });
    expect(r.release[0]).toMatchObject({ type: 'lane' });
    expect((r.release[0] as { points: unknown[] }).points).toHaveLength(points.length + 1);
  });
});

describe('drops from outside', () => {
  const tracks = [
    track('a'),
    track('b', { clips: [{ id: 'b1', start: 6000, end: 7000, color: '#fff', label: 'b1' }] }),
  ];
  // Rows: a at 54..102, b at 102..150.
  it.each([
    { what: 'snapped to the beat', t: 2960, y: 120, duration: undefined, mod: false, to: ['b', 3000] },
    { what: 'with Ctrl, not snapped', t: 2960, y: 120, duration: undefined, mod: true, to: ['b', 2960] },
    // The end (3500 ms) lands exactly on a beat and wins over the start's 3 px.
    { what: 'by its end when that fits better', t: 2470, y: 70, duration: 1030, mod: false, to: ['a', 2470] },
    { what: 'by its end onto a clip edge', t: 4930, y: 70, duration: 1000, mod: false, to: ['a', 5000] },
  ])('lands on the track under the pointer, $what', ({ t, y, duration, mod, to }) => {
    const r = externalDropAt(scene(tracks), { x: timeToX(VIEW, t), y, mod }, duration);
    expect([r?.track.id, r?.start]).toEqual(to);
  });

  it('never lands before 0', () => {
    const s = { ...scene(tracks), view: { ...VIEW, startMs: -400 } };
    expect(externalDropAt(s, { x: timeToX(s.view, -300), y: 70 })?.start).toBe(0);
  });

  it.each([
    { what: 'the ruler', x: 300, y: 20 },
    { what: 'the headers', x: -10, y: 70 },
    { what: 'below the rows', x: 300, y: 200 },
    { what: 'a lane', x: 300, y: 60, pinned: true },
  ])('lands nowhere over $what', ({ x, y, pinned }) => {
    const lanes = pinned ? [{ id: 'l', name: 'L', color: '#fff', points: [] }] : [];
    expect(externalDropAt(scene(tracks, lanes), { x, y })).toBeNull();
  });
});

describe('thumbnails', () => {
  it.each([
    {
      what: 'a wide clip',
      left: 100,
      right: 300,
      body: 30,
      img: [64, 36],
      rect: { x: 102, y: 21, w: 49.78, h: 28, sw: 64 },
    },
    {
      what: 'a clip narrower than the picture',
      left: 100,
      right: 150,
      body: 30,
      img: [64, 36],
      rect: { x: 102, y: 21, w: 46, h: 28, sw: 59.17 },
    },
    { what: 'a clip under 48 px', left: 100, right: 147, body: 30, img: [64, 36], rect: null },
    { what: 'a body under 12 px', left: 100, right: 300, body: 11, img: [64, 36], rect: null },
    { what: 'a picture without a size', left: 100, right: 300, body: 30, img: [0, 0], rect: null },
  ])('$what', ({ left, right, body, img, rect }) => {
    const r = thumbnailRect(left, right, 20, body, img[0]!, img[1]!);
    if (!rect) expect(r).toBeNull();
    else for (const k of ['x', 'y', 'w', 'h', 'sw'] as const) expect(r![k]).toBeCloseTo(rect[k], 1);
  });
});

describe('the view in the page', () => {
  beforeEach(() => stubCanvas());
  afterEach(cleanup);

  // The test DOM has no layout: the canvas is 800 px wide at the page's origin, headers 220 px,
  // rows of 48 px from y 54: A 54..102, B 102..150, C 150..198.
  const three = () => [
    track('A'),
    track('B'),
    track('C', { lanes: [{ id: 'l', name: 'L', color: '#fff', points: [] }] }),
  ];
  const mount = (props: Partial<React.ComponentProps<typeof TimelineView>> = {}) => {
    const onTrackChange = vi.fn();
    const onTrackReorder = vi.fn();
    const onSelectTrack = vi.fn();
    const handle = createRef<TimelineViewHandle>();
    const r = inLang(
      'en',
      <TimelineView
        ref={handle}
        tracks={three()}
        durationMs={20000}
        initialView={{ startMs: 0, pxPerMs: 0.1 }}
        onTrackChange={onTrackChange}
        onTrackReorder={onTrackReorder}
        onSelectTrack={onSelectTrack}
        {...props}
      />,
    );
    return { ...r, canvas: r.container.querySelector('canvas')!, onTrackChange, onTrackReorder, onSelectTrack, handle };
  };
  const press = (c: HTMLElement, x: number, y: number, to?: [number, number]) => {
    fireEvent.pointerDown(c, { clientX: x, clientY: y, button: 0, pointerId: 1 });
    if (to) {
      fireEvent.pointerMove(c, { clientX: (x + to[0]) / 2, clientY: (y + to[1]) / 2, button: 0, pointerId: 1 });
      fireEvent.pointerMove(c, { clientX: to[0], clientY: to[1], button: 0, pointerId: 1 });
    }
    const [ux, uy] = to ?? [x, y];
    fireEvent.pointerUp(c, { clientX: ux, clientY: uy, button: 0, pointerId: 1 });
  };

  it.each([
    // Buttons from the right edge (220): lock at 196, then automation (tracks with lanes), solo, mute.
    { what: 'mute', track: 'A', x: 168, edit: { muted: true } },
    { what: 'solo', track: 'A', x: 186, edit: { solo: true } },
    { what: 'lock', track: 'B', x: 204, edit: { locked: true } },
    { what: 'automation', track: 'C', x: 186, edit: { showLanes: true } },
    { what: 'solo beside automation', track: 'C', x: 168, edit: { solo: true } },
    { what: 'collapse', track: 'B', x: 14, edit: { collapsed: true } },
  ])('the $what button reports its flag flipped', ({ track: id, x, edit }) => {
    const m = mount();
    const top = 54 + 48 * ['A', 'B', 'C'].indexOf(id);
    press(m.canvas, x, top + 12);
    expect(m.onTrackChange).toHaveBeenCalledTimes(1);
    expect(m.onTrackChange.mock.calls[0]![0].id).toBe(id);
    expect(m.onTrackChange.mock.calls[0]![1]).toEqual(edit);
    expect(m.onSelectTrack).not.toHaveBeenCalled();
  });

  it('a set flag is reported cleared', () => {
    const m = mount({ tracks: [track('A', { muted: true, solo: true })] });
    press(m.canvas, 168, 66);
    press(m.canvas, 186, 66);
    expect(m.onTrackChange.mock.calls.map((c) => c[1])).toEqual([{ muted: false }, { solo: false }]);
  });

  it.each([
    { what: 'down by 30 px', dy: 30, height: 78 },
    { what: 'up to the minimum', dy: -100, height: 28 },
    { what: 'down to the maximum', dy: 500, height: 240 },
  ])('the resize grip on the bottom edge, dragged $what, reports the height', ({ dy, height }) => {
    const m = mount();
    press(m.canvas, 100, 100, [100, 100 + dy]);
    expect(m.onTrackChange.mock.calls).toEqual([[expect.objectContaining({ id: 'A' }), { height }]]);
    expect(m.onTrackReorder).not.toHaveBeenCalled();
  });

  it('a grip released where it was pressed, and a collapsed track, report no height', () => {
    const m = mount({ tracks: [track('A', { collapsed: true }), track('B')] });
    press(m.canvas, 100, 74, [100, 74]);
    // The collapsed row (54..76) has no grip: its bottom edge drags the header instead.
    press(m.canvas, 100, 74, [100, 104]);
    expect(m.onTrackChange).not.toHaveBeenCalled();
  });

  it.each([
    { what: 'A below C', from: 70, to: 185, call: ['A', 2] },
    { what: 'A below B', from: 70, to: 140, call: ['A', 1] },
    { what: 'C to the top', from: 165, to: 60, call: ['C', 0] },
    { what: 'B over the upper half of C', from: 115, to: 160, call: null },
    { what: 'A by 5 px', from: 70, to: 75, call: null },
  ])('a header dragged: $what', ({ from, to, call }) => {
    const m = mount();
    press(m.canvas, 120, from, [120, to]);
    expect(m.onTrackReorder.mock.calls.map((c) => [c[0].id, c[1]])).toEqual(call ? [call] : []);
    expect(m.onSelectTrack).toHaveBeenCalledTimes(1);
  });

  it.each([
    { what: 'Enter commits a changed name', keys: 'Lights', key: 'Enter', name: 'Lights' },
    { what: 'Enter commits it trimmed', keys: '  Lights ', key: 'Enter', name: 'Lights' },
    { what: 'Enter keeps an empty name', keys: '   ', key: 'Enter', name: null },
    { what: 'Enter keeps an unchanged name', keys: 'Track B', key: 'Enter', name: null },
    { what: 'Escape cancels', keys: 'Lights', key: 'Escape', name: null },
  ])('renaming by double-click on the name: $what', ({ keys, key, name }) => {
    const m = mount();
    fireEvent.doubleClick(m.canvas, { clientX: 60, clientY: 110 });
    const input = screen.getByRole('textbox', { name: 'Track name' }) as HTMLInputElement;
    expect(input.value).toBe('Track B');
    fireEvent.change(input, { target: { value: keys } });
    fireEvent.keyDown(input, { key });
    expect(m.onTrackChange.mock.calls).toEqual(name ? [[expect.objectContaining({ id: 'B' }), { name }]] : []);
    expect(screen.queryByRole('textbox', { name: 'Track name' })).toBeNull();
  });

  it('a double-click on a header below its name row starts no rename', () => {
    const m = mount();
    fireEvent.doubleClick(m.canvas, { clientX: 60, clientY: 140 });
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('a drop from outside reports the track and the snapped start, with the drag-over preview’s length', () => {
    const onExternalDragOver = vi.fn(() => ({ durationMs: 1030, label: 'New', color: '#ffd02a' }));
    const onExternalDrop = vi.fn();
    const m = mount({ tempo: TEMPO, onExternalDragOver, onExternalDrop });
    // 2470 ms on track B: the start is 3 px off a beat, the end (3500 ms) right on one.
    const at = { clientX: 220 + 247, clientY: 120 };
    // Mouse events of the drag kinds (the test DOM's drag events carry no position).
    const dnd = (type: string, o: { clientX: number; clientY: number }) =>
      fireEvent(m.canvas, new MouseEvent(type, { bubbles: true, cancelable: true, ...o }));
    const over = dnd('dragover', at);
    expect(over).toBe(false);
    expect(onExternalDragOver).toHaveBeenCalledWith(expect.objectContaining({ id: 'B' }), 2500, expect.anything());
    dnd('drop', at);
    expect(onExternalDrop).toHaveBeenCalledTimes(1);
    const [t, start] = onExternalDrop.mock.calls[0]! as unknown as [TimelineTrack, number];
    expect([t.id, start]).toEqual(['B', 2470]);
    // Over the ruler nothing can be dropped.
    expect(dnd('dragover', { clientX: 400, clientY: 20 })).toBe(true);
  });

  it('thumbnails are asked once per clip in view, and the corner shows the page’s own content', () => {
    const clips = [
      { id: 'near', start: 1000, end: 3000, color: '#20e0ff', label: 'near' },
      { id: 'far', start: 15000, end: 17000, color: '#20e0ff', label: 'far' },
    ];
    const getClipThumbnail = vi.fn(() => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 36;
      return c;
    });
    const m = mount({
      tracks: [track('A', { clips })],
      getClipThumbnail,
      renderCorner: () => <button type="button">Fit</button>,
    });
    act(() => {
      m.handle.current!.redraw();
      m.handle.current!.redraw();
    });
    expect(getClipThumbnail.mock.calls.map((c) => (c as unknown as [{ id: string }])[0].id)).toEqual(['near']);
    expect(screen.getByRole('button', { name: 'Fit' })).toBeTruthy();
  });
});
