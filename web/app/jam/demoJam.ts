// Jam mode of the demo back end: the jam commands answered by the page's jam engine over a bank
// built from the open show, with the status pushed every 66 ms while a jam runs.
import type { JamBank, JamStatus, ShowSummary } from '../binding/api.gen';
import { jamScenesFromRegions, markerRegions, type JamRegion } from '../authoring/timeline/jam';
import type { Project } from '../authoring/model/schema';
import { JamEngine, type Quantize } from './engine';

export interface DemoJamContext {
  /** Page clock in ms. */
  now(): number;
  timers: {
    setInterval(fn: () => void, ms: number): unknown;
    clearInterval(id: unknown): void;
  };
  random(): number;
  session(): ShowSummary | null;
  emit(event: string, payload: unknown): void;
}

const LANE_COLORS = ['#e5484d', '#0090ff', '#46a758', '#ffc53d', '#6e56cf'];
const QUANTIZE: readonly Quantize[] = ['none', 'beat', 'bar', '2bars', '4bars'];
const fail = (message: string): never => {
  throw new Error(message);
};

/** The jam bank of an open show: scenes from its markers, else from 8-bar sections; a lane per performer. */
export function bankOfShow(s: ShowSummary): JamBank {
  const bpm = s.meta.bpm && s.meta.bpm > 0 ? s.meta.bpm : 120;
  const bpb = s.meta.beatsPerBar && s.meta.beatsPerBar > 0 ? s.meta.beatsPerBar : 4;
  const markers = s.meta.markers.map((m, i) => ({
    id: `m${i}`,
    t: m.tMs,
    ...(m.endMs !== null ? { endT: m.endMs } : {}),
    label: m.label,
    color: m.color,
  }));
  // The show model's scene builder reads only the tempo, the markers and the duration.
  const project = {
    tempo: { bpm, beatsPerBar: bpb, offsetMs: s.meta.tempoOffsetMs ?? 0 },
    markers,
    durationMs: s.durationMs,
  } as unknown as Project;
  let regions: JamRegion[];
  if (markers.length > 0) regions = markerRegions(project);
  else {
    const len = (60000 / bpm) * bpb * 8;
    regions = [];
    for (let i = 0; i < 16 && i * len < s.durationMs; i++)
      regions.push({ start: i * len, end: Math.min(s.durationMs, (i + 1) * len), name: String(i + 1) });
  }
  let n = 0;
  const scenes = jamScenesFromRegions(project, regions, { newId: () => `m${n++}` }).map((sc) => ({
    id: sc.id,
    name: sc.name,
    color: sc.color,
    startMs: sc.startMs,
    endMs: sc.endMs,
    bars: sc.bars,
    follow: sc.follow,
    followAfter: sc.followAfter,
    lanes: [] as string[],
    energy: sc.energy ?? null,
  }));
  const performers: string[] = [];
  for (const slot of s.slots)
    if (slot.performer && !performers.includes(slot.performer)) performers.push(slot.performer);
  const lanes =
    performers.length > 1
      ? performers.map((p, i) => {
          const slots = s.slots.filter((x) => x.performer === p);
          return {
            id: `p${i}`,
            name: p,
            color: LANE_COLORS[i % LANE_COLORS.length]!,
            slots: slots.map((x) => x.slot),
            macs: slots.map((x) => x.mac).filter((m): m is string => m !== null),
          };
        })
      : [];
  return {
    source: markers.length > 0 ? 'markers' : 'sections',
    bpm,
    beatsPerBar: bpb,
    quantize: 'bar',
    dipMs: 0,
    resyncLoops: true,
    lanes,
    scenes,
  };
}

export function createDemoJam(ctx: DemoJamContext) {
  let engine: JamEngine | null = null;
  let bank: JamBank | null = null;
  let tempoSource: JamStatus['tempoSource'] = 'internal';
  let push: unknown = null;
  const us = () => Math.round(ctx.now() * 1000);
  const needBank = () => bankOfShow(ctx.session() ?? fail('no show is open'));
  const running = () => engine ?? fail('jam mode is not running');
  const quantize = (q: unknown) => (QUANTIZE.includes(q as Quantize) ? (q as Quantize) : bank!.quantize);
  const launched = (atUs: number) => ({ atUs, inMs: Math.max(0, Math.ceil((atUs - us()) / 1000)) });
  const status = () => (engine ? engine.status(us()) : null);
  const view = (): JamStatus | null =>
    engine && bank ? ({ running: true, bank, status: status(), tempoSource } as JamStatus) : null;

  function end() {
    if (push !== null) ctx.timers.clearInterval(push);
    push = null;
    engine = null;
    ctx.emit('lf://jam', null);
  }

  const commands: Record<string, (a: Record<string, unknown>) => unknown> = {
    jam_bank: () => needBank(),
    jam_get: () => view(),
    jam_start: () => {
      if (!engine) {
        bank = needBank();
        engine = new JamEngine(bank, us(), ctx.random);
        tempoSource = 'internal';
        push = ctx.timers.setInterval(() => ctx.emit('lf://jam', status()), 66);
      }
      return view();
    },
    jam_end: () => {
      end();
      return null;
    },
    jam_status: () => running().status(us()),
    jam_launch: (a) =>
      launched(running().launch((a.lane as string | null) ?? null, String(a.scene), quantize(a.quantize), us())),
    jam_stop: (a) => launched(running().stop((a.lane as string | null) ?? null, quantize(a.quantize), us())),
    jam_cancel: (a) => {
      running().cancel((a.lane as string | null) ?? null);
      return null;
    },
    jam_rejoin: (a) => {
      running().rejoin(String(a.lane), us());
      return null;
    },
    jam_tempo: (a) => {
      running().setBpm(Number(a.bpm), us());
      return null;
    },
    jam_tempo_source: (a) => {
      running();
      if (a.source === 'link') fail('Ableton Link sync is available in the Atelier desktop app');
      tempoSource = a.source === 'midi_clock' ? 'midi_clock' : 'internal';
      return null;
    },
    jam_tap: () => running().tap(us()),
    jam_nudge: (a) => {
      running().nudge(Number(a.ms));
      return null;
    },
    jam_downbeat: () => {
      running().downbeat(us());
      return null;
    },
    jam_master: (a) => {
      running().master = Math.round(Math.min(1, Math.max(0, Number(a.value))) * 65535);
      return null;
    },
    jam_dip: (a) => {
      running().dipMs = Math.max(0, Math.round(Number(a.ms)));
      return null;
    },
    jam_strobe: (a) => {
      running().strobeHold = a.on === true;
      return null;
    },
    jam_blackout: (a) => {
      running().blackoutHold = a.on === true;
      return null;
    },
    jam_midi: () => {
      running();
      return 0;
    },
  };

  return {
    running: () => engine !== null,
    /** Answers a jam command; `handled` false for any other name. */
    answer(cmd: string, args: Record<string, unknown>): { handled: boolean; value?: unknown } {
      const f = commands[cmd];
      return f ? { handled: true, value: f(args) } : { handled: false };
    },
    end,
  };
}
