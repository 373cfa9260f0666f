// The parts every generated profile shares: the electrical block (chip, controller, outputs,
// calibration, power) from a few values, the assembly of strips into outputs and logical pixels,
// segment helpers and the POV column-rate limit.
import {
  ledChipTable,
  type LedModel,
  type Layout,
  type PixelMapEntry,
  type ProfileSegment,
  type ProfileStrip,
  type PropProfile,
  type ColorOrder,
} from './profile';

export interface ElectricalValues {
  chip: string;
  colorOrder: string;
  mcu: string;
  dataPin: number;
  clockPin: number;
  enablePin: number;
  clockHz: number;
  supplyV: number;
  batteryMah: number;
  currentLimitMa: number;
}

/** Other names crews use for the chips, accepted and read as the model they stand for. */
export const CHIP_ALIASES: Readonly<Record<string, LedModel>> = Object.freeze({
  DOTSTAR: 'APA102',
  APA102C: 'APA102',
  WS2812: 'WS2812B',
  NEOPIXEL: 'WS2812B',
  SK6812RGBW: 'SK6812-RGBW',
  HD107: 'HD107S',
});

export function chipModel(chip: string): LedModel {
  const model = (chip in ledChipTable ? chip : CHIP_ALIASES[chip]) as LedModel | undefined;
  if (!model) throw new RangeError(`Unknown LED chip ${chip}`);
  return model;
}

export const SAG_CURVE: ReadonlyArray<[number, number]> = [
  [4.2, 1],
  [3.6, 0.9],
  [3.4, 0.6],
  [3.3, 0.3],
];

export type ElectricalBlock = Pick<PropProfile, 'controller' | 'ledChip' | 'calibration' | 'power'> & {
  outputIds: string[];
};

/** The chip, controller with `outputCount` outputs, calibration and power of a generated prop. */
export function electricalBlock(
  v: ElectricalValues,
  outputCount: number,
  imu: 'none' | 'accel' | 'accel_gyro',
): ElectricalBlock {
  const model = chipModel(v.chip);
  const chip = ledChipTable[model];
  const isClocked = chip.protocol === 'clocked';
  const outputs = Array.from({ length: outputCount }, (_, k) => {
    const out: NonNullable<PropProfile['controller']>['outputs'][number] = isClocked
      ? { id: `spi${k}`, bus: k === 0 ? 'spi2' : 'spi3', dataPin: v.dataPin + 2 * k }
      : { id: `rmt${k}`, bus: 'rmt', dataPin: v.dataPin + 2 * k };
    if (isClocked && v.clockPin >= 0) {
      out.clockPin = v.clockPin + 2 * k;
      out.clockHz = Math.min(v.clockHz, chip.maxClockHz);
    }
    return out;
  });
  const controller: NonNullable<PropProfile['controller']> = {
    mcu: v.mcu as NonNullable<PropProfile['controller']>['mcu'],
    imu,
    ...(v.enablePin >= 0 ? { enablePin: v.enablePin } : {}),
    outputs,
  };
  const ledChip: PropProfile['ledChip'] = {
    model,
    protocol: chip.protocol,
    colorOrder: v.colorOrder === 'auto' ? chip.colorOrder : (v.colorOrder as ColorOrder),
    channels: chip.channels,
    bitDepth: chip.bitDepth,
    globalBrightnessBits: chip.globalBrightnessBits,
    globalBrightnessMode: chip.globalBrightnessMode,
    pwmHz: chip.pwmHz,
    maxClockHz: chip.maxClockHz,
    supplyV: v.supplyV,
    maxCurrentPerChannel_mA: chip.maxCurrentPerChannel_mA,
    idleCurrentPerLed_mA: chip.idleCurrentPerLed_mA,
  };
  const hdMode =
    chip.bitDepth === 16
      ? 'native16'
      : isClocked && chip.globalBrightnessBits === 5
        ? 'five_bit_gamma'
        : ('off' as const);
  const calibration: PropProfile['calibration'] = { gamma: 2.5, colorCorrection: '#FFB0F0', hdMode, dither: false };
  let power: PropProfile['power'];
  if (v.batteryMah > 0) {
    const cells = v.supplyV > 5 ? Math.max(1, Math.round(v.supplyV / 3.7)) : 1;
    const volts = (per: number) => Math.round(cells * per * 1000) / 1000;
    power = {
      battery: {
        chemistry: 'li-ion',
        cellsSeries: cells,
        cellsParallel: 1,
        capacity_mAh: v.batteryMah,
        vNom: volts(3.7),
        vMin: volts(3.2),
        vMax: volts(4.2),
        maxContinuous_A: 5,
      },
      mcuCurrent_mA: 120,
      currentLimit_mA: v.currentLimitMa,
      defaultMasterBrightness: 0.8,
      sagCurve: SAG_CURVE.map(([a, b]) => [a, b] as [number, number]),
    };
  } else {
    power = {
      battery: { chemistry: 'external' },
      mcuCurrent_mA: 120,
      currentLimit_mA: v.currentLimitMa,
      defaultMasterBrightness: 0.8,
    };
  }
  return { controller, ledChip, calibration, power, outputIds: outputs.map((o) => o.id) };
}

