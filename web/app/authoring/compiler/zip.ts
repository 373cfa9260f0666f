// The zip archive of a show bundle, read with bounded memory: the central directory is parsed
// first, so that every member's stated size can be checked against the limits before anything is
// inflated; each member is then inflated in chunks while its produced bytes are counted against
// its own limit and the total, since a directory can understate. Stored and deflated members
// only; the CRC-32 of every member is checked. Writing is fflate's, deflate level 6.
import { Inflate, zipSync, type Zippable } from 'fflate';
import { concatBytes, crc32 } from '../hash';

const MiB = 1024 * 1024;

/** The reader's bounds; the defaults are the back end's. */
export interface BundleLimits {
  memberBytes: number;
  totalBytes: number;
  manifestBytes: number;
  deviceEntries: number;
}
export const DEFAULT_BUNDLE_LIMITS: Readonly<BundleLimits> = Object.freeze({
  memberBytes: 512 * MiB,
  totalBytes: 2048 * MiB,
  manifestBytes: 16 * MiB,
  deviceEntries: 65536,
});

/** A failure to read the archive; the text is shown to users. */
export class ZipReadError extends Error {
  override name = 'ZipReadError';
}

interface ZipEntry {
  name: string;
  method: number;
  flags: number;
  crc: number;
  compressedSize: number;
  size: number;
  localOffset: number;
}

const decoder = new TextDecoder();

/** The name a manifest gives, as it is looked up: leading "./" removed, backslashes as slashes. */
export function normaliseMemberName(name: string): string {
  let n = name;
  while (n.startsWith('./')) n = n.slice(2);
  return n.replaceAll('\\', '/');
}

export class ZipReader {
  private readonly entries = new Map<string, ZipEntry>();
  private readonly order: string[] = [];
  private read = 0;

