// renderScript of a worst-case script (a full pixel budget of arithmetic and built-ins) at 4,096
// pixels against the engine's own machine in its WebAssembly module rendering the same script.
// Run: STAGEHAND_SCRIPT_TOOL=… STAGEHAND_ENGINE_WASM=… npx vitest bench --run bench/script_vm.bench.ts
// The same comparison in headless chromium, in the built page: BM_ScriptVmPageChromium in bench/script_bench.cpp.
import { readFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { compileScript, renderScript } from '../app/authoring/script';
import { loadEngine } from '../app/explore/engine';
import { fromB64, runScriptTool } from '../tests/support/nativeTools';

const source = `export function render(index, count, time) {
  var s = 0
  for (var k = 0; k < 43; k++) {
    s = s + sin(pos * k + time) * wave(k * 0.1)
  }
  hsv(s, 1, 1)
}
`;
const compiled = compileScript(source);
if (!compiled.ok) throw new Error(JSON.stringify(compiled.diagnostics));
const blob = compiled.bytecode!;
const [line] = runScriptTool([`show ${Buffer.from(blob).toString('base64')} 4096 0 10000 - - - - - - 0`]);
const show = fromB64(line!.split(' ')[1]!);
const engine = await loadEngine({ wasmBinary: readFileSync(process.env.STAGEHAND_ENGINE_WASM!) });
const handle = engine.openShow(show);
const out = new Uint16Array(4096 * 3);
let t = 0;

describe(`script_vm (pixel cost ${compiled.cost!.pixel})`, () => {
  bench('renderScript, 4096 pixels', () => {
    renderScript(blob, 4096, { tUs: (t += 16_667), TUs: 10_000_000 });
  });
  bench('engine machine in the module, 4096 pixels', () => {
    handle.render16((t += 16_667) % 9_000_000, out);
  });
});
