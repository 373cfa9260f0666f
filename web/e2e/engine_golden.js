// One golden blob rendered in the page through its engine entry, for the browser and window tests
// that compare it with the native frame tool. The file is one function expression, run in the page:
// given { b64, flags, times }, it answers { open } for a blob that does not open, else
// { open: 0, info, frames } with [CRC of the 16-bit frame, CRC of the 8-bit frame, CRC of the
// 16-bit frame with an angle] at each time (µs, as decimal text).
async (b) => {
  const probe = window.__lfEngineProbe;
  const engine = await probe.loadSharedEngine();
  const bytes = Uint8Array.from(atob(b.b64), (c) => c.charCodeAt(0));
  let h;
  try {
    h = engine.openShow(bytes, { verifyCrc: (b.flags & 1) !== 0 });
  } catch (e) {
    return { open: e instanceof probe.LfsbOpenError ? e.code : String(e) };
  }
  const { pixelCount, durationMs, buildId, showId, fpsHint, minColumnRateHz, clipCount, maxColsPerRev } = h;
  const info = [pixelCount, durationMs, buildId, showId, fpsHint, minColumnRateHz, clipCount, maxColsPerRev];
  const frames = b.times.map((t) => {
    const tb = BigInt(t);
    const angle = { angleQ16: Number((tb / 7n) & 0xffffn), angleValid: 1 };
    return [h.frameCrc(tb), engine.crc32(h.render8(tb)), h.frameCrc(tb, angle)];
  });
  h.close();
  return { open: 0, info, frames };
};
