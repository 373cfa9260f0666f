// The compile pipeline's demo: a four-prop project of one minute, compiled per device, written as a
// project file and as a show bundle, so that the widget can show the real sizes of every stage.
import {
  compileProjectDetailed,
  hex8,
  inspectLfsb,
  writeShowBundle,
  type LfsbSectionInfo,
} from '../../../../app/authoring/compiler';
import {
  createClip,
  createDeviceInstance,
  createProject,
  createTrack,
} from '../../../../app/authoring/model/factories';
import type { Clip, EffectType, ParamValue, Project } from '../../../../app/authoring/model/schema';
import { writeProjectFile } from '../../../../app/authoring/projectFile';
import type { Lang } from '../../toc';
import { fmtNumber } from '../../lang';

export const PIPELINE_MS = 60000;

export const PIPELINE_DEVICES: readonly { id: string; name: string; profileId: string }[] = [
  { id: 'poiL', name: 'Poi L', profileId: 'lf.poi.apa102.20' },
  { id: 'poiR', name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  { id: 'staff', name: 'Staff', profileId: 'lf.staff.2x36' },
  { id: 'fan', name: 'Fan', profileId: 'lf.fan.7rib' },
];

/** The k-th accent strobe (k = 0..15): the last beat of every second bar at 120 BPM. */
export const strobeSpan = (k: number): [number, number] => [(8 * k + 7) * 500, (8 * k + 8) * 500];

export function pipelineProject(): Project {
  let n = 0;
  // Fixed ids and time stamps: every mount builds the same project and so the same sizes.
  const env = { random: (k: number) => new Uint8Array(k).fill(++n & 0xff), now: () => new Date(0) };
  const clip = (
    id: string,
    effect: EffectType,
    start: number,
    end: number,
    params: Record<string, ParamValue> = {},
    fadeOut = 0,
  ): Clip => createClip({ id, effect, start, end, fadeOut, params }, {}, env);
  return createProject(
    {
      name: 'Pipeline demo',
      durationMs: PIPELINE_MS,
      devices: PIPELINE_DEVICES.map((d) => createDeviceInstance(d, env)),
      tracks: [
        createTrack(
          {
            id: 'acc',
            name: 'Accents',
            blend: 'add',
            clips: Array.from({ length: 16 }, (_, k) => {
              const [a, b] = strobeSpan(k);
              return clip(`acc${k}`, 'strobe', a, b, { color: '#ffffff' });
            }),
          },
          env,
        ),
        createTrack(
          {
            id: 'main',
            name: 'All',
            clips: [
              clip('wipe', 'wipe', 0, 8000, { pattern: 'lib.pat.gradient.ocean' }, 500),
              clip('chase', 'chase', 8000, 24000, { color: '#ff4f7a', count: 3 }),
              clip('rainbow', 'rainbow', 24000, 44000),
              clip('fire', 'fire', 44000, 60000, {}, 2000),
            ],
          },
          env,
        ),
      ],
    },
    env,
  );
}

export interface BlobInfo {
  deviceId: string;
  name: string;
  size: number;
  sections: readonly LfsbSectionInfo[];
  clips: number;
  params: number;
  curves: number;
  pixels: number;
  crcOk: boolean;
  buildId: string;
}

export interface PipelineRun {
  projectBytes: number;
  compileMs: number;
  blobs: BlobInfo[];
  bundleBytes: number;
}

/** Compiles every device (timed), and writes the project file and the bundle. */
export function runPipeline(project: Project, now: () => number = () => performance.now()): PipelineRun {
  const projectBytes = writeProjectFile({ project }).length;
  const t0 = now();
  const compiled = compileProjectDetailed(project);
  const compileMs = now() - t0;
  const bytes = new Map([...compiled.devices].map(([id, r]) => [id, r.bytes]));
  const blobs = project.devices.map((d): BlobInfo => {
    const blob = bytes.get(d.id)!;
    const r = inspectLfsb(blob);
    return {
      deviceId: d.id,
      name: d.name,
      size: blob.length,
      sections: r.sections,
      clips: r.clips.length,
      params: r.params.length,
      curves: r.curves.length,
      pixels: r.header.pixelCount,
      crcOk: r.crcOk,
      buildId: hex8(r.header.buildId),
    };
  });
  return { projectBytes, compileMs, blobs, bundleBytes: writeShowBundle(project, bytes).length };
}

/** A size: bytes under 1024, else kilobytes with one decimal. */
export function sizeText(lang: Lang, bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${fmtNumber(lang, bytes / 1024, 1)} kB`;
}

export function blobLine(lang: Lang, b: BlobInfo): string {
  const status = b.crcOk ? 'OK' : '✗';
  return lang === 'cs'
    ? `klipy ${b.clips}, parametry ${b.params}, křivky ${b.curves}, pixely ${b.pixels} · CRC ${status} · build ${b.buildId}`
    : `${b.clips} clips, ${b.params} params, ${b.curves} curves, ${b.pixels} pixels · CRC ${status} · build ${b.buildId}`;
}
