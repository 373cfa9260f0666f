import { describe, expect, it } from 'vitest';
import {
  assetName,
  canonicalJson,
  crc32,
  deepClone,
  deepEqual,
  fnv1a32,
  newId,
  newUuid,
  sha256Hex,
  sniffMediaType,
  toHex,
  type RandomSource,
} from '../../app/authoring/hash';
import hashVectors from './vectors/hash_vectors.json';

const ascii = (s: string) => new TextEncoder().encode(s);
const bytes = (...b: number[]) => Uint8Array.from(b);

/** A byte source that hands out the given bytes in order, then zeros. */
function scripted(seq: number[]): RandomSource {
  let i = 0;
  return (n) => Uint8Array.from({ length: n }, () => seq[i++] ?? 0);
}

describe('checksums', () => {
  it('gives the standard check values', () => {
    expect(crc32(ascii('123456789'))).toBe(0xcbf43926);
    expect(crc32(new Uint8Array())).toBe(0);
    expect(crc32(ascii('56789'), crc32(ascii('1234')))).toBe(0xcbf43926);
    expect(fnv1a32('')).toBe(0x811c9dc5);
    expect(fnv1a32('a')).toBe(0xe40c292c);
    expect(fnv1a32('foobar')).toBe(0xbf9cf968);
    expect(fnv1a32(ascii('foobar'))).toBe(fnv1a32('foobar'));
  });

  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    ['a'.repeat(1_000_000), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
  ])('SHA-256 of a %#th test message', (text, hex) => {
    expect(sha256Hex(text)).toBe(hex);
    expect(sha256Hex(ascii(text))).toBe(hex);
  });

  it('agrees with python hashlib and zlib on random byte strings', () => {
    // Written by vectors/make_hash_vectors.py.
    expect(hashVectors.length).toBeGreaterThan(0);
    for (const v of hashVectors) {
      const b = Uint8Array.from(v.hex.match(/../g) ?? [], (h) => parseInt(h, 16));
      expect(b.length * 2).toBe(v.hex.length);
      expect([sha256Hex(b), crc32(b)], `${b.length} bytes`).toEqual([v.sha256, v.crc32]);
      expect(toHex(b)).toBe(v.hex);
    }
  });
});

describe('canonicalJson', () => {
  it('sorts keys, leaves undefined out and writes byte arrays as their hash', () => {
    const value = { b: 1, a: { z: [1, undefined, 'x'], y: undefined, c: null }, u: bytes(97, 98, 99) };
    expect(canonicalJson(value)).toBe(
      '{"a":{"c":null,"z":[1,null,"x"]},"b":1,' +
        '"u":"u8:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}',
    );
    expect(canonicalJson(undefined)).toBe('null');
    expect(canonicalJson({ k: 'é"\n' })).toBe('{"k":"é\\"\\n"}');
    expect(canonicalJson({ x: 1, y: 2 })).toBe(canonicalJson({ y: 2, x: 1 }));
  });
});

describe('ids', () => {
  it('newId takes bytes below 248 modulo 62 and draws again for 248..255', () => {
    const seq = [248, 255, 250, 247, 0, 61, 62, 123, 124, 185, 186, 9, 10, 35, 36];
    // 247 % 62 = 61 → Z; 248..255 are skipped; then 0 → 0, 61 → Z, 62 → 0, 123 → Z, 124 → 0 ...
    expect(newId(scripted(seq))).toBe('Z0Z0Z0Z09a');
  });

  it('newId over the platform source gives 10 alphabet characters', () => {
    for (let i = 0; i < 50; i++) expect(newId()).toMatch(/^[0-9a-zA-Z]{10}$/);
  });

  it('newUuid sets the version and variant bits on the given bytes', () => {
    expect(newUuid(scripted(Array(16).fill(0xff)))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(newUuid(scripted(Array(16).fill(0)))).toBe('00000000-0000-4000-8000-000000000000');
    expect(newUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe('sniffMediaType', () => {
  const ftyp = [0, 0, 0, 0x20, ...ascii('ftypM4A ')];
  it.each([
    ['JPEG', [0xff, 0xd8, 0xff, 0xe0], 'jpg'],
    ['PNG', [0x89, ...ascii('PNG'), 0x0d, 0x0a], 'png'],
    ['GIF', [...ascii('GIF89a')], 'gif'],
    ['RIFF WAVE', [...ascii('RIFF'), 1, 2, 3, 4, ...ascii('WAVE')], 'wav'],
    ['RIFF WEBP', [...ascii('RIFF'), 1, 2, 3, 4, ...ascii('WEBP')], 'webp'],
    ['ADTS AAC, MPEG-4', [0xff, 0xf1, 0x50, 0x80], 'aac'],
    ['ADTS AAC, MPEG-2', [0xff, 0xf9, 0x50, 0x80], 'aac'],
    ['ADTS AAC with CRC', [0xff, 0xf0, 0x50, 0x80], 'aac'],
    ['ID3 tag', [...ascii('ID3'), 4, 0], 'mp3'],
    ['MPEG-1 layer III frame', [0xff, 0xfb, 0x90, 0x64], 'mp3'],
    ['MPEG-2 layer III frame', [0xff, 0xf3, 0x90, 0x64], 'mp3'],
    ['MPEG-2.5 frame', [0xff, 0xe3, 0x90, 0x64], 'mp3'],
    ['0xFF without a sync', [0xff, 0xc0, 0, 0], 'bin'],
    ['Ogg', [...ascii('OggS'), 0], 'ogg'],
    ['FLAC', [...ascii('fLaC'), 0], 'flac'],
    ['ISO base media (M4A)', ftyp, 'm4a'],
    ['ftyp at the wrong offset', [0, 0, ...ascii('ftyp'), 0, 0], 'bin'],
    ['a lone 0xFF', [0xff], 'bin'],
    ['empty', [], 'bin'],
    ['text', [...ascii('hello world')], 'bin'],
  ])('%s', (_name, b, type) => {
    expect(sniffMediaType(Uint8Array.from(b as number[]))).toBe(type);
  });

  it('names assets by content hash and sniffed or given extension', () => {
    const png = bytes(0x89, 0x50, 0x4e, 0x47);
    expect(assetName(png)).toBe(`${sha256Hex(png)}.png`);
    expect(assetName(png, 'bin')).toBe(`${sha256Hex(png)}.bin`);
  });
});

describe('deepEqual and deepClone', () => {
  it.each([
    [NaN, NaN, true],
    [0, -0, true],
    [1, '1', false],
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: undefined }, { b: undefined }, true],
    [[1, [2, NaN]], [1, [2, NaN]], true],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [bytes(1, 2), bytes(1, 2), true],
    [bytes(1, 2), bytes(1, 3), false],
    [bytes(1, 2), [1, 2], false],
    [null, {}, false],
  ])('%j vs %j', (a, b, eq) => {
    expect(deepEqual(a, b)).toBe(eq);
    expect(deepEqual(b, a)).toBe(eq);
  });

  it('clones without sharing nested values or bytes', () => {
    const src = { a: [{ b: 1 }], u: bytes(1, 2, 3), n: null };
    const copy = deepClone(src);
    expect(deepEqual(copy, src)).toBe(true);
    copy.a[0]!.b = 2;
    copy.u[0] = 9;
    expect(src.a[0]!.b).toBe(1);
    expect(src.u[0]).toBe(1);
  });
});
