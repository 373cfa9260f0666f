// The choreography of the choreography demo: the performers walk in from the wings onto a line,
// hold it with tricks, swap places along curved paths, one of them leaves and the others finish
// on an arc. Everything goes through the choreography commands, with ids from the caller's seeded
// generator, so the same project and ids give the same choreography.
import {
  addChoreoItemCommand,
  addFormationCommand,
  addFormationCueCommand,
  choreographyOf,
  enableChoreographyCommand,
  type ChoreoItemKind,
} from '../choreo/commands';
import type { StagePoint } from '../choreo/schema';
import { applyCommand, type Command } from '../commands/apply';
import type { Project } from '../model/schema';
import { getTemplate } from '../props/templates';
import { timeAtBeat } from '../timeline/tempo';
import { getTrick } from '../../explore/tricks/lookup';
import { compileTrick } from '../../explore/tricks/trick';

/** The first names the demo's performers get, in stage order from left to right. */
export const DEMO_NAMES = ['Ada', 'Bruno', 'Cleo', 'Dario', 'Elsa', 'Felix', 'Greta', 'Hugo'] as const;

/** The ease of every walk in the demo. */
export const DEMO_WALK_EASE = { bezier: [0.3, 0, 0.7, 1] as [number, number, number, number] };

const r2 = (x: number) => Math.round(x * 100) / 100 + 0;
const LINE_Z = -2.6;
const LINE_BACK = 0.4;
const ARC_RADIUS = 3.4;
/** The arc's centre lies downstage of the line, so that the arc's middle meets the line. */
const ARC_CENTRE: StagePoint = { x: 0, z: r2(LINE_Z + ARC_RADIUS) };
const WALK_SPEED = 1.05;
const WALK_DETOUR = 1.35;
const FADE_MS = 300;
const FIRST_TRICKS = ['poi.weave', 'poi.butterfly', 'staff.figure8'] as const;
const TRICK_PARAMS: Record<string, Record<string, number>> = {
  'poi.weave': { N: 3 },
  'poi.flower.antispin': { petals: 4 },
};

/** A demo name for the performer at a stage position; past the list, names repeat with a number. */
export function demoName(i: number): string {
  const base = DEMO_NAMES[i % DEMO_NAMES.length]!;
  return i < DEMO_NAMES.length ? base : `${base} ${Math.floor(i / DEMO_NAMES.length) + 1}`;
}

/** The line of n performers: x spaced by min(2.8, 8/n) m about the centre, every second one further back. */
export function demoLine(n: number): StagePoint[] {
  const spacing = Math.min(2.8, 8 / Math.max(1, n));
  return Array.from({ length: n }, (_, i) => ({ x: r2((i - (n - 1) / 2) * spacing), z: i % 2 === 1 ? -LINE_BACK : 0 }));
}

/** The wing a performer enters from: `US` for the middle of an odd count above two, else its side's wings in turn. */
export function demoWing(i: number, n: number): string {
  const mid = (n - 1) / 2;
  if (n > 2 && n % 2 === 1 && i === mid) return 'US';
  const side = i < mid ? 'SR' : 'SL';
  return `${side}${i % 2 === 0 ? 1 : 2}`;
}

/** Beats of a walk of a distance: max(6, ⌈d·1.35/1.05/beat seconds⌉). */
export function walkBeats(distance: number, bpm: number): number {
  const beatSeconds = 60 / bpm;
  const beats = (distance * WALK_DETOUR) / WALK_SPEED / beatSeconds;
  // A tiny allowance keeps an exact whole number of beats from rounding up on a float error.
  return Math.max(6, Math.ceil(beats - 1e-9));
}

/** The arc of n slots around its centre: spread min(1.1, 0.45·n) rad, each slot facing the centre. */
export function demoArc(n: number): { pos: StagePoint; yawDeg: number }[] {
  const spread = Math.min(1.1, 0.45 * n);
  return Array.from({ length: n }, (_, j) => {
    const a = n > 1 ? -spread / 2 + (spread * j) / (n - 1) : 0;
    const pos = { x: r2(ARC_RADIUS * Math.sin(a)), z: r2(-ARC_RADIUS * Math.cos(a)) };
    return { pos, yawDeg: r2((Math.atan2(-pos.x, -pos.z) * 180) / Math.PI) };
  });
}

/** The cycle of a trick with its parameters, in beats, from the trick catalogue. */
function cycleBeats(trickId: string, params: Record<string, number>): number {
  const def = getTrick(trickId);
  return def ? compileTrick(def, params).cycleBeats : 1;
}

