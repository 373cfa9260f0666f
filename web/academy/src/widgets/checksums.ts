// The checksums the widgets show and compare: the show model's own CRC-32 and FNV-1a, over text
// (as UTF-8) or bytes.
import { crc32 as crc32Bytes } from '../../../app/authoring/hash';

export { fnv1a32 } from '../../../app/authoring/hash';

const utf8 = new TextEncoder();

/** IEEE 802.3 CRC-32 of a text's UTF-8 bytes or of bytes; `seed` continues an earlier result. */
export function crc32(data: string | Uint8Array, seed = 0): number {
  return crc32Bytes(typeof data === 'string' ? utf8.encode(data) : data, seed);
}
