// @vitest-environment node
// The committed demo show in the library's reader and both engines: every slot opens in the
// native engine with its CRC, and its frame CRCs over the clip edges and a grid of times and
// angles equal the page engine's `frameCrc`.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { compareWithNative } from '../authoring/bundleCompare';
import { BUNDLE_TOOL, describeWithTools, ENGINE_WASM } from '../support/nativeTools';

describeWithTools(
  'demo show in the native engine',
  { STAGEHAND_BUNDLE_TOOL: BUNDLE_TOOL, STAGEHAND_ENGINE_WASM: ENGINE_WASM },
  () => {
    const dir = mkdtempSync(join(tmpdir(), 'lfshow-demo-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    let engine: EngineWasm;
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
    }, 120_000);

    it('gives the page engine frame CRCs on every slot', () => {
      const bytes = new Uint8Array(readFileSync(resolve(__dirname, '../../demo/demo.lfshow')));
      // Eight slots, each with its clip edges, fades and a grid, at and off the angle.
      expect(compareWithNative(bytes, 'demo.lfshow', dir, engine)).toBeGreaterThan(8 * 50);
    }, 300_000);
  },
);
