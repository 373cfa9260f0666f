// @vitest-environment node
// The script shows of the playground and the gallery in the native engine and the page engine: the
// comet and every example, written as the runner writes them, open in the native engine with their
// CRC; their frame CRCs and curves agree between native and page engine; and the page engine's
// 8-bit frames equal the reference interpreter's at a set of times.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { writeShowBundle } from '../../app/authoring/compiler/bundle';
import { createDeviceInstance, createProject } from '../../app/authoring/model/factories';
import { compileScript, SNIPPETS } from '../../app/authoring/script';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { COMET_ID, COMET_SOURCE, PREVIEW_MS } from '../../academy/src/widgets/script/language';
import { ScriptRunner, type RunnerSetup, type ScriptEngine } from '../../academy/src/widgets/script/runner';
import { compareWithNative } from '../authoring/bundleCompare';
import { BUNDLE_TOOL, describeWithTools, ENGINE_WASM } from '../support/nativeTools';

const EXAMPLES = [{ id: COMET_ID, source: COMET_SOURCE, tags: [] as string[] }, ...SNIPPETS];

/** The runner setups worth checking for an example: the gallery's and the playground's variations. */
function setups(e: (typeof EXAMPLES)[number]): RunnerSetup[] {
  const result = compileScript(e.source);
  const sliders = result.controls.filter((c) => c.kind === 'slider').map((c) => c.name);
  const auto = e.tags.includes('automation') ? sliders : [];
  return [
    { result, automated: auto, pixelCount: 72, durationMs: PREVIEW_MS, bpm: 120 },
    { result, automated: sliders, pixelCount: 36, durationMs: PREVIEW_MS, bpm: 180 },
    { result, automated: auto, pixelCount: 144, durationMs: PREVIEW_MS, bpm: 60 },
  ];
}

const TIMES_US = [0, 1_000, 250_000, 999_000, 5_000_000, 12_345_000, 20_000_000, 31_999_000, 32_000_000];

describeWithTools(
  'script shows in the native and the page engine',
  { STAGEHAND_BUNDLE_TOOL: BUNDLE_TOOL, STAGEHAND_ENGINE_WASM: ENGINE_WASM },
  () => {
    const dir = mkdtempSync(join(tmpdir(), 'lfscript-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    let engine: EngineWasm;
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
    }, 120_000);

    it('opens every script show natively with its CRC, with the page engine’s frame CRCs and curves', () => {
      const blobs = new Map<string, Uint8Array>();
      const devices = EXAMPLES.flatMap((e) =>
        setups(e).map((s, k) => {
          const r = new ScriptRunner(null);
          r.load(s);
          const id = `${e.id}-${k}`;
          blobs.set(id, r.show!);
          return createDeviceInstance({ id, name: id, profileId: 'lf.staff.2x36' });
        }),
      );
      let n = 0;
      const env = { random: (k: number) => new Uint8Array(k).fill(++n & 0xff), now: () => new Date(0) };
      const project = createProject(
        { id: 'academy.lfscript', name: 'Script shows', durationMs: PREVIEW_MS, devices },
        env,
      );
      const bundle = writeShowBundle(project, blobs);
      expect(compareWithNative(bundle, 'scripts.lfshow', dir, engine)).toBeGreaterThan(EXAMPLES.length * 3 * 20);
    }, 300_000);

    it.each(EXAMPLES.map((e) => [e.id, e] as const))(
      '%s: the page engine’s 8-bit frames equal the reference interpreter’s',
      (_, e) => {
        for (const s of setups(e)) {
          const wasm = new ScriptRunner(engine as unknown as ScriptEngine);
          const vm = new ScriptRunner(null);
          wasm.load(s);
          vm.load(s);
          expect([wasm.backend, vm.backend]).toEqual(['wasm', 'vm']);
          let lit = 0;
          for (const t of TIMES_US) {
            const a = Array.from(wasm.render(t));
            const b = Array.from(vm.render(t));
            expect(a, `${e.id} ${s.pixelCount} px ${s.bpm} BPM at ${t} µs`).toEqual(b);
            lit += a.reduce((x, y) => x + y, 0);
          }
          expect(lit, `${e.id} lights something`).toBeGreaterThan(0);
          wasm.dispose();
        }
      },
    );
  },
);
