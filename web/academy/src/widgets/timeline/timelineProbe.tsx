// The timeline view reachable from a browser check: a page that imports this module gets
// `window.__lfTimelineProbe`, which mounts a `TimelineView` full-window over a fixture, applies its
// clip, selection, loop and lane events to the fixture as an editor would, records every event, and
// times redraws. Never imported by a page of the handbook.
import { createRef } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import type { EditMode } from './interaction';
import { TimelineView, type TimelineViewHandle, type TimelineViewProps } from './TimelineView';
import type { LanePoint, TimelineClip, TimelineLane, TimelineLoop, TimelineTrack } from './types';

/** `edit`: two tracks; `lanes`: a pinned lane over eight tracks (more than fit); `bench`: 50 × 40 clips. */
export type ProbeFixture = 'edit' | 'lanes' | 'bench';

export interface TimelineProbe {
  mount(o: {
    fixture: ProbeFixture;
    editMode?: EditMode;
    width?: number;
    height?: number;
    /** Every clip gets a thumbnail (one of a few small canvases). */
    thumbnails?: boolean;
    /** The zoom to open at (from 60 s on); by default the fixture's own view. */
    pxPerMs?: number;
  }): void;
  /** Every event reported since the mount (or the last clear), with its arguments. */
  events(): { type: string; args: unknown[] }[];
  clear(): void;
  view(): { startMs: number; pxPerMs: number; width: number; scrollY: number } | null;
  clips(): { id: string; trackId: string; start: number; end: number }[];
  loop(): TimelineLoop | null;
  /** The pinned lane's points (the `lanes` fixture). */
  lane(): LanePoint[] | null;
  /** Milliseconds of each of n redraws, each finished (unless told not to) with a one-pixel read-back. */
  timeRedraws(n: number, readBack?: boolean): number[];
  unmount(): void;
}

declare global {
  interface Window {
    __lfTimelineProbe?: TimelineProbe;
  }
}

const TEMPO = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };
const COLOURS = ['#20e0ff', '#a24dff', '#ff4f7a', '#ffd02a', '#37d67a', '#ff8f2e'];

const c = (id: string, start: number, end: number, color = COLOURS[0]!) => ({ id, start, end, color, label: id });

function editFixture(): TimelineTrack[] {
  return [
    {
      id: 'A',
      name: 'Track A',
      color: '#ff4f7a',
      clips: [c('a1', 1000, 2000), c('a2', 2000, 3000), c('a3', 4000, 5000)],
    },
    { id: 'B', name: 'Track B', color: '#20e0ff', clips: [c('b1', 6000, 7000, COLOURS[1])] },
  ];
}

/** A pinned lane 80 px high (rows 54..134) over eight tracks of 48 px. */
function laneFixture(): { tracks: TimelineTrack[]; lane: TimelineLane } {
  const lane: TimelineLane = {
    id: 'm',
    name: 'Master',
    color: '#ffd02a',
    height: 80,
    points: [
      { t: 1000, v: 0.2, shape: 'linear' },
      { t: 3000, v: 0.8, shape: 'linear' },
      { t: 5000, v: 0.5, shape: 'linear' },
      { t: 7000, v: 0.9, shape: 'linear' },
    ],
  };
  const tracks = Array.from({ length: 8 }, (_, i) => ({
    id: `T${i}`,
    name: `Track ${i}`,
    color: COLOURS[i % COLOURS.length]!,
    clips: [c(`T${i}c`, 1000 + i * 1000, 2000 + i * 1000, COLOURS[(i + 1) % COLOURS.length])],
  }));
  return { tracks, lane };
}

let thumbImages: HTMLCanvasElement[] | null = null;
/** Six small pictures, drawn once. */
function thumbnailFor(clip: TimelineClip): HTMLCanvasElement {
  if (!thumbImages) {
    thumbImages = COLOURS.map((colour) => {
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 36;
      const g = canvas.getContext('2d')!;
      const grad = g.createLinearGradient(0, 0, 64, 36);
      grad.addColorStop(0, colour);
      grad.addColorStop(1, '#101114');
      g.fillStyle = grad;
      g.fillRect(0, 0, 64, 36);
      return canvas;
    });
  }
  const i = COLOURS.indexOf(clip.color);
  return thumbImages[i >= 0 ? i : 0]!;
}

/** 50 tracks of 40 clips each over 10 minutes. */
function benchFixture(): TimelineTrack[] {
  return Array.from({ length: 50 }, (_, t) => ({
    id: `t${t}`,
    name: `Track ${t + 1}`,
    color: COLOURS[t % COLOURS.length]!,
    height: 24,
    subtitle: 'Bench',
    clips: Array.from({ length: 40 }, (_, i) => {
      const start = i * 15000 + (t % 7) * 500;
      return {
        ...c(`t${t}c${i}`, start, start + 11000 + (i % 5) * 600, COLOURS[(t + i) % COLOURS.length]),
        fadeIn: 500,
        fadeOut: 800,
        label: `Clip ${t + 1}.${i + 1}`,
      };
    }),
  }));
}

