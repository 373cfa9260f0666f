// @vitest-environment node
// Compiled fixture projects through the library's reader and the native engine: every blob opens,
// and header fields, hashes, frame CRCs and curve values agree with the page's readers and engine.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import {
  buildShowBundle,
  compileDevice,
  compileProjectDetailed,
  NONE,
  writeLfsb,
  writeShowBundle,
} from '../../app/authoring/compiler';
import { bundleProject } from './bundleFixtures';
import { clip, oneDeviceProject, track } from './compilerFixtures';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { BUNDLE_TOOL, describeWithTools, ENGINE_WASM } from '../support/nativeTools';
import { compareWithNative } from './bundleCompare';
import { choreographedProject } from './choreoFixture';
import { richProject } from './richFixture';

describeWithTools(
  'compiled shows in the library reader and the native engine',
  { STAGEHAND_BUNDLE_TOOL: BUNDLE_TOOL, STAGEHAND_ENGINE_WASM: ENGINE_WASM },
  () => {
    const dir = mkdtempSync(join(tmpdir(), 'lfshow-compiled-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    let engine: EngineWasm;
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
    }, 120_000);

    it('plays the rich fixture the same natively and in the page', () => {
      const { project, assets } = richProject();
      const r = compileProjectDetailed(project, { assets });
      expect(r.devices.get('strip')!.stats.scripts).toBe(1);
      expect(r.devices.get('vp')!.stats.pictures).toBe(3);
      const frames = compareWithNative(buildShowBundle(project, { assets }).bundle, 'rich.lfshow', dir, engine);
      expect(frames).toBeGreaterThan(500);
    }, 300_000);

    it('plays a choreographed show with its offstage blackout the same natively and in the page', () => {
      const p = choreographedProject();
      const frames = compareWithNative(buildShowBundle(p).bundle, 'choreo.lfshow', dir, engine);
      expect(frames).toBeGreaterThan(100);
      // The wash goes black over 250 ms after the exit at 4 s, and comes back over the 300 ms before
      // the entrance at 6 s.
      const h = engine.openShow(compileDevice(p, 'vp').bytes);
      try {
        const lit = (ms: number) => h.render16(ms * 1000).some((v) => v > 0);
        const times = [3700, 4100, 4300, 5000, 5650, 5850, 7000];
        expect(times.map(lit)).toEqual([true, true, false, false, false, true, true]);
      } finally {
        h.close();
      }
    }, 300_000);

    it('holds frames worked out by hand: a solid clip at its ends, half a fade, a reversed pattern', () => {
      const p = oneDeviceProject([
        track([
          clip({ effect: 'solid', start: 1000, end: 2000, params: { color: '#ff0000' } }),
          clip({ effect: 'solid', start: 3000, end: 5000, fadeIn: 1000, params: { color: '#0000ff' } }),
          clip({
            effect: 'pattern',
            start: 6000,
            end: 7000,
            reverse: true,
            segment: { kind: 'range', start: 0, end: 3, unit: 'px' },
            params: { pattern: 'rgb' },
          }),
        ]),
      ]);
      p.patterns = [
        { id: 'rgb', name: 'rgb', category: 'x', tags: [], pixels: ['#ff0000', '#00ff00', '#0000ff'], fit: 'crop' },
      ];
      const h = engine.openShow(compileDevice(p, 'dev').bytes);
      try {
        const px = (t: number, i: number) => Array.from(h.render16(t).subarray(3 * i, 3 * i + 3));
        expect([px(999_999, 0), px(1_000_000, 0), px(1_999_999, 99), px(2_000_000, 0)]).toEqual([
          [0, 0, 0],
          [65535, 0, 0],
          [65535, 0, 0],
          [0, 0, 0],
        ]);
        const half = px(3_500_000, 50);
        expect([half[0], half[1]]).toEqual([0, 0]);
        expect(Math.abs(half[2]! - 32767.5)).toBeLessThanOrEqual(1);
        expect([px(6_500_000, 0), px(6_500_000, 1), px(6_500_000, 2), px(6_500_000, 3)]).toEqual([
          [0, 0, 65535],
          [0, 65535, 0],
          [65535, 0, 0],
          [0, 0, 0],
        ]);
      } finally {
        h.close();
      }
    }, 60_000);

    it('evaluates blob curves as the engine does: every shape, extreme values, segments past 2^53', () => {
      const p = bundleProject();
      const shapes = [0, 1, 2, 3, 4, 9];
      const curves = shapes.flatMap((shape) => [
        {
          points: [
            { tMs: 0, value: -0x80000000, shape },
            { tMs: 4_000_000_000, value: 0x7fffffff, shape },
            { tMs: 4_294_967_295, value: -1, shape },
          ],
        },
        {
          points: [
            { tMs: 5, value: 0x7fffffff, shape },
            { tMs: 6, value: -0x80000000, shape },
            { tMs: 3_000_000_000, value: 12345, shape: 1 },
          ],
        },
        {
          points: [
            { tMs: 0, value: 100, shape },
            { tMs: 1000, value: -100, shape },
            { tMs: 1000, value: 7, shape },
            { tMs: 2000, value: 9, shape },
          ],
        },
      ]);
      const blob = writeLfsb({
        showId: 1,
        durationMs: 1000,
        pixelCount: 20,
        flags: 0,
        fpsHint: 60,
        deviceSlot: 0,
        maxClipLenMs: 0,
        minColumnRateHz: 0,
        layers: [{ blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE }],
        clips: [],
        params: [],
        curves,
        patterns: [],
        master: { brightnessCurve: NONE, staticBrightness: 65535 },
      });
      p.devices = [p.devices[0]!];
      const bytes = writeShowBundle(p, new Map([['d0', blob]]));
      expect(compareWithNative(bytes, 'curves.lfshow', dir, engine)).toBeGreaterThan(0);
    }, 120_000);
  },
);