  constructor(
    private readonly bytes: Uint8Array,
    private readonly limits: BundleLimits = DEFAULT_BUNDLE_LIMITS,
  ) {
    if (bytes.length < 22) throw new ZipReadError('zip: Not a zip archive');
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let eocd = -1;
    for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65535); i--) {
      if (v.getUint32(i, true) === 0x06054b50) {
        eocd = i;
        break;
      }
    }
    if (eocd < 0) throw new ZipReadError('zip: Not a zip archive');
    const count = v.getUint16(eocd + 10, true);
    const cdSize = v.getUint32(eocd + 12, true);
    const cdOffset = v.getUint32(eocd + 16, true);
    if (cdOffset + cdSize > eocd || count === 0xffff || cdOffset === 0xffffffff)
      throw new ZipReadError('zip: damaged central directory');
    let at = cdOffset;
    for (let i = 0; i < count; i++) {
      if (at + 46 > eocd || v.getUint32(at, true) !== 0x02014b50)
        throw new ZipReadError('zip: damaged central directory');
      const nameLen = v.getUint16(at + 28, true);
      const extraLen = v.getUint16(at + 30, true);
      const commentLen = v.getUint16(at + 32, true);
      if (at + 46 + nameLen > eocd) throw new ZipReadError('zip: damaged central directory');
      const e: ZipEntry = {
        name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLen)),
        flags: v.getUint16(at + 8, true),
        method: v.getUint16(at + 10, true),
        crc: v.getUint32(at + 16, true),
        compressedSize: v.getUint32(at + 20, true),
        size: v.getUint32(at + 24, true),
        localOffset: v.getUint32(at + 42, true),
      };
      if (!this.entries.has(e.name)) this.entries.set(e.name, e);
      this.order.push(e.name);
      at += 46 + nameLen + extraLen + commentLen;
    }
  }

  /** Entry names in archive order. */
  names(): string[] {
    return [...this.order];
  }

  has(name: string): boolean {
    return this.entries.has(normaliseMemberName(name));
  }

  /** The inflated size the directory states, or undefined when there is no such member. */
  statedSize(name: string): number | undefined {
    return this.entries.get(normaliseMemberName(name))?.size;
  }

  /** The total limit's error when members stating `bytes` together would not fit what is left of it. */
  refuseOverTotal(bytes: number): ZipReadError | null {
    const left = this.limits.totalBytes - this.read;
    return bytes > left
      ? new ZipReadError(
          `zip: the bundle's members state ${bytes} bytes, more than the ${left} bytes left of the limit`,
        )
      : null;
  }

  /** Inflated bytes read so far, counted against the total limit. */
  bytesRead(): number {
    return this.read;
  }

  /** The member whole, inflated within `maxBytes`, the member limit and what is left of the total. */
  readMember(name: string, maxBytes = Infinity): Uint8Array | null {
    const e = this.entries.get(normaliseMemberName(name));
    if (!e) return null;
    const cap = Math.min(maxBytes, this.limits.memberBytes, this.limits.totalBytes - this.read);
    if (e.size > cap) throw new ZipReadError(`zip: member ${e.name} is larger than ${cap} bytes (${e.size})`);
    if (e.flags & 1) throw new ZipReadError(`zip: member ${e.name} is encrypted`);
    const v = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
    const lh = e.localOffset;
    if (lh + 30 > this.bytes.length || v.getUint32(lh, true) !== 0x04034b50)
      throw new ZipReadError(`zip: damaged local header of ${e.name}`);
    const dataAt = lh + 30 + v.getUint16(lh + 26, true) + v.getUint16(lh + 28, true);
    if (dataAt + e.compressedSize > this.bytes.length) throw new ZipReadError(`zip: data of ${e.name} out of bounds`);
    const data = this.bytes.subarray(dataAt, dataAt + e.compressedSize);
    let out: Uint8Array;
    if (e.method === 0) {
      out = data.slice();
    } else if (e.method === 8) {
      out = inflateBounded(data, cap, e.name, e.size);
    } else {
      throw new ZipReadError(`zip: member ${e.name} uses compression method ${e.method}`);
    }
    if (out.length !== e.size)
      throw new ZipReadError(`zip: member ${e.name} inflates to ${out.length} bytes, the directory states ${e.size}`);
    if (crc32(out) !== e.crc) throw new ZipReadError(`zip: CRC-32 mismatch in ${e.name}`);
    this.read += out.length;
    return out;
  }
}

/** Inflates `data`, failing as soon as the output would pass `cap` bytes. */
function inflateBounded(data: Uint8Array, cap: number, name: string, stated: number): Uint8Array {
  const chunks: Uint8Array[] = [];
  let produced = 0;
  let over = false;
  // More than the directory states is refused as soon as it appears, so the member never costs
  // more memory than its stated size, which the limits have already bounded.
  const bound = Math.min(cap, stated);
  const inflater = new Inflate((chunk) => {
    produced += chunk.length;
    if (produced > bound) {
      over = true;
      throw new ZipReadError(`zip: member ${name} inflates past the ${bound} bytes its directory states`);
    }
    chunks.push(chunk);
  });
  const step = 16384;
  try {
    for (let i = 0; i < data.length; i += step) {
      inflater.push(data.subarray(i, Math.min(data.length, i + step)), i + step >= data.length);
    }
    if (data.length === 0) inflater.push(new Uint8Array(0), true);
  } catch (err) {
    if (over || err instanceof ZipReadError) throw err;
    throw new ZipReadError(`zip: damaged data in ${name}: ${(err as Error).message}`);
  }
  return chunks.length === 1 ? chunks[0]! : concatBytes(chunks);
}

/** One member to write: deflated at level 6, or stored. */
export interface ZipMember {
  name: string;
  data: Uint8Array;
  stored?: boolean;
}

/** A zip of the members in the given order. */
export function writeZip(members: readonly ZipMember[]): Uint8Array {
  const files: Zippable = {};
  for (const m of members) files[m.name] = [m.data, { level: m.stored ? 0 : 6 }];
  // A fixed time, so that the same show gives the same bytes.
  return zipSync(files, { mtime: new Date(2000, 0, 1) });
}
