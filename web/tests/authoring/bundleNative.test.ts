// @vitest-environment node
// Bundles the page writes, read by the library's own reader and played by the native engine: the
// same header fields, hashes, frames and curve values as the page's readers and engine binding.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { writeShowBundle } from '../../app/authoring/compiler/bundle';
import { writeLfsb } from '../../app/authoring/compiler/lfsb';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { BUNDLE_TOOL, describeWithTools, ENGINE_WASM, runBundleTool } from '../support/nativeTools';
import { compareWithNative } from './bundleCompare';
import { AUDIO, AUDIO_ID, blobsOf, bundleProject } from './bundleFixtures';
import { fullBlob } from './lfsbFixtures';

describeWithTools(
  'page bundles in the library reader and the native engine',
  { STAGEHAND_BUNDLE_TOOL: BUNDLE_TOOL, STAGEHAND_ENGINE_WASM: ENGINE_WASM },
  () => {
    const dir = mkdtempSync(join(tmpdir(), 'lfshow-native-'));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    let engine: EngineWasm;
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
    }, 120_000);

    it('accepts the written bundle and agrees on every slot', () => {
      const p = bundleProject();
      const blobs = blobsOf(p);
      // A blob with every pool but scripts, in the last slot.
      blobs.set('d2', writeLfsb(fullBlob({ scripts: [], pixelCount: 72, deviceSlot: 2 })));
      const bytes = writeShowBundle(p, blobs, { assets: new Map([[AUDIO_ID, AUDIO]]) });
      expect(compareWithNative(bytes, 'three.lfshow', dir, engine)).toBeGreaterThan(100);
    }, 120_000);

    it('is refused by the library where the page refuses it', () => {
      const p = bundleProject();
      const blobs = blobsOf(p);
      const bad = blobs.get('d1')!.slice();
      bad[70] = bad[70]! ^ 1;
      blobs.set('d1', bad);
      const path = join(dir, 'bad.lfshow');
      writeFileSync(path, writeShowBundle(p, blobs));
      const { report } = runBundleTool(path);
      expect(report.ok).toBe(false);
      expect(report.error).toContain('devices/01-poi-2.lfsb');
    }, 60_000);
  },
);