/** The end of a clip from a start beat that ends by a beat after whole cycles (the whole span when no cycle fits). */
export function wholeCycleEnd(trickId: string, from: number, to: number): number {
  const cycle = cycleBeats(trickId, TRICK_PARAMS[trickId] ?? {});
  const k = Math.floor((to - from) / cycle + 1e-9);
  return k >= 1 ? from + k * cycle : to;
}

/** The prop type a performer holds: its first bound device's profile type. */
function propTypeOf(p: Project, performerId: string): string {
  const d = p.devices.find((x) => x.stage.performerId === performerId);
  if (!d) return 'custom';
  const embedded = p.profiles?.find((x) => x.id === d.profileId) as { type?: string } | undefined;
  return getTemplate(d.profileId)?.type ?? embedded?.type ?? 'custom';
}

const suits = (trickId: string, type: string) => getTrick(trickId)?.propTypes.includes(type) ?? false;

/**
 * The first trick of each performer: a staff always its figure eight, the others in turn from the
 * list, each trick once while unused suitable ones remain, a trick that suits the props first.
 */
export function demoFirstTricks(types: readonly string[]): string[] {
  const used = new Set<string>();
  let next = 0;
  return types.map((type) => {
    let pick: string;
    if (type === 'staff') pick = 'staff.figure8';
    else {
      const order = FIRST_TRICKS.map((_, k) => FIRST_TRICKS[(next + k) % FIRST_TRICKS.length]!);
      const fitting = order.filter((t) => suits(t, type));
      const pool = fitting.length ? fitting : order;
      pick = pool.find((t) => !used.has(t)) ?? pool[0]!;
      next = (FIRST_TRICKS.indexOf(pick as (typeof FIRST_TRICKS)[number]) + 1) % FIRST_TRICKS.length;
    }
    used.add(pick);
    return pick;
  });
}

