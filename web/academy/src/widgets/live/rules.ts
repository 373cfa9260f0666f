// The show-day widgets' rules, apart from their drawing: the sync simulation, the latency game,
// the status animations, the network advice, the troubleshooting walk, the jam log and the phone
// mock-up's steps.
import { mulberry32 } from '../../../../app/authoring/autoshow/random';
import { SyncModel, type PropView, type SyncNetwork } from '../../../../app/explore/tools/syncModel';
import type { StatusAnimation, Tree, TreeLeaf, TreeName, TreeNode } from './statuses';
import { TREES } from './statuses';

// ---- The sync simulation ------------------------------------------------------------------------

export const SIM_PROPS = 8;

/** The handbook's simulation: eight props on the shared sync model, the same run for a seed (1 unless given). */
export function handbookSim(network: Partial<SyncNetwork> = {}, seed = 1): SyncModel {
  return new SyncModel({ props: SIM_PROPS, random: mulberry32(seed), network });
}

/** A tone for an error in ms: bad above 10, warn above 4. */
export function errorTone(ms: number): 'ok' | 'warn' | 'bad' {
  const a = Math.abs(ms);
  return a > 10 ? 'bad' : a > 4 ? 'warn' : 'ok';
}

/** A row's error label: "+1.2 ms", or "sync 2/3" while unsynced. */
export function errorLabel(v: PropView, fmt: (x: number) => string): string {
  if (v.errorMs === null) return `sync ${v.samples}/3`;
  return `${v.errorMs >= 0 ? '+' : ''}${fmt(v.errorMs)} ms`;
}

// ---- Latency calibration ------------------------------------------------------------------------

export const CLICK_BPM = 100;
export const CLICK_BEATS = 400;
export const CLICK_RATE = 22050;
export const BEAT_S = 60 / CLICK_BPM;
export const FLASH_S = 0.09;
export const GREAT_MS = 20;

/** The hidden speaker delay (ms): 140 + 10 × a whole number 0..12. */
export function speakerDelayMs(random: () => number = Math.random): number {
  return 140 + 10 * Math.min(12, Math.floor(random() * 13));
}

/** The virtual LED's level at audio time `now` for a click grid starting at `start`, shifted by `delayS`. */
export function ledLevel(now: number, start: number, delayS: number): number {
  const t = now - start - delayS;
  if (!(t > 0)) return 0;
  const n = t % BEAT_S;
  return n < FLASH_S ? 1 - n / FLASH_S : 0;
}

export function latencyVerdict(speakerMs: number, userMs: number): { offMs: number; great: boolean } {
  const offMs = userMs - speakerMs;
  return { offMs, great: Math.abs(offMs) <= GREAT_MS };
}

/**
 * One click of the click track (80 ms, a sine with exponential decay): on an accented downbeat
 * 90 Hz at 0.9 (decay 25) with 1500 Hz at 0.4 (decay 60), otherwise 1000 Hz at 0.5 (decay 60).
 */
export function clickSamples(accent: boolean, rate = CLICK_RATE): Float32Array {
  const n = Math.round(0.08 * rate);
  const out = new Float32Array(n);
  const partials: [number, number, number][] = accent
    ? [
        [90, 0.9, 25],
        [1500, 0.4, 60],
      ]
    : [[1000, 0.5, 60]];
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    let v = 0;
    for (const [f, a, d] of partials) v += a * Math.exp(-d * t) * Math.sin(2 * Math.PI * f * t);
    out[i] = v;
  }
  return out;
}

// ---- Prop status ----------------------------------------------------------------------------------

export const STATUS_CELLS = 16;
export const DARK = '#15171c';

/** A status cell's level (0..1) for cell n at time t (ms). */
export function statusLevel(animation: StatusAnimation, n: number, t: number): number {
  if (animation === 'wave') return Math.max(0, 1 - Math.abs(n - ((t / 60) % 16)) / 2.5);
  if (n !== 0) return 0;
  switch (animation) {
    case 'breathe':
      return 0.25 + 0.75 * (0.5 - 0.5 * Math.cos((2 * Math.PI * t) / 2000));
    case 'double': {
      const m = t % 3000;
      return (m >= 0 && m < 150) || (m >= 300 && m < 450) ? 1 : 0;
    }
    case 'flash':
      return t % 2000 < 90 ? 1 : 0;
    case 'solid':
      return 1;
  }
}

/** How a cell at a level looks. */
export function cellLook(colour: string, level: number): { colour: string; opacity: number; glow: boolean } {
  return { colour: level > 0.02 ? colour : DARK, opacity: 0.15 + 0.85 * level, glow: level > 0.3 };
}

// ---- Network choice -------------------------------------------------------------------------------

export interface NetworkAnswers {
  props?: 'few' | 'many';
  networks?: 'few' | 'many';
  desk?: boolean;
  migrating?: boolean;
}

export type NetworkAdvice =
  | { kind: 'unanswered' }
  | { kind: 'migration' }
  | { kind: 'hotspot' }
  | { kind: 'router'; desk: boolean; manyNetworks: boolean };

export function chooseNetwork(a: NetworkAnswers): NetworkAdvice {
  if (a.props === undefined || a.networks === undefined || a.desk === undefined || a.migrating === undefined)
    return { kind: 'unanswered' };
  if (a.migrating) return { kind: 'migration' };
  if (a.props === 'few' && a.networks === 'few' && !a.desk) return { kind: 'hotspot' };
  return { kind: 'router', desk: a.desk, manyNetworks: a.networks === 'many' };
}

// ---- Troubleshooting walk -------------------------------------------------------------------------

/** The tree of a name; an unknown name gives the dark-prop tree. */
export function treeOf(name: string | undefined): Tree {
  return (name !== undefined && Object.hasOwn(TREES, name) ? TREES[name as TreeName] : TREES.dark) as Tree;
}

