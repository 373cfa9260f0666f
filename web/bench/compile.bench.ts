// buildShowBundle of a 5-minute show on 8 props (6 poi, 2 visual poi with pictures; about 40 clips
// each on 4 tracks, curves, two scripts, a 5-minute WAV) cold and after a one-clip edit with the
// cache, against readShowBundle of the same bytes with verification, in the same run.
// Run: npx vitest bench --run bench/compile.bench.ts (STAGEHAND_BENCH_OUT=file keeps the bundle;
// with it, STAGEHAND_BUNDLE_IMPORT_CHECK=build/release/bench/bundle_import_check adds the library's
// native reader on that file, timed as a whole process)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { buildShowBundle, CompileCache, readShowBundle } from '../app/authoring/compiler';
import { encodePng } from '../app/authoring/compiler/pictures';
import { createClip, createDeviceInstance, createProject, createTrack } from '../app/authoring/model/factories';
import { EFFECT_TYPES, type Project } from '../app/authoring/model/schema';

const SCRIPTS = [
  'param speed = slider(1, 0, 4, "Speed")\nexport function render(index, count, time) {\n  hsv(pos + time * speed, 1, 1)\n}\n',
  'export function render(index, count, time) {\n  palette(0, frac(pos * 2 + beats))\n}\n',
];

function wav(seconds: number): Uint8Array {
  const rate = 48000;
  const n = seconds * rate * 2;
  const b = new Uint8Array(44 + 2 * n);
  const v = new DataView(b.buffer);
  b.set([0x52, 0x49, 0x46, 0x46], 0);
  v.setUint32(4, 36 + 2 * n, true);
  b.set([0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20], 8);
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 2, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 4, true);
  v.setUint16(32, 4, true);
  v.setUint16(34, 16, true);
  b.set([0x64, 0x61, 0x74, 0x61], 36);
  v.setUint32(40, 2 * n, true);
  let x = 1;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    v.setInt16(44 + 2 * i, Math.round(Math.sin(i / 40) * 8000) + ((x >>> 16) & 255) - 128, true);
  }
  return b;
}

function benchProject(): { project: Project; assets: Map<string, Uint8Array> } {
  const p = createProject({ id: 'bench-show', name: 'Bench show', durationMs: 300_000 });
  const picture = (seed: number) => {
    const w = 200;
    const h = 72;
    const d = new Uint8Array(w * h * 4);
    for (let i = 0; i < w * h; i++) d.set([(i * seed) & 255, (i >> 3) & 255, (i * 7) & 255, 255], 4 * i);
    return encodePng({ width: w, height: h, data: d, channels: 4 });
  };
  const assets = new Map<string, Uint8Array>([
    ['logo.png', picture(3)],
    ['stars.png', picture(5)],
    ['song.wav', wav(300)],
  ]);
  p.audio = {
    assetId: 'song.wav',
    fileName: 'song.wav',
    durationMs: 300_000,
    offsetMs: 0,
    gainDb: 0,
    sampleRate: 48000,
    channels: 2,
    sha256: '',
  };
  p.pictures = ['logo', 'stars'].map((id) => ({
    id,
    name: id,
    assetId: `${id}.png`,
    width: 200,
    height: 72,
    fit: 'stretch' as const,
    flipVertical: false,
    blackThreshold: 8,
  }));
  p.scripts = SCRIPTS.map((source, i) => ({ id: `s${i}`, name: `Script ${i}`, source }));
  p.devices = [
    ...Array.from({ length: 6 }, (_, i) =>
      createDeviceInstance({ id: `poi${i}`, name: `Poi ${i}`, profileId: 'lf.poi.apa102.128' }),
    ),
    ...Array.from({ length: 2 }, (_, i) =>
      createDeviceInstance({ id: `vp${i}`, name: `Visual ${i}`, profileId: 'lf.visualpoi.apa102.72' }),
    ),
  ];
  const effects = EFFECT_TYPES.filter((e) => e !== 'picture' && e !== 'script');
  for (const d of p.devices) {
    for (let k = 0; k < 4; k++) {
      const t = createTrack({
        id: `${d.id}-t${k}`,
        name: `${d.name} ${k}`,
        target: { kind: 'devices', deviceIds: [d.id] },
      });
      for (let c = 0; c < 10; c++) {
        const start = c * 30_000 + k * 1000;
        const visual = d.id.startsWith('vp') && k === 0;
        const effect = visual ? 'picture' : c % 5 === 4 ? 'script' : effects[(c + k) % effects.length]!;
        const params: Record<string, unknown> =
          effect === 'picture'
            ? { pictures: [c % 2 ? 'logo' : 'stars'], columnRate: { unit: 'col/s', value: 300 } }
            : effect === 'script'
              ? {
                  script: `s${c % 2}`,
                  palette: 'lib.pal.rainbow',
                  'ctl.speed': {
                    curve: {
                      points: [
                        { t: 0, v: 0.5, shape: 'linear' },
                        { t: 20_000, v: 3, shape: 'smooth' },
                      ],
                    },
                  },
                }
              : {};
        t.clips.push(
          createClip({
            id: `${t.id}-c${c}`,
            effect,
            start,
            end: start + 25_000,
            fadeIn: 500,
            opacityCurve:
              c % 3 === 0
                ? {
                    points: [
                      { t: 0, v: 0, shape: 'easeIn' },
                      { t: 5000, v: 1, shape: 'linear' },
                    ],
                  }
                : null,
            params: params as never,
          }),
        );
      }
      p.tracks.push(t);
    }
  }
  p.master.brightness = {
    points: [
      { t: 0, v: 0.5, shape: 'smooth' },
      { t: 300_000, v: 1, shape: 'linear' },
    ],
  };
  return { project: p, assets };
}

const { project, assets } = benchProject();
const bytes = buildShowBundle(project, { assets }).bundle;
// The same file for the native reader when a path is given.
const importCheck = process.env.STAGEHAND_BUNDLE_IMPORT_CHECK;
const benchFile = process.env.STAGEHAND_BENCH_OUT;
if (benchFile) writeFileSync(benchFile, bytes);
const cache = new CompileCache();
buildShowBundle(project, { assets, cache });
let edit = 0;

describe(`compile (${(bytes.length / 1e6).toFixed(1)} MB bundle)`, () => {
  bench('buildShowBundle, cold', () => {
    buildShowBundle(project, { assets });
  });
  bench('buildShowBundle after a one-clip edit, cached', () => {
    const edited = {
      ...project,
      tracks: project.tracks.map((t, i) =>
        i === 0 ? { ...t, clips: t.clips.map((c, j) => (j === 0 ? { ...c, opacity: (edit++ % 100) / 100 } : c)) } : t,
      ),
    };
    buildShowBundle(edited, { assets, cache });
  });
  bench('readShowBundle with verification', () => {
    readShowBundle(bytes);
  });
  if (importCheck && benchFile)
    bench('native read_show_bundle_file, whole process', () => {
      execFileSync(importCheck, [benchFile]);
    });
});
