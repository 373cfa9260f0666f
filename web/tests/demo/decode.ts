// Reads a virtual-prop frame packet's fields for the assertions.
export function decodeSafe(b: Uint8Array) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  return {
    version: b[0],
    state: b[1],
    count: v.getUint16(2, true),
    t: v.getInt32(4, true),
    length: b.length,
    rgb: b.subarray(8),
  };
}