export interface WalkStep {
  /** The question's node and the answer given there. */
  node: string;
  answer: number;
}

/** The node a walk of answers leads to from `start` (answers that lead nowhere are ignored). */
export function walkTree(tree: Tree, answers: readonly number[]): { at: string; node: TreeNode; path: WalkStep[] } {
  let at = 'start';
  const path: WalkStep[] = [];
  for (const answer of answers) {
    const node = tree.nodes[at];
    if (!node || node.kind !== 'question') break;
    const next = node.answers[answer]?.next;
    if (!next || !tree.nodes[next]) break;
    path.push({ node: at, answer });
    at = next;
  }
  return { at, node: tree.nodes[at]!, path };
}

export const isLeaf = (n: TreeNode): n is TreeLeaf => n.kind === 'leaf';

// ---- Jam ------------------------------------------------------------------------------------------

export interface JamScene {
  name: { cs: string; en: string };
  hue: number;
  look: 'wave' | 'chase' | 'pulse' | 'sparkle';
  bars: number;
}

export const JAM_SCENES: readonly JamScene[] = [
  { name: { cs: 'Klid', en: 'Calm' }, hue: 200, look: 'wave', bars: 2 },
  { name: { cs: 'Groove', en: 'Groove' }, hue: 130, look: 'chase', bars: 1 },
  { name: { cs: 'Gradace', en: 'Build-up' }, hue: 40, look: 'pulse', bars: 1 },
  { name: { cs: 'Drop', en: 'Drop' }, hue: 350, look: 'sparkle', bars: 2 },
];

export const JAM_LANES = [
  { cs: 'Levé poi', en: 'Left poi' },
  { cs: 'Pravé poi', en: 'Right poi' },
] as const;
export const JAM_PIXELS = 18;
export const JAM_BEATS_PER_BAR = 4;

/** The lightness (%) of pixel n of a scene's look at beat position b. */
export function jamLightness(look: JamScene['look'], n: number, b: number): number {
  switch (look) {
    case 'pulse':
      return 15 + 50 * (1 - (b - Math.floor(b))) ** 2;
    case 'chase':
      return (Math.floor(4 * b) + n) % 6 === 0 ? 60 : 8;
    case 'sparkle':
      return Math.sin(12.9898 * n + 78.233 * Math.floor(8 * b)) > 0.6 ? 70 : 10;
    case 'wave':
      return 20 + 25 * (1 + Math.sin(n / 2 + Math.PI * b));
  }
}

/** The bar and beat (both from 1) of a time on the grid counted from `anchor`. */
export function barBeat(ms: number, anchor: number, bpm: number): { bar: number; beat: number } {
  const beats = Math.round((ms - anchor) / (60000 / bpm));
  const inBar = ((beats % JAM_BEATS_PER_BAR) + JAM_BEATS_PER_BAR) % JAM_BEATS_PER_BAR;
  return { bar: (beats - inBar) / JAM_BEATS_PER_BAR + 1, beat: inBar + 1 };
}

/** A launch's log line: "Drop → Left poi: bar 3.1 (in 420 ms)". */
export function jamLogLine(
  scene: string | null,
  lane: string | null,
  at: { bar: number; beat: number },
  inMs: number,
  words: { stop: string; all: string; bar: string; in: string },
): string {
  return `${scene ?? words.stop} → ${lane ?? words.all}: ${words.bar} ${at.bar}.${at.beat} (${words.in} ${Math.round(inMs)} ms)`;
}

// ---- The phone mock-up ------------------------------------------------------------------------------

export const MOCK_SLOTS = 4;
export const PREPARE_STEP_MS = 550;
export const COUNTDOWN_STEP_MS = 700;
export const STOP_AT = 0.92;
export const MOCK_SHOW_MS = 192_000;

export type MockState =
  | { kind: 'empty' }
  | { kind: 'imported' }
  | { kind: 'opened' }
  | { kind: 'preparing'; ready: number }
  | { kind: 'ready' }
  | { kind: 'countdown'; n: number }
  | { kind: 'playing' };

export type MockAction = 'import' | 'open' | 'prepare' | 'tick' | 'play' | 'stop' | 'reset';

/** The mock-up's next state; `tick` is the timer of preparing and of the countdown. */
export function mockStep(s: MockState, a: MockAction): MockState {
  if (a === 'reset') return { kind: 'empty' };
  switch (s.kind) {
    case 'empty':
      return a === 'import' ? { kind: 'imported' } : s;
    case 'imported':
      return a === 'open' ? { kind: 'opened' } : s;
    case 'opened':
      return a === 'prepare' ? { kind: 'preparing', ready: 0 } : s;
    case 'preparing':
      if (a !== 'tick') return s;
      return s.ready + 1 >= MOCK_SLOTS ? { kind: 'ready' } : { kind: 'preparing', ready: s.ready + 1 };
    case 'ready':
      return a === 'play' ? { kind: 'countdown', n: 3 } : s;
    case 'countdown':
      if (a === 'stop') return { kind: 'ready' };
      if (a !== 'tick') return s;
      return s.n > 1 ? { kind: 'countdown', n: s.n - 1 } : { kind: 'playing' };
    case 'playing':
      return a === 'stop' ? { kind: 'ready' } : s;
  }
}

/** The step of the side list (0..4) a state belongs to. */
export function mockStepIndex(s: MockState): number {
  switch (s.kind) {
    case 'empty':
      return 0;
    case 'imported':
      return 1;
    case 'opened':
    case 'preparing':
      return 2;
    case 'ready':
    case 'countdown':
      return 3;
    case 'playing':
      return 4;
  }
}

/** "m:ss" of a time in ms. */
export function minSec(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
