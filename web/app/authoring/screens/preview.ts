// Single-effect previews: tiny one-device projects for the thing shown, compiled by the show
// compiler and opened in the page's render engine, so a preview is what a prop would light. Also
// the helpers the library's tiles share: start parameters, preview props and CSS swatches.
import { compileDevice } from '../compiler/compile';
import type { ShowHandle } from '../../explore/engine/engineWasm';
import { assetName } from '../hash';
import { defaultEffectParams } from '../model/effects';
import { createClip, createDeviceInstance, createProject, createTrack } from '../model/factories';
import type { EffectType, Palette, ParamValue, Project } from '../model/schema';
import type { PropProfile, PropType } from '../props/profile';
import { listTemplates } from '../props/templates';
import { SNIPPETS } from '../script/snippets';
import { renderRainbowWave, toPng } from '../starter/pictures';

/** What every gallery preview starts with, laid over the effect's defaults. */
const START_OVERRIDES: Partial<Record<EffectType, Record<string, ParamValue>>> = {
  solid: { color: '#ff8f2e' },
  chase: { color: '#20e0ff' },
  wipe: { pattern: 'lib.pat.gradient.purple-pink' },
  pulse: { pattern: 'lib.pat.gradient.ocean' },
  strobe: { color: '#ffffff' },
  breathe: { color: '#37d67a' },
  sparkle: { color: '#ffd02a' },
  pattern: { pattern: 'lib.pat.stripes.candy' },
  scroll: { pattern: 'lib.pat.thirds.rgb' },
};

export function startParams(effect: string): Record<string, ParamValue> {
  return { ...defaultEffectParams(effect), ...structuredClone(START_OVERRIDES[effect as EffectType] ?? {}) };
}

export const PREVIEW_PROP_ORDER: readonly PropType[] = [
  'poi',
  'visual_poi',
  'staff',
  'fan',
  'hoop',
  'dragon_staff',
  'hose',
  'chair',
  'cube',
  'triangle',
  'polygon_frame',
  'static_object',
  'custom',
];

/** The built-in templates by prop type in the preview order, then by pixel count. */
export function listPreviewProps(): PropProfile[] {
  const rank = (t: PropType) => {
    const i = PREVIEW_PROP_ORDER.indexOf(t);
    return i < 0 ? PREVIEW_PROP_ORDER.length : i;
  };
  return listTemplates().sort((a, b) => rank(a.type) - rank(b.type) || a.pixels.count - b.pixels.count);
}

/** Prop types shown turning in the 3D preview. */
export const SPINNING_TYPES: ReadonlySet<PropType> = new Set<PropType>([
  'poi',
  'visual_poi',
  'staff',
  'fan',
  'dragon_staff',
  'hoop',
]);

export const SWATCH_COLORS: readonly string[] = [
  '#ffffff',
  '#ff2a2a',
  '#ff8f2e',
  '#ffd02a',
  '#37d67a',
  '#20e0ff',
  '#2a5cff',
  '#a24dff',
  '#ff4fd8',
];

export interface ClipDescription {
  effect: EffectType;
  params?: Record<string, ParamValue>;
}

/** A one-device project holding one track per description, each with one clip over the whole show. */
export function previewProject(
  profileId: string,
  clips: readonly ClipDescription[],
  durationMs = 120000,
  bpm = 120,
  edit?: (p: Project) => void,
): Project {
  const project = createProject({
    name: 'Preview',
    durationMs,
    tempo: { bpm, offsetMs: 0, beatsPerBar: 4 },
  });
  project.devices = [createDeviceInstance({ id: 'dev', name: 'Prop', profileId })];
  project.tracks = clips.map((c, i) =>
    createTrack({
      id: `t${i}`,
      name: `L${i}`,
      clips: [createClip({ id: `c${i}`, effect: c.effect, start: 0, end: durationMs, params: c.params ?? {} })],
    }),
  );
  edit?.(project);
  return project;
}

export interface GalleryProject {
  project: Project;
  assets?: Map<string, Uint8Array>;
}

