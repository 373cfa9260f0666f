// Renders one blob with lf_render16 in the WebAssembly module for about a second and prints
// {"frames": N, "ns": total, "crc": crc of the first frame}. Usage:
//   node engine_bench.mjs <lf_engine.wasm> <blob file> <t0_us> <dt_us> <frames per lap>
import { readFileSync } from 'node:fs';

const [wasmPath, blobPath, t0Arg, dtArg, lapArg] = process.argv.slice(2);
const { instance } = await WebAssembly.instantiate(readFileSync(wasmPath), {
  env: { emscripten_notify_memory_growth() {} },
});
const e = instance.exports;
e._initialize();
const bytes = readFileSync(blobPath);
const data = e.malloc(bytes.length);
new Uint8Array(e.memory.buffer, data, bytes.length).set(bytes);
const show = e.malloc(e.lf_show_sizeof());
const rc = e.lf_show_open(show, data, bytes.length, 1);
if (rc !== 0) throw new Error(`lf_show_open: ${rc}`);
const pixels = e.lf_show_pixel_count(show);
const scratch = e.malloc(e.lf_scratch_size(pixels));
const out = e.malloc(pixels * 6);
const t0 = BigInt(t0Arg);
const dt = BigInt(dtArg);
const lap = Number(lapArg);

e.lf_render16(show, t0, out, scratch);
const crc = e.lf_crc32(out, pixels * 6, 0) >>> 0;
for (let i = 0; i < 200; i++) e.lf_render16(show, t0 + BigInt(i % lap) * dt, out, scratch);  // warm-up

let frames = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
while (elapsed < 1_000_000_000n) {
  for (let i = 0; i < lap; i++) e.lf_render16(show, t0 + BigInt(i) * dt, out, scratch);
  frames += lap;
  elapsed = process.hrtime.bigint() - start;
}
console.log(JSON.stringify({ frames, ns: Number(elapsed), crc }));