/** The most columns a second that a chain of `n` LEDs can show. */
export function povColumnRate(chip: LedModel, n: number, clockHz: number | undefined): number {
  const info = ledChipTable[chip];
  if (info.protocol === 'clocked') {
    const clock = Math.min(clockHz ?? info.maxClockHz, info.maxClockHz);
    return Math.floor(clock / (32 * (n + 1) + Math.ceil(n / 2) + 32));
  }
  return Math.floor(1 / (n * info.channels * 8 * 1.25e-6 + 280e-6));
}

// ---- strips and the pixel map ------------------------------------------------------------------

export interface StripPart {
  id: string;
  /** Index into the outputs. */
  output: number;
  count: number;
  layout?: Layout;
  branches?: { id: string; layout: Layout }[];
  branchSymmetry?: ProfileStrip['branchSymmetry'];
  /** The strip is wired backwards: its logical pixels run against its LEDs. */
  reverse?: boolean;
  /** Shows the same logical pixels as this earlier strip instead of new ones. */
  samePixelsAs?: string;
}

export interface Assembly {
  strips: ProfileStrip[];
  map: PixelMapEntry[];
  /** The logical pixel range of each strip. */
  ranges: Map<string, [number, number]>;
  pixelCount: number;
  /** LEDs per output, in the output order. */
  outputLeds: number[];
}

/** Assembles strips in order: offsets run per output, logical pixels run over all strips. */
export function assembleStrips(parts: readonly StripPart[], outputIds: readonly string[]): Assembly {
  const outputLeds = outputIds.map(() => 0);
  const strips: ProfileStrip[] = [];
  const map: PixelMapEntry[] = [];
  const ranges = new Map<string, [number, number]>();
  const entryOf = new Map<string, PixelMapEntry>();
  let next = 0;
  for (const part of parts) {
    const strip: ProfileStrip = {
      id: part.id,
      output: outputIds[part.output]!,
      count: part.count,
      offset: outputLeds[part.output]!,
    };
    if (part.layout) strip.layout = part.layout;
    if (part.branches?.length) {
      strip.branches = part.branches;
      strip.branchSymmetry = part.branchSymmetry ?? 'rotational';
    }
    strips.push(strip);
    outputLeds[part.output]! += part.count;
    const target = { strip: part.id, start: 0, ...(part.reverse ? { reverse: true } : {}) };
    const shared = part.samePixelsAs !== undefined ? entryOf.get(part.samePixelsAs) : undefined;
    if (shared) {
      shared.targets.push(target);
      entryOf.set(part.id, shared);
      ranges.set(part.id, ranges.get(part.samePixelsAs!)!);
      continue;
    }
    const entry: PixelMapEntry = { range: [next, next + part.count - 1], targets: [target] };
    map.push(entry);
    entryOf.set(part.id, entry);
    ranges.set(part.id, [next, next + part.count - 1]);
    next += part.count;
  }
  return { strips, map, ranges, pixelCount: next, outputLeds };
}

export function segment(
  id: string,
  range: readonly [number, number],
  extra: Partial<Omit<ProfileSegment, 'id' | 'range'>> = {},
): ProfileSegment {
  return { id, range: [range[0], range[1]], ...extra };
}

/**
 * The inner and outer parts of a range split at round(n·split), clamped to 1..n−1; none below two
 * LEDs. A range that runs outwards-in gives the outer part first and both reversed.
 */
export function innerOuter(
  prefix: string,
  range: readonly [number, number],
  split: number,
  outwardsIn = false,
  extra: Partial<Omit<ProfileSegment, 'id' | 'range'>> = {},
): ProfileSegment[] {
  const [a, b] = range;
  const n = b - a + 1;
  if (n < 2) return [];
  const k = Math.min(n - 1, Math.max(1, Math.round(n * split)));
  const first: [number, number] = [a, a + k - 1];
  const second: [number, number] = [a + k, b];
  if (!outwardsIn) return [segment(`${prefix}.inner`, first, extra), segment(`${prefix}.outer`, second, extra)];
  return [
    segment(`${prefix}.outer`, first, { ...extra, reverse: true }),
    segment(`${prefix}.inner`, second, { ...extra, reverse: true }),
  ];
}

/** Equal parts of a range, as many as `parts` (fewer when the range is shorter). */
export function splitRange(range: readonly [number, number], parts: number): [number, number][] {
  const [a, b] = range;
  const n = b - a + 1;
  if (n < parts) return [];
  const out: [number, number][] = [];
  for (let k = 0; k < parts; k++) {
    const lo = a + Math.round((k * n) / parts);
    const hi = a + Math.round(((k + 1) * n) / parts) - 1;
    out.push([lo, hi]);
  }
  return out;
}
