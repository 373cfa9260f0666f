// The playground's comet at 144 pixels through the playground's own runner: on the engine's
// WebAssembly module (loaded in node as the page loads it) against the page's reference
// interpreter, each rendering the same second of 60 frames per run, in the same process. Vitest's
// summary gives the ratio; the bench checks nothing.
// Run: STAGEHAND_ENGINE_WASM=… npx vitest bench --run bench/script_comet.bench.ts
import { readFileSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { compileScript } from '../app/authoring/script';
import { loadEngine } from '../app/explore/engine';
import { COMET_SOURCE, DEFAULT_TEMPO, PREVIEW_MS } from '../academy/src/widgets/script/language';
import { ScriptRunner, type RunnerSetup, type ScriptEngine } from '../academy/src/widgets/script/runner';

const PIXELS = 144;
/** One second of the preview at 60 frames a second, a little into the show. */
const TIMES_US = Array.from({ length: 60 }, (_, k) => 2_000_000 + k * 16_667);

const result = compileScript(COMET_SOURCE);
if (!result.ok) throw new Error(JSON.stringify(result.diagnostics));
const setup: RunnerSetup = { result, pixelCount: PIXELS, durationMs: PREVIEW_MS, bpm: DEFAULT_TEMPO };
const engine = await loadEngine({ wasmBinary: readFileSync(process.env.STAGEHAND_ENGINE_WASM!) });
const onEngine = new ScriptRunner(engine as unknown as ScriptEngine);
onEngine.load(setup);
if (onEngine.backend !== 'wasm') throw new Error(`the engine did not open the comet: ${onEngine.note}`);
const onVm = new ScriptRunner(null);
onVm.load(setup);

let sink = 0;
const second = (r: ScriptRunner) => () => {
  for (const t of TIMES_US) sink ^= r.render(t)[(t >> 4) % (PIXELS * 3)]!;
};

describe(`the comet at ${PIXELS} pixels, ${TIMES_US.length} frames (pixel cost ${result.cost!.pixel})`, () => {
  bench('engine module (effect 18)', second(onEngine), { time: 2000 });
  bench('reference interpreter', second(onVm), { time: 2000 });
});

export const keep = () => sink;
