// @vitest-environment node
// Compiled fixture projects through the library's reader and the native engine: every blob opens,
// and header fields, hashes, frame CRCs and curve values agree with the page's readers and engine.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { buildShowBundle, compileProjectDetailed } from '../../app/authoring/compiler';
import { loadEngine, type EngineWasm } from '../../app/explore/engine';
import { BUNDLE_TOOL, describeWithTools, ENGINE_WASM } from '../support/nativeTools';
import { compareWithNative } from './bundleCompare';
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
      const frames = compareWithNative(buildShowBundle(project, { assets }), 'rich.lfshow', dir, engine);
      expect(frames).toBeGreaterThan(500);
    }, 300_000);
  },
);
