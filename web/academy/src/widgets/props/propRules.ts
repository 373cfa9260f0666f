// The rules behind the prop viewer and the prop builder sandbox: the display colours, the
// top-level segments, the stats of a profile, the sandbox's sliders and its generated profile.
import {
  propGenerators,
  type GeneratorParam,
  type GeneratorValues,
  type PropGenerator,
} from '../../../../app/authoring/props/generators';
import { physicalLedCount, type ProfileSegment, type PropProfile } from '../../../../app/authoring/props/profile';
import { powerModel } from '../../../../app/explore/tools/calc';
import { hsvBytes } from '../../../../app/explore/stage/stageMath';

export type Display = 'order' | 'segments' | 'rainbow';
export const DISPLAYS: readonly Display[] = ['order', 'segments', 'rainbow'];

export const SEGMENT_COLOURS: readonly (readonly [number, number, number])[] = [
  [255, 79, 122],
  [32, 224, 255],
  [255, 208, 42],
  [122, 92, 255],
  [55, 214, 122],
  [255, 143, 46],
  [240, 240, 255],
  [0, 160, 255],
  [255, 90, 40],
  [180, 255, 60],
];

export const MAX_SEGMENTS = 12;
/** Pixel 0 in the order display: always this blue. */
export const PIXEL0: readonly [number, number, number] = [0, 60, 255];
const LIFT = [6, 6, 10] as const;
const COMET = 10;

/** Segments that are not a part of another (no id of the form "<other id>." …); all when none is; at most 12. */
export function topLevelSegments(segments: readonly ProfileSegment[] | undefined): ProfileSegment[] {
  const all = segments ?? [];
  const top = all.filter((s) => !all.some((o) => o !== s && s.id.startsWith(`${o.id}.`)));
  return (top.length ? top : all).slice(0, MAX_SEGMENTS);
}

export const segmentColour = (k: number) => SEGMENT_COLOURS[k % SEGMENT_COLOURS.length]!;

/** The head of the order display's comet at t seconds for n pixels. */
export const cometHead = (t: number, n: number) => (t * Math.max(12, n / 3)) % (n + 8);

/**
 * Fills `out` (n × 3 bytes) with the display's colours at t seconds. `highlight` is the index of a
 * highlighted segment among `segments` (the top-level ones), or −1.
 */
export function displayColours(
  display: Display,
  n: number,
  t: number,
  out: Uint8Array,
  segments: readonly ProfileSegment[] = [],
  highlight = -1,
): Uint8Array {
  out.fill(0, 0, Math.min(out.length, n * 3));
  const put = (i: number, r: number, g: number, b: number) => {
    if (i * 3 + 2 >= out.length) return;
    out[i * 3] = Math.max(0, Math.min(255, Math.round(r)));
    out[i * 3 + 1] = Math.max(0, Math.min(255, Math.round(g)));
    out[i * 3 + 2] = Math.max(0, Math.min(255, Math.round(b)));
  };
  if (display === 'order') {
    const head = cometHead(t, n);
    for (let i = 0; i < n; i++) {
      const d = head - i;
      const level = d >= 0 && d < COMET ? 1 - d / COMET : 0;
      const [r, g, b] = hsvBytes(i / n, 0.85, level);
      put(i, r * 0.95 + LIFT[0], g * 0.95 + LIFT[1], b * 0.95 + LIFT[2]);
    }
    if (n > 0) put(0, ...PIXEL0);
  } else if (display === 'rainbow') {
    for (let i = 0; i < n; i++) put(i, ...hsvBytes(i / n - 0.3 * t, 0.9, 1));
  } else {
    const pulse = 0.75 + 0.25 * Math.sin(6 * t);
    segments.forEach((s, k) => {
      const gain = highlight < 0 ? 1 : k === highlight ? pulse : 0.07;
      const [r, g, b] = segmentColour(k);
      const a = Math.max(0, Math.min(s.range[0], s.range[1]));
      const z = Math.min(n - 1, Math.max(s.range[0], s.range[1]));
      for (let i = a; i <= z; i++) put(i, r * gain, g * gain, b * gain);
    });
  }
  return out;
}

export interface ProfileStats {
  pixels: number;
  leds: number;
  strips: number;
  branches: number;
  chip: string;
  protocol: 'clocked' | 'clockless';
  /** Current at full white, in amperes. */
  maxAmps: number;
}

export const MAX_AMPS_OK = 3;

export function profileStats(p: PropProfile): ProfileStats {
  const leds = physicalLedCount(p);
  const perChannel = p.ledChip.maxCurrentPerChannel_mA ?? 20;
  const full = powerModel({
    n: leds,
    channels: 3,
    maxPerChannel_mA: perChannel,
    level: 1,
    brightness: 1,
    limiter_mA: 0,
    capacity_mAh: 0,
  });
  return {
    pixels: p.pixels.count,
    leds,
    strips: p.strips.length,
    branches: p.strips.reduce((sum, s) => sum + (s.branches?.length ?? 0), 0),
    chip: p.ledChip.model,
    protocol: p.ledChip.protocol,
    maxAmps: full.led / 1000,
  };
}

/** The first motion preset of the profile other than the still one. */
export function spinPreset(p: PropProfile): string | null {
  return p.motionPresets?.find((m) => m.id !== 'static' && m.id !== 'builtin:static')?.id ?? null;
}

// ---- the sandbox ---------------------------------------------------------------------------------

export const templateIds = (): string[] => Object.keys(propGenerators);

export function templateOf(id: string): PropGenerator {
  return propGenerators[id] ?? propGenerators.fan!;
}

/** The parameters the sandbox edits: every group but the electrical one. */
export const sandboxParams = (gen: PropGenerator): GeneratorParam[] =>
  gen.params.filter((p) => p.group !== 'electrical');

export interface SliderRange {
  min: number;
  max: number;
  step: number;
}

/** A number parameter's slider: from its min (0) to its max (100), an int's at most 300, a number's 10 without one. */
export function sliderRange(p: GeneratorParam): SliderRange {
  const min = p.min ?? 0;
  const cap = p.type === 'int' ? Math.max(min + 1, Math.min(p.max ?? 300, 300)) : (p.max ?? 10);
  return { min, max: Math.min(p.max ?? 100, cap), step: p.step ?? (p.type === 'int' ? 1 : 0.01) };
}

export type SandboxResult = { profile: PropProfile; error: null } | { profile: null; error: string };

/** The template's profile at these values, or the message of its refusal. */
export function sandboxProfile(template: string, values: GeneratorValues, name?: string): SandboxResult {
  const gen = templateOf(template);
  try {
    return { profile: gen.generate(values, { id: `user.${gen.id}.academy`, name: name ?? gen.label.en }), error: null };
  } catch (e) {
    return { profile: null, error: e instanceof Error ? e.message : String(e) };
  }
}
