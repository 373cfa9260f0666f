// Renders the effect cases printed by the native engine_effect_frames tool in the WebAssembly module
// under node and checks every frame against the frozen table effect_frames.txt, the same table the
// native test checks.
// Usage: node wasm_effect_frames.mjs <lf_engine.wasm> <engine_effect_frames executable> <effect_frames.txt>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [wasmPath, toolPath, tablePath] = process.argv.slice(2);
const cases = JSON.parse(execFileSync(toolPath, { maxBuffer: 1 << 30 }).toString('utf8'));
const frozen = new Map();
for (const line of readFileSync(tablePath, 'utf8').split('\n')) {
  if (line === '' || line.startsWith('#')) continue;
  const [name, t, crc16, crcAngle] = line.trim().split(/\s+/);
  frozen.set(`${name} ${t}`, [parseInt(crc16, 16), parseInt(crcAngle, 16)]);
}

const { instance } = await WebAssembly.instantiate(readFileSync(wasmPath), {
  env: { emscripten_notify_memory_growth() {} },
});
const e = instance.exports;
e._initialize();

let failures = 0;
let frames = 0;
const u32 = (x) => x >>> 0;
for (const c of cases.cases) {
  const bytes = Buffer.from(c.hex, 'hex');
  const data = e.malloc(bytes.length);
  const show = e.malloc(e.lf_show_sizeof());
  new Uint8Array(e.memory.buffer, data, bytes.length).set(bytes);
  const rc = e.lf_show_open(show, data, bytes.length, 1);
  if (rc !== 0) {
    failures++;
    console.error(`${c.name}: open ${rc}`);
    continue;
  }
  const pixels = e.lf_show_pixel_count(show);
  const scratch = e.malloc(e.lf_scratch_size(pixels));
  const out = e.malloc(pixels * 6);
  const inputs = e.malloc(8);
  cases.times.forEach((t, k) => {
    const want = frozen.get(`${c.name} ${t}`);
    e.lf_render16(show, BigInt(t), out, scratch);
    const plain = u32(e.lf_crc32(out, pixels * 6, 0));
    const view = new DataView(e.memory.buffer, inputs, 8);
    view.setUint32(0, cases.angles[k], true);
    view.setUint32(4, 1, true);
    e.lf_render16_ex(show, BigInt(t), inputs, out, scratch);
    const angled = u32(e.lf_crc32(out, pixels * 6, 0));
    frames++;
    if (!want || want[0] !== plain || want[1] !== angled) {
      failures++;
      if (failures <= 20) console.error(`MISMATCH ${c.name} t=${t}: wasm ${plain.toString(16)}/${angled.toString(16)}, table ${want}`);
    }
  });
  for (const ptr of [scratch, out, inputs, show, data]) e.free(ptr);
}
if (frames !== frozen.size) {
  failures++;
  console.error(`${frames} frames rendered, ${frozen.size} in the table`);
}
console.log(`${cases.cases.length} cases, ${frames} frames checked against the table`);
console.log(`${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
process.exit(failures === 0 ? 0 : 1);