/** Adds the demo's choreography to a project whose performers stand where the rig layout put them. */
export function addDemoChoreography(project: Project, ids: () => string): Project {
  let p = project;
  const run = (cmd: Command) => {
    p = applyCommand(p, cmd, { touch: false }).project;
  };
  const bpm = p.tempo.bpm;
  const at = (beat: number) => timeAtBeat(p.tempo, beat);

  // Rename and place the performers, sorted by stage x.
  const order = p.stage.performers
    .map((perf, i) => ({ perf, i }))
    .sort((a, b) => a.perf.position.x - b.perf.position.x || a.i - b.i)
    .map((x) => x.perf);
  const n = order.length;
  if (n === 0) return p;
  const line = demoLine(n);
  const renamed = new Map<string, string>();
  const performers = p.stage.performers.map((perf) => {
    const i = order.indexOf(perf);
    const slot = line[i]!;
    renamed.set(perf.name, demoName(i));
    return { ...perf, name: demoName(i), position: { x: slot.x, y: 0, z: r2(LINE_Z + slot.z) }, rotationDeg: 0 };
  });
  const devices = p.devices.map((d) =>
    d.performer !== undefined && renamed.has(d.performer) ? { ...d, performer: renamed.get(d.performer)! } : d,
  );
  p = { ...p, devices, stage: { ...p.stage, performers } };
  const actors = order.map((perf) => perf.id);

  run(enableChoreographyCommand());
  const wings = choreographyOf(p).stage.wings;
  const wingAt = (id: string) => wings.find((w) => w.id === id)!.pos;
  const add = (kind: ChoreoItemKind, actor: string, item: Record<string, unknown>) =>
    run(addChoreoItemCommand(kind, actor, { id: ids(), ...item }));

  // Formations and their cues.
  const lineId = ids();
  run(
    addFormationCommand({
      id: lineId,
      name: 'Line',
      slots: line.map((pos, i) => ({ id: `s${i + 1}`, pos, yawDeg: 0 })),
      generator: { kind: 'line', params: { count: n, spacing: r2(Math.min(2.8, 8 / n)), stagger: LINE_BACK } },
    }),
  );
  const lineOrigin = { x: 0, z: LINE_Z };
  const transform = (origin: StagePoint) => ({ origin, rotationDeg: 0, scale: 1 });
  const assign = (who: string[], slotOf: (i: number) => string) => ({
    mode: 'manual',
    resolved: Object.fromEntries(who.map((a, i) => [a, slotOf(i)])),
  });
  run(
    addFormationCueCommand({
      id: ids(),
      formationId: lineId,
      label: 'Line',
      start: at(16),
      end: at(38),
      transform: transform(lineOrigin),
      participants: 'present',
      assignment: assign(actors, (i) => `s${i + 1}`),
      transition: { duration: { beats: 2 }, ease: 'smooth', pathing: 'straight' },
    }),
  );
  run(
    addFormationCueCommand({
      id: ids(),
      formationId: lineId,
      label: 'Swap',
      start: at(54),
      end: at(64),
      transform: transform(lineOrigin),
      participants: 'present',
      assignment: assign(actors, (i) => `s${n - i}`),
      transition: { duration: { beats: 16 }, ease: DEMO_WALK_EASE, pathing: 'curved', bend: 0.5 },
    }),
  );
  const stayers = actors.slice(0, -1);
  // The arc keeps the stage order the swap left, so nobody crosses on the way to it.
  const arcOrder = [...stayers].reverse();
  if (stayers.length) {
    const arcId = ids();
    const arc = demoArc(stayers.length);
    run(
      addFormationCommand({
        id: arcId,
        name: 'Arc',
        slots: arc.map((s, j) => ({ id: `a${j + 1}`, ...s })),
        generator: {
          kind: 'arc',
          params: { count: stayers.length, radius: ARC_RADIUS, spread: Math.min(1.1, 0.45 * stayers.length) },
        },
      }),
    );
    run(
      addFormationCueCommand({
        id: ids(),
        formationId: arcId,
        label: 'Arc',
        start: at(72),
        end: at(80),
        transform: transform(ARC_CENTRE),
        participants: stayers,
        assignment: assign(arcOrder, (j) => `a${j + 1}`),
        transition: { duration: { beats: 6 }, ease: DEMO_WALK_EASE, pathing: 'straight' },
      }),
    );
  }

  // Entrances, the one exit and travel facing.
  const leaver = actors[n - 1]!;
  const home = (i: number): StagePoint => ({ x: line[i]!.x, z: r2(LINE_Z + line[i]!.z) });
  const swapSlot = (i: number): StagePoint => ({ x: line[n - 1 - i]!.x, z: r2(LINE_Z + line[n - 1 - i]!.z) });
  const dist = (a: StagePoint, b: StagePoint) => Math.hypot(a.x - b.x, a.z - b.z);
  actors.forEach((actor, i) => {
    const wing = demoWing(i, n);
    const leaves = actor === leaver;
    const exitWing = swapSlot(i).x < 0 ? 'SR1' : 'SL1';
    add('presence', actor, {
      enter: at(0.5 + 1.5 * i),
      exit: leaves ? at(66) : null,
      from: { wingId: wing },
      to: { wingId: leaves ? exitWing : wing },
      entrance: { dur: { beats: walkBeats(dist(wingAt(wing), home(i)), bpm) }, ease: DEMO_WALK_EASE },
      ...(leaves
        ? { exitMove: { dur: { beats: walkBeats(dist(swapSlot(i), wingAt(exitWing)), bpm) }, ease: DEMO_WALK_EASE } }
        : {}),
      fadeMs: FADE_MS,
    });
    add('facing', actor, { kind: 'mode', start: at(38.5), end: at(53), mode: 'travel' });
  });

  // Tricks and the groove.
  const firsts = demoFirstTricks(actors.map((a) => propTypeOf(p, a)));
  const clip = (actor: string, trickId: string, from: number, to: number, blend: Record<string, unknown>) =>
    add('trick clip', actor, {
      start: at(from),
      end: at(wholeCycleEnd(trickId, from, to)),
      slot: 'both',
      trickId,
      params: { ...(TRICK_PARAMS[trickId] ?? {}) },
      ...blend,
    });
  const oneBeat = { beats: 1, curve: 'smooth', match: 'phase' };
  actors.forEach((actor, i) => {
    const trick = firsts[i]!;
    clip(actor, trick, 18, 38, { blendIn: oneBeat, blendOut: oneBeat });
    clip(actor, trick, 54, actor === leaver ? 58 : 66, { blendIn: oneBeat, blendOut: oneBeat });
  });
  stayers.forEach((actor, j) => {
    const second =
      propTypeOf(p, actor) === 'staff' ? 'staff.figure8' : j % 2 === 0 ? 'poi.flower.antispin' : 'poi.weave';
    clip(actor, second, 74, 80, { blendIn: { beats: 2, curve: 'smooth', match: 'phase' } });
  });
  if (stayers.length) add('groove', stayers[0]!, { kind: 'bounce', amount: 0.03, start: at(66), end: at(72) });
  return p;
}
