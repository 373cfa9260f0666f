// Hashes, identifiers and value helpers that every authoring module shares: checksums written into
// blobs and bundles (CRC-32, FNV-1a, SHA-256), the canonical JSON that content hashes are taken
// over, new ids over an injectable random byte source, media-type sniffing and content-derived
// asset names, and deep clone/equality over plain JSON-like values with byte arrays.
import { sha256 as nobleSha256 } from '@noble/hashes/sha2.js';

/** Fills a new array of `n` random bytes. Tests pass a fixed source; the default is the platform's. */
export type RandomSource = (n: number) => Uint8Array;

export const secureRandom: RandomSource = (n) => crypto.getRandomValues(new Uint8Array(n));

const utf8 = new TextEncoder();
const bytesOf = (data: string | Uint8Array): Uint8Array => (typeof data === 'string' ? utf8.encode(data) : data);

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** IEEE 802.3 CRC-32; `seed` is a previous result, so a long input can be hashed in pieces. */
export function crc32(bytes: Uint8Array, seed = 0): number {
  let c = (seed ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** FNV-1a 32-bit over the UTF-8 bytes of a text, or over bytes. */
export function fnv1a32(data: string | Uint8Array): number {
  let h = 2166136261;
  for (const b of bytesOf(data)) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h >>> 0;
}

/** SHA-256 of bytes or of a text's UTF-8 bytes. */
export function sha256(data: string | Uint8Array): Uint8Array {
  return nobleSha256(bytesOf(data));
}

export function toHex(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

/** SHA-256 as 64 lower-case hexadecimal characters. */
export function sha256Hex(data: string | Uint8Array): string {
  return toHex(sha256(data));
}

/** JSON with object keys sorted and no white space; undefined keys left out, byte arrays as their hash. */
export function canonicalJson(value: unknown): string {
  if (value === undefined || typeof value === 'function' || typeof value === 'symbol') return 'null';
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  if (value instanceof Uint8Array) return JSON.stringify(`u8:${sha256Hex(value)}`);
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  const obj = value as Record<string, unknown>;
  const parts: string[] = [];
  for (const key of Object.keys(obj).sort()) {
    if (obj[key] === undefined) continue;
    parts.push(`${JSON.stringify(key)}:${canonicalJson(obj[key])}`);
  }
  return `{${parts.join(',')}}`;
}

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz' + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** A 10-character id over 0-9, a-z, A-Z; bytes of 248 and more are drawn again so that all are equally likely. */
export function newId(random: RandomSource = secureRandom): string {
  let id = '';
  while (id.length < 10) {
    for (const b of random(16)) {
      if (b >= 248) continue;
      id += ID_ALPHABET[b % 62];
      if (id.length === 10) break;
    }
  }
  return id;
}

/** A version-4 UUID: the platform's when no source is given, else from 16 bytes of `random`. */
export function newUuid(random?: RandomSource): string {
  if (!random && typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = Uint8Array.from((random ?? secureRandom)(16).subarray(0, 16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = toHex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export type MediaType = 'jpg' | 'png' | 'gif' | 'wav' | 'webp' | 'aac' | 'mp3' | 'm4a' | 'ogg' | 'flac' | 'bin';

const startsWith = (bytes: Uint8Array, text: string, at = 0): boolean => {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

/** The file type of media bytes by their signature; `bin` when none is known. */
export function sniffMediaType(bytes: Uint8Array): MediaType {
  const b0 = bytes[0];
  const b1 = bytes[1] ?? 0;
  if (b0 === 0xff && b1 === 0xd8) return 'jpg';
  if (b0 === 0x89 && startsWith(bytes, 'PNG', 1)) return 'png';
  if (startsWith(bytes, 'GIF')) return 'gif';
  if (startsWith(bytes, 'RIFF')) return startsWith(bytes, 'WA', 8) ? 'wav' : 'webp';
  // ADTS frames share MP3's 0xFF sync byte; their layer bits (2..1 of the second byte) are 00,
  // which no MPEG audio layer uses.
  if (bytes.length >= 2 && b0 === 0xff && (b1 & 0xf6) === 0xf0) return 'aac';
  if (startsWith(bytes, 'ID3') || (bytes.length >= 2 && b0 === 0xff && (b1 & 0xe0) === 0xe0)) return 'mp3';
  if (startsWith(bytes, 'Ogg')) return 'ogg';
  if (startsWith(bytes, 'fLaC')) return 'flac';
  if (startsWith(bytes, 'ftyp', 4)) return 'm4a';
  return 'bin';
}

/** The content-derived file name of an asset: SHA-256 hex, a dot and the extension (sniffed when not given). */
export function assetName(bytes: Uint8Array, ext?: string): string {
  return `${sha256Hex(bytes)}.${ext ?? sniffMediaType(bytes)}`;
}

/** A deep copy of a JSON-like value; byte arrays are copied, not shared. */
export function deepClone<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (value instanceof Uint8Array) return Uint8Array.from(value) as T;
  if (Array.isArray(value)) return value.map((v: unknown) => deepClone(v)) as T;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = deepClone(v);
  return out as T;
}

/** Structural equality: NaN equals NaN, byte arrays by their bytes, keys holding undefined are ignored. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a === 'number' && typeof b === 'number') return Number.isNaN(a) && Number.isNaN(b);
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (a instanceof Uint8Array || b instanceof Uint8Array) {
    if (!(a instanceof Uint8Array && b instanceof Uint8Array) || a.length !== b.length) return false;
    return a.every((x, i) => x === b[i]);
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const ka = Object.keys(ra).filter((k) => ra[k] !== undefined);
  const kb = Object.keys(rb).filter((k) => rb[k] !== undefined);
  return ka.length === kb.length && ka.every((k) => k in rb && deepEqual(ra[k], rb[k]));
}

/** Freezes a tree of plain values in place (byte arrays are left as they are) and returns it. */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !ArrayBuffer.isView(value)) {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

/** The byte arrays one after another in a new array. */
export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