/** The project a gallery tile or the effect page plays for one effect on one prop. */
export async function galleryProject(
  effect: EffectType,
  profileId: string,
  params: Record<string, ParamValue>,
): Promise<GalleryProject> {
  if (effect === 'picture') {
    const png = toPng(renderRainbowWave(96, 72));
    const assetId = assetName(png, 'png');
    const project = previewProject(
      profileId,
      [{ effect, params: { ...params, pictures: ['pic.wave'] } }],
      120000,
      120,
      (p) => {
        p.pictures.push({
          id: 'pic.wave',
          name: 'Wave',
          assetId,
          width: 96,
          height: 72,
          fit: 'stretch',
          flipVertical: false,
          blackThreshold: 20,
        });
      },
    );
    return { project, assets: new Map([[assetId, png]]) };
  }
  if (effect === 'script') {
    const snippet = SNIPPETS.find((s) => s.id === 'plasma') ?? SNIPPETS[0]!;
    const project = previewProject(
      profileId,
      [{ effect, params: { ...params, script: 'scr.gallery' } }],
      120000,
      120,
      (p) => {
        p.scripts.push({ id: 'scr.gallery', name: snippet.name.en, source: snippet.source });
      },
    );
    return { project };
  }
  return { project: previewProject(profileId, [{ effect, params }]) };
}

/** The engine a preview opens its shows in. */
export interface PreviewEngineLike {
  openShow(bytes: Uint8Array): ShowHandle;
}

/** The project's first device compiled and opened; the caller owns and closes the handle. */
export async function openPreview(
  project: Project,
  assets?: Map<string, Uint8Array>,
  engine?: PreviewEngineLike,
): Promise<ShowHandle> {
  const bytes = previewBlob(project, assets);
  const eng = engine ?? (await (await import('../../explore/engine/engineWasm')).loadSharedEngine());
  return eng.openShow(bytes);
}

/** The render blob of the project's first device (compile errors pass to the caller). */
export function previewBlob(project: Project, assets?: Map<string, Uint8Array>): Uint8Array {
  const device = project.devices[0];
  if (!device) throw new Error('preview project has no device');
  return compileDevice(project, device.id, undefined, assets ? { assets } : {}).bytes;
}

/** The part of a show handle the brightness measure needs. */
export interface RangeRenderer {
  readonly durationMs: number;
  renderRange(t0Us: number, dtUs: number, count: number): Uint8Array | Uint16Array;
}

const BRIGHTNESS_CHUNK = 200;

/** The mean 8-bit level of every LED channel over the show, 0..1, in frames `stepMs` apart. */
export function averageBrightness(handle: RangeRenderer, limitMs = handle.durationMs, stepMs = 100): number {
  const frames = Math.max(1, Math.floor(Math.min(limitMs, handle.durationMs) / stepMs));
  let sum = 0;
  let count = 0;
  for (let k = 0; k < frames; k += BRIGHTNESS_CHUNK) {
    const n = Math.min(BRIGHTNESS_CHUNK, frames - k);
    const bytes = handle.renderRange(k * stepMs * 1000, stepMs * 1000, n);
    for (let i = 0; i < bytes.length; i++) sum += bytes[i]!;
    count += bytes.length;
  }
  return count === 0 ? 0 : sum / count / 255;
}

const pct = (fraction: number) => `${Math.round(fraction * 10000) / 100}%`;

/** A CSS background of the colours as hard-edged runs, resampled to at most `most` colours. */
export function pixelsGradient(colors: readonly string[], direction = 'to right', most = 256): string {
  if (colors.length === 0) return 'transparent';
  let list = colors;
  if (list.length > most) {
    const src = colors;
    list = Array.from({ length: most }, (_, i) => src[Math.floor(((i + 0.5) * src.length) / most)]!);
  }
  const runs: { color: string; start: number; end: number }[] = [];
  list.forEach((color, i) => {
    const last = runs[runs.length - 1];
    if (last && last.color === color) last.end = i + 1;
    else runs.push({ color, start: i, end: i + 1 });
  });
  if (runs.length === 1) return `linear-gradient(${direction}, ${runs[0]!.color} 0% 100%)`;
  const n = list.length;
  return `linear-gradient(${direction}, ${runs.map((r) => `${r.color} ${pct(r.start / n)} ${pct(r.end / n)}`).join(', ')})`;
}

/** A CSS background of palette stops at their positions. */
export function stopsGradient(stops: readonly Palette['stops'][number][], direction = 'to right'): string {
  if (stops.length === 0) return 'transparent';
  const sorted = [...stops].sort((a, b) => a.pos - b.pos);
  if (sorted.length === 1) return `linear-gradient(${direction}, ${sorted[0]!.color} 0% 100%)`;
  return `linear-gradient(${direction}, ${sorted.map((s) => `${s.color} ${pct(s.pos)}`).join(', ')})`;
}
