// Hand-made zip archives for the reader's refusal tests: every directory field as the test says
// (including sizes that lie), and a deflate stream of zeros far larger than its bytes.
import { deflateSync } from 'fflate';
import { concatBytes, crc32 } from '../../app/authoring/hash';

export interface RawMember {
  name: string;
  data: Uint8Array; // as stored in the archive
  method?: 0 | 8;
  size?: number; // inflated size the directory states
  crc?: number;
}

/** A member deflated honestly. */
export const deflated = (name: string, plain: Uint8Array): RawMember => ({
  name,
  data: deflateSync(plain, { level: 6 }),
  method: 8,
  size: plain.length,
  crc: crc32(plain),
});

export function rawZip(members: readonly RawMember[]): Uint8Array {
  const enc = new TextEncoder();
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let at = 0;
  for (const m of members) {
    const name = enc.encode(m.name);
    const size = m.size ?? m.data.length;
    const crc = m.crc ?? crc32(m.data);
    const local = new Uint8Array(30 + name.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, 20, true);
    lv.setUint16(8, m.method ?? 0, true);
    lv.setUint32(14, crc, true);
    lv.setUint32(18, m.data.length, true);
    lv.setUint32(22, size, true);
    lv.setUint16(26, name.length, true);
    local.set(name, 30);
    const cd = new Uint8Array(46 + name.length);
    const cv = new DataView(cd.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, 20, true);
    cv.setUint16(6, 20, true);
    cv.setUint16(10, m.method ?? 0, true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, m.data.length, true);
    cv.setUint32(24, size, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, at, true);
    cd.set(name, 46);
    parts.push(local, m.data);
    central.push(cd);
    at += local.length + m.data.length;
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  const eocd = new Uint8Array(22);
  const ev = new DataView(eocd.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, members.length, true);
  ev.setUint16(10, members.length, true);
  ev.setUint32(12, cdSize, true);
  ev.setUint32(16, at, true);
  return concatBytes([...parts, ...central, eocd]);
}

/**
 * A raw deflate stream that inflates to `bytes` zeros (a multiple of 258 plus one): one fixed-
 * Huffman block of a literal zero and then matches of 258 at distance 1, 13 bits each.
 */
export function zeroBomb(bytes: number): Uint8Array {
  const matches = Math.floor((bytes - 1) / 258);
  const out = new Uint8Array(Math.ceil((3 + 8 + 13 * matches + 7) / 8) + 4);
  let bit = 0;
  const put = (value: number, n: number) => {
    for (let i = 0; i < n; i++, bit++) if ((value >> i) & 1) out[bit >> 3]! |= 1 << (bit & 7);
  };
  // Huffman codes go most significant bit first.
  const code = (value: number, n: number) => {
    for (let i = n - 1; i >= 0; i--) put((value >> i) & 1, 1);
  };
  put(1, 1); // final
  put(1, 2); // fixed Huffman
  code(0x30, 8); // literal 0
  for (let i = 0; i < matches; i++) {
    code(0xc5, 8); // length 258 (code 285)
    code(0, 5); // distance 1
  }
  code(0, 7); // end of block
  return out.subarray(0, (bit + 7) >> 3);
}

export const zeroBombSize = (bytes: number) => 1 + 258 * Math.floor((bytes - 1) / 258);
