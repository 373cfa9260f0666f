// The power page's rules: the frame level of an effect measured in the engine, the current budget
// on the shared power model, and the charge current set by resistor R22.
import { defaultEffectParams } from '../../../../app/authoring/model/effects';
import type { EffectType, ParamValue } from '../../../../app/authoring/model/schema';
import { ledChipTable, physicalLedCount, type PropProfile } from '../../../../app/authoring/props/profile';
import { powerModel, type PowerResult } from '../../../../app/explore/tools/calc';
import { fmtNumber } from '../../lang';
import type { Lang } from '../../toc';
import { demoProject } from '../demoProject';
import type { DemoPlayer } from '../DemoPlayer';

export const BUDGET_EFFECTS = ['white', 'rainbow', 'fire', 'chase', 'sparkle'] as const;
export type BudgetEffect = (typeof BUDGET_EFFECTS)[number];

export const BUDGET_LAYERS: Readonly<Record<BudgetEffect, { effect: EffectType; params: Record<string, ParamValue> }>> =
  {
    white: { effect: 'solid', params: { color: '#ffffff' } },
    rainbow: { effect: 'rainbow', params: {} },
    fire: { effect: 'fire', params: {} },
    chase: { effect: 'chase', params: { color: '#20e0ff', count: 2 } },
    sparkle: { effect: 'sparkle', params: { color: '#ffffff' } },
  };

export const LEVEL_SHOW_MS = 20000;
export const LEVEL_FRAMES = 100;
export const LEVEL_STEP_MS = 100;

/** The one-effect project an effect's level is measured with. */
export function levelProject(profile: PropProfile | string, effect: BudgetEffect) {
  const c = BUDGET_LAYERS[effect];
  return demoProject(
    profile,
    [{ effect: c.effect, params: { ...defaultEffectParams(c.effect), ...c.params } }],
    LEVEL_SHOW_MS,
  );
}

/**
 * The effect's level on the prop: the mean of every 8-bit channel of 100 frames 0.1 s apart,
 * divided by 255, compiled and rendered by the player.
 */
export async function measureLevel(player: DemoPlayer, profile: PropProfile | string, effect: BudgetEffect) {
  await player.load(levelProject(profile, effect));
  const handle = player.show('dev');
  if (!handle) throw new Error('no show to measure');
  const frame = new Uint8Array(handle.pixelCount * 3);
  let sum = 0;
  for (let f = 0; f < LEVEL_FRAMES; f++) {
    player.getColors('dev', f * LEVEL_STEP_MS * 1000, frame);
    for (const b of frame) sum += b;
  }
  return frame.length ? sum / (frame.length * LEVEL_FRAMES) / 255 : 0;
}

export interface BudgetInput {
  /** Master brightness, 5..100 %. */
  master: number;
  limiter_mA: number;
  capacity_mAh: number;
}

export interface Budget {
  leds: number;
  /** LED estimate without the limiter (H), mA. */
  unlimited: number;
  /** Total from the battery (U), mA. */
  total: number;
  runtimeH: number;
  /** Full white without the limiter (G), mA: every channel at its maximum. */
  fullWhite: number;
  /** The firmware dims the frame to the limiter. */
  limiting: boolean;
  /** The bar's full scale, mA. */
  barMax: number;
  model: PowerResult;
}

/** The prop's chip figures from the library's chip table. */
export function chipCurrents(p: PropProfile): { perChannel: number; idle: number } {
  const chip = (ledChipTable as Record<string, { maxCurrentPerChannel_mA?: number; idleCurrentPerLed_mA?: number }>)[
    p.ledChip.model
  ];
  return { perChannel: chip?.maxCurrentPerChannel_mA ?? 20, idle: chip?.idleCurrentPerLed_mA ?? 0.8 };
}

export function budget(p: PropProfile, level: number, inp: BudgetInput): Budget {
  const leds = physicalLedCount(p);
  const { perChannel, idle } = chipCurrents(p);
  const model = powerModel({
    n: leds,
    channels: 3,
    maxPerChannel_mA: perChannel,
    idlePerLed_mA: idle,
    level,
    brightness: inp.master / 100,
    limiter_mA: inp.limiter_mA,
    capacity_mAh: inp.capacity_mAh,
  });
  // Full white here is the LEDs alone, without the idle draw the tools add to their worst case.
  const fullWhite = leds * 3 * perChannel;
  return {
    leds,
    unlimited: model.raw,
    total: model.total,
    runtimeH: model.runtimeH,
    fullWhite,
    limiting: model.limiting,
    barMax: Math.max(fullWhite, inp.limiter_mA) * 1.05,
    model,
  };
}

export type Tone = 'ok' | 'warn' | 'bad';

export interface Charge {
  mA: number;
  mATone: Tone;
  cRate: number;
  cTone: Tone;
  hours: number;
}

/** The charger's current for R22 (kΩ) and what it means for a cell of `capacity_mAh`. */
export function chargeModel(r22_kOhm: number, capacity_mAh: number): Charge {
  const mA = 1000 / r22_kOhm;
  const cRate = mA / capacity_mAh;
  return {
    mA,
    mATone: mA > 500 ? 'bad' : 'ok',
    cRate,
    cTone: cRate > 1 ? 'bad' : cRate > 0.7 ? 'warn' : 'ok',
    hours: (capacity_mAh / mA) * 1.25,
  };
}

/** A runtime in hours with one decimal, or in whole minutes under an hour. */
export function runtimeText(lang: Lang, hours: number): string {
  return hours < 1 ? `${fmtNumber(lang, Math.round(hours * 60))} min` : `${fmtNumber(lang, hours, 1)} h`;
}