let root: Root | null = null;
let log: { type: string; args: unknown[] }[] = [];
const handle = createRef<TimelineViewHandle>();
let state: {
  tracks: TimelineTrack[];
  selected: string[];
  loop: TimelineLoop;
  editMode: EditMode;
  lane: TimelineLane | null;
} | null = null;
let base: Omit<TimelineViewProps, 'tracks'> | null = null;

const record =
  (type: string, then?: (...args: never[]) => void) =>
  (...args: unknown[]) => {
    log.push({ type, args: JSON.parse(JSON.stringify(args)) as unknown[] });
    (then as ((...a: unknown[]) => void) | undefined)?.(...args);
  };

function render() {
  if (!root || !state || !base) return;
  const s = state;
  const props = base;
  flushSync(() =>
    root!.render(
      <TimelineView
        ref={handle}
        {...props}
        tracks={s.tracks}
        {...(s.lane ? { pinnedLanes: [s.lane] } : {})}
        selectedClipIds={s.selected}
        loop={s.loop}
        editMode={s.editMode}
        onSelectClips={record('selectClips', (ids: string[]) => {
          s.selected = ids;
          render();
        })}
        onLoopChange={record('loop', (loop: TimelineLoop) => {
          s.loop = loop;
          render();
        })}
        onClipsChange={record(
          'clipsChange',
          (changes: { id: string; trackId: string; start: number; end: number }[], kind: string) => {
            if (kind === 'duplicate') return;
            const all = s.tracks.flatMap((t) => t.clips);
            const byId = new Map(changes.map((ch) => [ch.id, ch]));
            s.tracks = s.tracks.map((t) => ({
              ...t,
              clips: all
                .map((cl) => {
                  const ch = byId.get(cl.id);
                  const trackId = ch ? ch.trackId : s.tracks.find((x) => x.clips.includes(cl))!.id;
                  return trackId === t.id ? (ch ? { ...cl, start: ch.start, end: ch.end } : cl) : null;
                })
                .filter((x): x is (typeof all)[number] => x !== null)
                .sort((a, b) => a.start - b.start),
            }));
            render();
          },
        )}
        onRollEdit={record('rollEdit')}
        onSlip={record('slip')}
        onSeek={record('seek')}
        onSelectTrack={record('selectTrack')}
        onViewChange={record('view')}
        onClipFadeChange={record('fade')}
        onLaneChange={(lane: TimelineLane, points: LanePoint[]) => {
          record('lane')(lane.id, points);
          if (s.lane && s.lane.id === lane.id) s.lane = { ...s.lane, points };
          render();
        }}
        onTrackChange={(track, edit) => record('trackChange')(track.id, edit)}
        onTrackReorder={(track, index) => record('trackReorder')(track.id, index)}
        onExternalDragOver={(track, ms) => {
          record('externalDragOver')(track.id, ms);
          return { durationMs: 1000, label: 'Dropped', color: '#ffd02a' };
        }}
        onExternalDrop={(track, start, event) =>
          record('externalDrop')(track.id, start, event.dataTransfer?.getData('text/plain') ?? null)
        }
      />,
    ),
  );
}

const probe: TimelineProbe = {
  mount({ fixture, editMode = 'normal', width = 1200, height = 320, thumbnails = false, pxPerMs }) {
    probe.unmount();
    log = [];
    const el = document.getElementById('timeline') ?? document.body.appendChild(document.createElement('div'));
    el.id = 'timeline';
    el.style.cssText = `position:fixed;left:0;top:0;width:${width}px`;
    const bench = fixture === 'bench';
    const lanes = fixture === 'lanes' ? laneFixture() : null;
    const tracks = bench ? benchFixture() : lanes ? lanes.tracks : editFixture();
    state = {
      tracks,
      selected: [],
      loop: { start: 8000, end: 10000, enabled: true },
      editMode,
      lane: lanes ? lanes.lane : null,
    };
    base = {
      durationMs: bench ? 600000 : 20000,
      tempo: TEMPO,
      headerWidth: 200,
      height,
      snap: 'beat',
      markers: bench ? [{ id: 'm1', t: 120000, label: 'Chorus', color: '#e6194b' }] : [],
      playheadMs: bench ? 90000 : 0,
      ...(pxPerMs !== undefined
        ? { initialView: { startMs: 60000, pxPerMs } }
        : bench
          ? {}
          : { initialView: { startMs: 0, pxPerMs: 0.1 } }),
      ...(thumbnails ? { getClipThumbnail: thumbnailFor } : {}),
    };
    root = createRoot(el);
    render();
  },
  events: () => log,
  clear() {
    log = [];
  },
  view: () => handle.current?.getView() ?? null,
  clips: () =>
    (state?.tracks ?? []).flatMap((t) => t.clips.map((x) => ({ id: x.id, trackId: t.id, start: x.start, end: x.end }))),
  loop: () => state?.loop ?? null,
  lane: () => state?.lane?.points ?? null,
  timeRedraws(n, readBack = true) {
    const canvas = document.querySelector<HTMLCanvasElement>('#timeline canvas');
    const ctx = canvas?.getContext('2d');
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      handle.current?.redraw();
      if (readBack) ctx?.getImageData(0, 0, 1, 1);
      out.push(performance.now() - t0);
    }
    return out;
  },
  unmount() {
    root?.unmount();
    root = null;
    state = null;
  },
};

window.__lfTimelineProbe = probe;
