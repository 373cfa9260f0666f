// The native programs the comparison tests run: ctest passes their paths in the environment
// (STAGEHAND_SCRIPT_TOOL: the engine's script render tool, STAGEHAND_FRAME_CRCS: the engine's
// golden frame list, STAGEHAND_ENGINE_WASM: the engine's WebAssembly module, STAGEHAND_BUNDLE_TOOL:
// the library's bundle reader with the native engine behind it). Under CI a missing path fails the test that needs it; a developer's plain
// `vitest` run without them leaves those tests out with a notice.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { describe } from 'vitest';

export const SCRIPT_TOOL = process.env.STAGEHAND_SCRIPT_TOOL ?? '';
export const ENGINE_WASM = process.env.STAGEHAND_ENGINE_WASM ?? '';
export const FRAME_CRCS = process.env.STAGEHAND_FRAME_CRCS ?? '';
export const BUNDLE_TOOL = process.env.STAGEHAND_BUNDLE_TOOL ?? '';

const inCi = () => process.env.CI === 'true' || process.env.CI === '1';

/** `describe` when every path exists; under CI a failing suite otherwise. */
export function describeWithTools(name: string, paths: Record<string, string>, body: () => void): void {
  const missing = Object.entries(paths)
    .filter(([, p]) => p === '' || !existsSync(p))
    .map(([k, p]) => `${k}=${p || '(unset)'}`);
  if (missing.length === 0) {
    describe(name, body);
  } else if (inCi()) {
    describe(name, () => {
      throw new Error(`${name}: needs the native build's files: ${missing.join(', ')}`);
    });
  } else {
    console.warn(`${name}: left out without ${missing.join(', ')} (ctest passes them)`);
    describe.skip(name, body);
  }
}

/** Runs the script render tool on `commands` (one a line); its answers, one a line. */
export function runScriptTool(commands: string[]): string[] {
  const r = spawnSync(SCRIPT_TOOL, [], { input: commands.join('\n') + '\n', maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`script tool failed (${r.status}): ${r.stderr?.toString()}`);
  const lines = r.stdout.toString('utf8').split('\n');
  lines.pop();
  if (lines.length !== commands.length) throw new Error(`script tool answered ${lines.length} of ${commands.length}`);
  return lines;
}

export const fromB64 = (s: string) => new Uint8Array(Buffer.from(s, 'base64'));
export const toB64 = (b: Uint8Array) => Buffer.from(b).toString('base64');

/** 16-bit little-endian words from base64. */
export function words(b64: string): Uint16Array {
  const bytes = fromB64(b64);
  const out = new Uint16Array(bytes.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = bytes[2 * i]! | (bytes[2 * i + 1]! << 8);
  return out;
}

/** A small seeded generator (mulberry32): the same seed gives the same cases everywhere. */
export function rng(seed: number): (bound: number) => number {
  let a = seed >>> 0;
  return (bound: number) => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % bound) >>> 0;
  };
}

/** What the bundle tool says of a `.lfshow` file: its first line, then one answer per command. */
export function runBundleTool(file: string, commands: string[] = []): { report: any; answers: string[] } {
  const r = spawnSync(BUNDLE_TOOL, [file], { input: commands.join('\n') + '\n', maxBuffer: 1 << 30 });
  const lines = r.stdout.toString('utf8').split('\n');
  lines.pop();
  const report = JSON.parse(lines[0] ?? 'null');
  if (r.status !== 0 && report?.ok !== false)
    throw new Error(`bundle tool failed (${r.status}): ${r.stderr?.toString()}`);
  return { report, answers: lines.slice(1) };
}
