// Renders the blobs printed by the native engine_frame_crcs tool in the WebAssembly module under node
// and checks that every open result, header value and frame CRC is the same as natively.
// Usage: node wasm_frames.mjs <lf_engine.wasm> <engine_frame_crcs executable>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [wasmPath, toolPath] = process.argv.slice(2);
const expected = JSON.parse(execFileSync(toolPath, { maxBuffer: 1 << 30 }).toString('utf8'));

const { instance, module } = await WebAssembly.instantiate(readFileSync(wasmPath), {
  env: { emscripten_notify_memory_growth() {} },
});
const e = instance.exports;
e._initialize();

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    if (failures <= 20) console.error('MISMATCH', what);
  }
}

// The module's interface itself.
const wanted = ['lf_crc32', 'lf_fnv1a32', 'lf_engine_version', 'lf_engine_features', 'lf_show_sizeof',
  'lf_inputs_sizeof', 'lf_show_open', 'lf_show_pixel_count', 'lf_show_duration_ms', 'lf_show_build_id',
  'lf_show_show_id', 'lf_show_fps_hint', 'lf_show_min_column_rate_hz', 'lf_show_clip_count',
  'lf_show_max_cols_per_rev', 'lf_scratch_size', 'lf_render16', 'lf_render8', 'lf_render16_ex',
  'lf_render8_ex', 'malloc', 'free', 'memory', '_initialize'];
const exported = WebAssembly.Module.exports(module).map((x) => x.name).sort();
check(JSON.stringify(exported) === JSON.stringify([...wanted].sort()), `exports ${exported}`);
const imported = WebAssembly.Module.imports(module).map((x) => `${x.module}.${x.name}`);
check(JSON.stringify(imported) === JSON.stringify(['env.emscripten_notify_memory_growth']), `imports ${imported}`);
check(e.memory.buffer.byteLength === 4 * 1024 * 1024, `initial memory ${e.memory.buffer.byteLength}`);
check(e.lf_show_sizeof() === 100, `lf_show_sizeof ${e.lf_show_sizeof()}`);
check(e.lf_inputs_sizeof() === 8, `lf_inputs_sizeof ${e.lf_inputs_sizeof()}`);
const vp = e.lf_engine_version();
const vbytes = new Uint8Array(e.memory.buffer, vp, 16);
check(new TextDecoder().decode(vbytes.slice(0, vbytes.indexOf(0))) === '3.5.0', 'version text');

const u32 = (x) => x >>> 0;
let frames = 0;
for (const blob of expected.blobs) {
  const bytes = Buffer.from(blob.b64, 'base64');
  const data = e.malloc(Math.max(1, bytes.length));
  const show = e.malloc(e.lf_show_sizeof());
  new Uint8Array(e.memory.buffer, data, bytes.length).set(bytes);
  const rc = e.lf_show_open(show, data, bytes.length, blob.flags);
  check(rc === blob.open, `${blob.name}: open ${rc}, native ${blob.open}`);
  const info = [e.lf_show_pixel_count(show), e.lf_show_duration_ms(show), e.lf_show_build_id(show),
    e.lf_show_show_id(show), e.lf_show_fps_hint(show), e.lf_show_min_column_rate_hz(show),
    e.lf_show_clip_count(show), e.lf_show_max_cols_per_rev(show)].map(u32);
  check(JSON.stringify(info) === JSON.stringify(blob.info), `${blob.name}: info ${info} native ${blob.info}`);
  if (rc === 0) {
    const pixels = e.lf_show_pixel_count(show);
    const scratch = e.malloc(e.lf_scratch_size(pixels));
    const out16 = e.malloc(pixels * 6);
    const out8 = e.malloc(pixels * 3);
    const inputs = e.malloc(8);
    for (const [t, c16, c8, cex] of blob.frames) {
      const tb = BigInt(t);
      e.lf_render16(show, tb, out16, scratch);
      const g16 = u32(e.lf_crc32(out16, pixels * 6, 0));
      e.lf_render8(show, tb, out8, scratch);
      const g8 = u32(e.lf_crc32(out8, pixels * 3, 0));
      const view = new DataView(e.memory.buffer, inputs, 8);
      view.setUint32(0, Number((tb / 7n) & 0xFFFFn), true);
      view.setUint32(4, 1, true);
      e.lf_render16_ex(show, tb, inputs, out16, scratch);
      const gex = u32(e.lf_crc32(out16, pixels * 6, 0));
      check(g16 === c16 && g8 === c8 && gex === cex, `${blob.name} t=${t}: wasm ${g16}/${g8}/${gex}, native ${c16}/${c8}/${cex}`);
      frames++;
    }
    for (const p of [scratch, out16, out8, inputs]) e.free(p);
  }
  e.free(show);
  e.free(data);
}

console.log(`${expected.blobs.length} blobs, ${frames} frames compared`);
console.log(`${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
process.exit(failures === 0 ? 0 : 1);
