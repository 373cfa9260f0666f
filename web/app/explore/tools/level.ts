// The frame level of a preview: the mean of every channel byte / 255, measured in the page's
// render engine over frames 100 ms apart, rendered in batches of 200. Effect loads are measured
// over the first 10 s of a 20 s one-effect show; a real show over its whole length. Results are
// cached per prop and load.
import type { ShowHandle } from '../engine/engineWasm';
import { defaultEffectParams } from '../../authoring/model/effects';
import type { EffectType, ParamValue } from '../../authoring/model/schema';
import {
  averageBrightness,
  openPreview,
  previewProject,
  type PreviewEngineLike,
} from '../../authoring/screens/preview';
import { buildStarterShow } from '../../authoring/starter';
import { getTemplate } from '../../authoring/props/templates';

export const LOADS = ['white', 'rainbow', 'fire', 'chase', 'sparkle'] as const;
export type Load = (typeof LOADS)[number];

const LOAD_CLIPS: Record<Load, { effect: EffectType; params: Record<string, ParamValue> }> = {
  white: { effect: 'solid', params: { color: '#ffffff' } },
  rainbow: { effect: 'rainbow', params: {} },
  fire: { effect: 'fire', params: {} },
  chase: { effect: 'chase', params: { color: '#20e0ff', count: 2 } },
  sparkle: { effect: 'sparkle', params: { color: '#ffffff' } },
};

export const LEVEL_SHOW_MS = 20_000;
export const LEVEL_WINDOW_MS = 10_000;
export const LEVEL_STEP_MS = 100;

/** The one-effect project a load is measured with. */
export function loadProject(profileId: string, load: Load) {
  const c = LOAD_CLIPS[load];
  return previewProject(
    profileId,
    [{ effect: c.effect, params: { ...defaultEffectParams(c.effect), ...c.params } }],
    LEVEL_SHOW_MS,
  );
}

const cache = new Map<string, Promise<number>>();

async function measure(open: () => Promise<ShowHandle>, limitMs?: number): Promise<number> {
  const handle = await open();
  try {
    return averageBrightness(handle, limitMs ?? handle.durationMs, LEVEL_STEP_MS);
  } finally {
    handle.close();
  }
}

function cached(key: string, run: () => Promise<number>): Promise<number> {
  let p = cache.get(key);
  if (!p) {
    p = run();
    cache.set(key, p);
    // A failed measurement is not kept, so the next visit tries again.
    p.catch(() => cache.delete(key));
  }
  return p;
}

/** The frame level of a one-effect load on a prop. */
export function effectLevel(profileId: string, load: Load, engine?: PreviewEngineLike): Promise<number> {
  return cached(`effect|${profileId}|${load}`, () =>
    measure(() => openPreview(loadProject(profileId, load), undefined, engine), LEVEL_WINDOW_MS),
  );
}

/** The frame level of a starter template's show built for one prop of the profile. */
export function showLevel(
  profileId: string,
  templateId: string,
  lang: 'cs' | 'en',
  engine?: PreviewEngineLike,
): Promise<number> {
  return cached(`show|${profileId}|${templateId}|${lang}`, () => {
    const profile = getTemplate(profileId);
    const name = profile?.name ?? profileId;
    const show = buildStarterShow(templateId, {
      lang,
      roster: [{ name, profileId }],
      projectId: 'battery',
      now: () => new Date(0),
    });
    const device = show.project.devices[0];
    if (device) show.project.devices = [device];
    return measure(() => openPreview(show.project, show.assets, engine));
  });
}

/** Forgets every measurement (tests). */
export function clearLevelCache(): void {
  cache.clear();
}
