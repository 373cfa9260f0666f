// The LFSB render blob as the page writes and reads it: the value encodings, `writeLfsb` (a blob
// description in, the little-endian bytes with both checksums out), the header reader, the
// checksum check, a full inspection with every section entry bounded by the blob, its text form,
// and blob-curve evaluation in the render engine's own integer arithmetic. Pure functions.
import { crc32, fnv1a32 } from '../hash';
import { readScriptHeader, SCRIPT_HEADER_SIZE, scriptBlobLengthOf } from '../script/bytecode';
import { effectByEngineId, engineParamName, ENGINE_PARAM_IDS } from '../model/effects';

export const LFSB_MAGIC = 'LFSB';
export const LFSB_VERSION = 1;
export const HEADER_SIZE = 64;
export const NONE = 0xffffffff;
export const INT32_MIN = -0x80000000;
export const INT32_MAX = 0x7fffffff;
export const STAGE_FILE = 'stage.json';

export const SectionType = Object.freeze({
  LAYERS: 1,
  CLIPS: 2,
  PARAMS: 3,
  CURVES: 4,
  PATTERNS: 5,
  PICTURES: 6,
  PALETTES: 7,
  MASTER: 8,
  META: 9,
  SCRIPTS: 10,
});
export const HeaderFlags = Object.freeze({ HAS_PICTURES: 1, LEGACY_TIMING: 2 });
export const ClipFlags = Object.freeze({ REVERSE: 1, MIRROR: 2, MUTED: 4 });
export const CurveShapeId = Object.freeze({ hold: 0, linear: 1, smooth: 2, easeIn: 3, easeOut: 4 });

const SECTION_NAMES = new Map<number, string>(Object.entries(SectionType).map(([k, v]) => [v, k]));
const sectionName = (type: number) => SECTION_NAMES.get(type) ?? `UNKNOWN_${type}`;

export interface PaletteStopRgb {
  pos: number;
  r: number;
  g: number;
  b: number;
}

const RAINBOW = [
  0xff0000, 0xd52a00, 0xab5500, 0xab7f00, 0xabab00, 0x56d500, 0x00ff00, 0x00d52a, 0x00ab55, 0x0056aa, 0x0000ff,
  0x2a00d5, 0x5500ab, 0x7f0081, 0xab0055, 0xd5002b,
];
/** The palette a script's second slot gets when only `palette2` is set. */
export const SCRIPT_RAINBOW_STOPS: readonly PaletteStopRgb[] = Object.freeze(
  RAINBOW.map((c, k) =>
    Object.freeze({ pos: Math.round((k * 255) / 15), r: c >>> 16, g: (c >>> 8) & 255, b: c & 255 }),
  ),
);

// ---- Value encodings -----------------------------------------------------------------------------

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
const finite = (v: number) => (Number.isFinite(v) ? v : Number.isNaN(v) ? 0 : v > 0 ? INT32_MAX : INT32_MIN);

/** Q16.16: round(v·65536), clamped to the signed 32-bit range. */
export const toQ16 = (v: number): number => clamp(Math.round(finite(v * 65536)), INT32_MIN, INT32_MAX);
/** U0.16: round(v·65535), clamped to 0..65535. */
export const toU16Unit = (v: number): number => clamp(Math.round(Number.isNaN(v) ? 0 : v * 65535), 0, 65535);
/** An integer: rounded and clamped to the signed 32-bit range. */
export const toI32 = (v: number): number => clamp(Math.round(finite(v)), INT32_MIN, INT32_MAX);
/** 0x00RRGGBB of "#rrggbb" or "rrggbb"; anything else is white. */
export function colorToU24(text: unknown): number {
  if (typeof text !== 'string') return 0xffffff;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text);
  return m ? parseInt(m[1]!, 16) : 0xffffff;
}

// ---- The blob description ------------------------------------------------------------------------

export interface LfsbLayer {
  blend: number;
  flags: number;
  opacity: number; // U0.16
  opacityCurve: number; // index or NONE
}
export interface LfsbClip {
  startMs: number;
  endMs: number;
  effectId: number;
  layer: number;
  flags: number;
  pxStart: number;
  pxLen: number;
  fadeInMs: number;
  fadeOutMs: number;
  paramsIndex: number;
  paramCount: number;
  opacity: number; // U0.16
  opacityCurve: number; // index or NONE, clip-local ms
}
export interface LfsbParam {
  id: number;
  kind: 0 | 1; // 0 a value, 1 a curve index
  value: number;
}
export interface LfsbCurvePoint {
  tMs: number;
  value: number;
  shape: number;
}
export interface LfsbCurve {
  points: LfsbCurvePoint[];
}
export interface LfsbPattern {
  length: number;
  rgb: Uint8Array; // length·3 bytes
}
export interface LfsbPicture {
  width: number;
  height: number;
  flags: number; // bit0 polar
  rgb: Uint8Array; // width·height·3 bytes, column-major
}
export interface LfsbPalette {
  stops: PaletteStopRgb[];
}
export interface LfsbMaster {
  brightnessCurve: number;
  staticBrightness: number; // U0.16
}

export interface LfsbBlob {
  showId: number;
  durationMs: number;
  pixelCount: number;
  flags: number;
  fpsHint: number;
  deviceSlot: number;
  maxClipLenMs: number;
  minColumnRateHz: number;
  layers: LfsbLayer[];
  clips: LfsbClip[];
  params: LfsbParam[];
  curves: LfsbCurve[];
  patterns: LfsbPattern[];
  pictures?: LfsbPicture[];
  palettes?: LfsbPalette[];
  scripts?: Uint8Array[];
  master: LfsbMaster;
  meta?: unknown;
}

// ---- Writing -------------------------------------------------------------------------------------

function checkRange(field: string, value: number, min: number, max: number): void {
  if (!Number.isInteger(value) || value < min || value > max)
    throw new RangeError(`LFSB ${field} out of range: ${value} (allowed ${min}..${max})`);
}

/** Bytes of a compiled script blob as its 16-byte header states them. */
export function scriptBlobLength(blob: Uint8Array): number {
  return blob.length < SCRIPT_HEADER_SIZE ? -1 : scriptBlobLengthOf(readScriptHeader(blob));
}

/** A growing little-endian byte buffer. */
class ByteWriter {
  private buf = new Uint8Array(4096);
  private view = new DataView(this.buf.buffer);
  length = 0;
  private room(n: number): void {
    if (this.length + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.length + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.length));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }
  u8(v: number): void {
    this.room(1);
    this.buf[this.length++] = v & 255;
  }
  u16(v: number): void {
    this.room(2);
    this.view.setUint16(this.length, v, true);
    this.length += 2;
  }
  u32(v: number): void {
    this.room(4);
    this.view.setUint32(this.length, v >>> 0, true);
    this.length += 4;
  }
  i32(v: number): void {
    this.room(4);
    this.view.setInt32(this.length, v | 0, true);
    this.length += 4;
  }
  bytes(b: Uint8Array): void {
    this.room(b.length);
    this.buf.set(b, this.length);
    this.length += b.length;
  }
  align4(): void {
    while (this.length % 4 !== 0) this.u8(0);
  }
  patchU32(at: number, v: number): void {
    this.view.setUint32(at, v >>> 0, true);
  }
  done(): Uint8Array {
    return this.buf.slice(0, this.length);
  }
}

/** A table section: count, offsets from the section start, each entry 4-byte aligned. */
function tableSection<T>(items: readonly T[], write: (w: ByteWriter, item: T, i: number) => void): Uint8Array {
  const w = new ByteWriter();
  w.u32(items.length);
  for (let i = 0; i < items.length; i++) w.u32(0);
  items.forEach((item, i) => {
    w.align4();
    w.patchU32(4 + 4 * i, w.length);
    write(w, item, i);
  });
  w.align4();
  return w.done();
}

function writeLayers(layers: readonly LfsbLayer[]): Uint8Array {
  const w = new ByteWriter();
  for (const l of layers) {
    checkRange('blend', l.blend, 0, 255);
    w.u8(l.blend);
    w.u8(l.flags);
    w.u16(l.opacity);
    w.u32(l.opacityCurve);
  }
  return w.done();
}

function writeClips(clips: readonly LfsbClip[], layerCount: number): Uint8Array {
  const w = new ByteWriter();
  for (const c of clips) {
    if (!(c.endMs > c.startMs)) throw new RangeError(`LFSB clip end ${c.endMs} <= start ${c.startMs}`);
    checkRange('clip.layer', c.layer, 0, layerCount - 1);
    checkRange('px_start', c.pxStart, 0, 65535);
    checkRange('px_len', c.pxLen, 0, 65535);
    checkRange('param_count', c.paramCount, 0, 65535);
    w.u32(c.startMs);
    w.u32(c.endMs);
    w.u16(c.effectId);
    w.u8(c.layer);
    w.u8(c.flags);
    w.u16(c.pxStart);
    w.u16(c.pxLen);
    w.u16(c.fadeInMs);
    w.u16(c.fadeOutMs);
    w.u32(c.paramsIndex);
    w.u16(c.paramCount);
    w.u16(c.opacity);
    w.u32(c.opacityCurve);
  }
  return w.done();
}

function writeParams(params: readonly LfsbParam[]): Uint8Array {
  const w = new ByteWriter();
  for (const p of params) {
    w.u8(p.id);
    w.u8(p.kind);
    w.u16(0);
    w.i32(p.value);
  }
  return w.done();
}

const writeCurves = (curves: readonly LfsbCurve[]) =>
  tableSection(curves, (w, c) => {
    if (c.points.length === 0) throw new RangeError('LFSB curve needs >= 1 point');
    checkRange('curve point_count', c.points.length, 1, 65535);
    w.u16(c.points.length);
    w.u16(0);
    for (const p of c.points) {
      w.u32(p.tMs);
      w.i32(p.value);
      w.u8(p.shape);
      w.u8(0);
      w.u8(0);
      w.u8(0);
    }
  });

const writePatterns = (patterns: readonly LfsbPattern[]) =>
  tableSection(patterns, (w, p) => {
    checkRange('pattern length', p.length, 1, 65535);
    if (p.rgb.length !== p.length * 3) throw new RangeError('LFSB pattern data size mismatch');
    w.u16(p.length);
    w.u8(0);
    w.u8(0);
    w.bytes(p.rgb);
  });

const writePictures = (pictures: readonly LfsbPicture[]) =>
  tableSection(pictures, (w, p) => {
    checkRange('picture width', p.width, 1, 65535);
    checkRange('picture height', p.height, 1, 65535);
    if (p.rgb.length !== p.width * p.height * 3) throw new RangeError('LFSB picture data size mismatch');
    w.u16(p.width);
    w.u16(p.height);
    w.u8(0);
    w.u8(p.flags);
    w.u16(0);
    w.bytes(p.rgb);
  });

const writePalettes = (palettes: readonly LfsbPalette[]) =>
  tableSection(palettes, (w, p) => {
    checkRange('palette stop_count', p.stops.length, 2, 16);
    w.u8(p.stops.length);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    for (const s of p.stops) {
      w.u8(s.pos);
      w.u8(s.r);
      w.u8(s.g);
      w.u8(s.b);
    }
  });

const writeScripts = (scripts: readonly Uint8Array[]) =>
  tableSection(scripts, (w, s, i) => {
    if (s.length < 16 || scriptBlobLength(s) !== s.length) throw new RangeError(`LFSB script ${i}: blob size mismatch`);
    w.bytes(s);
  });

function writeMaster(m: LfsbMaster): Uint8Array {
  const w = new ByteWriter();
  w.u32(m.brightnessCurve);
  w.u16(m.staticBrightness);
  w.u16(0);
  return w.done();
}

/** The blob's bytes: header, section table, sections in their fixed order, both checksums. */
export function writeLfsb(blob: LfsbBlob): Uint8Array {
  checkRange('pixel_count', blob.pixelCount, 1, 4096);
  checkRange('layer_count', blob.layers.length, 1, 64);
  const sections: [number, Uint8Array][] = [
    [SectionType.LAYERS, writeLayers(blob.layers)],
    [SectionType.CLIPS, writeClips(blob.clips, blob.layers.length)],
    [SectionType.PARAMS, writeParams(blob.params)],
    [SectionType.CURVES, writeCurves(blob.curves)],
    [SectionType.PATTERNS, writePatterns(blob.patterns)],
  ];
  if (blob.pictures?.length) sections.push([SectionType.PICTURES, writePictures(blob.pictures)]);
  if (blob.palettes?.length) sections.push([SectionType.PALETTES, writePalettes(blob.palettes)]);
  if (blob.scripts?.length) sections.push([SectionType.SCRIPTS, writeScripts(blob.scripts)]);
  sections.push([SectionType.MASTER, writeMaster(blob.master)]);
  if (blob.meta !== undefined && blob.meta !== null)
    sections.push([SectionType.META, new TextEncoder().encode(JSON.stringify(blob.meta))]);

  const align = (n: number) => (n + 3) & ~3;
  const offsets: number[] = [];
  let at = align(HEADER_SIZE + 12 * sections.length);
  for (const [, body] of sections) {
    offsets.push(at);
    at = align(at + body.length);
  }
  const total = at;
  const out = new Uint8Array(total);
  const v = new DataView(out.buffer);
  out.set([0x4c, 0x46, 0x53, 0x42], 0);
  v.setUint16(4, LFSB_VERSION, true);
  v.setUint16(6, HEADER_SIZE, true);
  v.setUint32(8, total, true);
  v.setUint32(16, blob.showId >>> 0, true);
  v.setUint32(24, clamp(Math.round(blob.durationMs), 0, 0xffffffff), true);
  v.setUint16(28, blob.pixelCount, true);
  v.setUint16(30, blob.layers.length, true);
  v.setUint32(32, blob.clips.length, true);
  v.setUint16(36, sections.length, true);
  v.setUint16(38, blob.flags, true);
  v.setUint32(40, HEADER_SIZE, true);
  v.setUint16(44, clamp(Math.round(blob.fpsHint), 0, 65535), true);
  v.setUint16(46, blob.deviceSlot, true);
  v.setUint32(48, clamp(Math.round(blob.maxClipLenMs), 0, 0xffffffff), true);
  v.setUint16(52, clamp(Math.ceil(blob.minColumnRateHz), 0, 65535), true);
  sections.forEach(([type, body], i) => {
    const e = HEADER_SIZE + 12 * i;
    v.setUint16(e, type, true);
    v.setUint16(e + 2, 0, true);
    v.setUint32(e + 4, offsets[i]!, true);
    v.setUint32(e + 8, body.length, true);
    out.set(body, offsets[i]!);
  });
  v.setUint32(20, fnv1a32(out), true);
  v.setUint32(12, crc32(out), true);
  return out;
}

// ---- Reading -------------------------------------------------------------------------------------

/** A blob the page cannot read; the text says why. */
export class LfsbFormatError extends Error {
  override name = 'LfsbFormatError';
}

export interface LfsbHeader {
  magic: string;
  version: number;
  headerSize: number;
  totalSize: number;
  crc32: number;
  showId: number;
  buildId: number;
  durationMs: number;
  pixelCount: number;
  layerCount: number;
  clipCount: number;
  sectionCount: number;
  flags: number;
  sectionTableOffset: number;
  fpsHint: number;
  deviceSlot: number;
  maxClipLenMs: number;
  minColumnRateHz: number;
}

const dv = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.byteLength);

export function readLfsbHeader(bytes: Uint8Array): LfsbHeader {
  if (bytes.length < HEADER_SIZE) throw new LfsbFormatError('LFSB: file shorter than header');
  const magic = String.fromCharCode(bytes[0]!, bytes[1]!, bytes[2]!, bytes[3]!);
  if (magic !== LFSB_MAGIC) throw new LfsbFormatError(`LFSB: bad magic ${JSON.stringify(magic)}`);
  const v = dv(bytes);
  return {
    magic,
    version: v.getUint16(4, true),
    headerSize: v.getUint16(6, true),
    totalSize: v.getUint32(8, true),
    crc32: v.getUint32(12, true),
    showId: v.getUint32(16, true),
    buildId: v.getUint32(20, true),
    durationMs: v.getUint32(24, true),
    pixelCount: v.getUint16(28, true),
    layerCount: v.getUint16(30, true),
    clipCount: v.getUint32(32, true),
    sectionCount: v.getUint16(36, true),
    flags: v.getUint16(38, true),
    sectionTableOffset: v.getUint32(40, true),
    fpsHint: v.getUint16(44, true),
    deviceSlot: v.getUint16(46, true),
    maxClipLenMs: v.getUint32(48, true),
    minColumnRateHz: v.getUint16(52, true),
  };
}

/** Both checksums recomputed over the blob as stored. */
export function verifyLfsb(bytes: Uint8Array): { crcOk: boolean; buildIdOk: boolean } {
  const h = readLfsbHeader(bytes);
  const copy = bytes.slice();
  const v = dv(copy);
  v.setUint32(12, 0, true);
  const crcOk = crc32(copy) === h.crc32;
  v.setUint32(20, 0, true);
  const buildIdOk = fnv1a32(copy) === h.buildId;
  return { crcOk, buildIdOk };
}

export interface LfsbSectionInfo {
  type: number;
  name: string;
  flags: number;
  offset: number;
  length: number;
}
export interface InspectedParam extends LfsbParam {
  name: string;
}
export interface InspectedClip extends LfsbClip {
  effect: string;
  paramList: InspectedParam[];
}
export interface LfsbInspection {
  header: LfsbHeader;
  crcOk: boolean;
  buildIdOk: boolean;
  sections: LfsbSectionInfo[];
  layers: LfsbLayer[];
  clips: InspectedClip[];
  params: InspectedParam[];
  curves: LfsbCurve[];
  patterns: LfsbPattern[];
  pictures: LfsbPicture[];
  palettes: LfsbPalette[];
  scripts: Uint8Array[];
  master: LfsbMaster | null;
  meta: unknown;
}

/** Entry offsets of a table section, each checked to leave `head` bytes inside the section. */
function tableEntries(bytes: Uint8Array, s: LfsbSectionInfo, head: number): number[] {
  if (s.length === 0) return [];
  const v = dv(bytes);
  const count = s.length >= 4 ? v.getUint32(s.offset, true) : -1;
  if (count < 0 || 4 + 4 * count > s.length)
    throw new LfsbFormatError(`LFSB: offset table overflows its section (${count < 0 ? 0 : count} entries)`);
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const o = v.getUint32(s.offset + 4 + 4 * i, true);
    if (o + head > s.length) throw new LfsbFormatError(`LFSB: ${s.name} entry ${i} overflows its section`);
    out.push(s.offset + o);
  }
  return out;
}

function needInSection(s: LfsbSectionInfo, at: number, n: number, i: number): void {
  if (at + n > s.offset + s.length) throw new LfsbFormatError(`LFSB: ${s.name} entry ${i} overflows its section`);
}

/** Every section decoded, each entry checked against its section and the blob. */
export function inspectLfsb(bytes: Uint8Array): LfsbInspection {
  const header = readLfsbHeader(bytes);
  if (bytes.length < header.totalSize)
    throw new LfsbFormatError(`LFSB: truncated (${bytes.length} < ${header.totalSize})`);
  const { crcOk, buildIdOk } = verifyLfsb(bytes);
  const v = dv(bytes);
  const limit = Math.min(bytes.length, header.totalSize);
  const sections: LfsbSectionInfo[] = [];
  if (header.sectionTableOffset + 12 * header.sectionCount > limit)
    throw new LfsbFormatError(`LFSB: section table out of bounds`);
  for (let i = 0; i < header.sectionCount; i++) {
    const e = header.sectionTableOffset + 12 * i;
    const type = v.getUint16(e, true);
    const s = {
      type,
      name: sectionName(type),
      flags: v.getUint16(e + 2, true),
      offset: v.getUint32(e + 4, true),
      length: v.getUint32(e + 8, true),
    };
    if (s.offset + s.length > limit) throw new LfsbFormatError(`LFSB: section ${s.name} out of bounds`);
    sections.push(s);
  }
  const find = (t: number) => sections.find((s) => s.type === t);
  for (const t of ['LAYERS', 'PARAMS', 'CLIPS', 'CURVES', 'PATTERNS', 'MASTER'] as const)
    if (!find(SectionType[t])) throw new LfsbFormatError(`LFSB: missing required section ${t}`);
  const sec = (t: number) => find(t)!;

  const layersSec = sec(SectionType.LAYERS);
  const layers: LfsbLayer[] = [];
  for (let i = 0; i < header.layerCount; i++) {
    const at = layersSec.offset + 8 * i;
    needInSection(layersSec, at, 8, i);
    layers.push({
      blend: bytes[at]!,
      flags: bytes[at + 1]!,
      opacity: v.getUint16(at + 2, true),
      opacityCurve: v.getUint32(at + 4, true),
    });
  }

  const paramsSec = sec(SectionType.PARAMS);
  const params: InspectedParam[] = [];
  for (let at = paramsSec.offset; at + 8 <= paramsSec.offset + paramsSec.length; at += 8) {
    const id = bytes[at]!;
    params.push({ id, name: engineParamName(id), kind: bytes[at + 1]! as 0 | 1, value: v.getInt32(at + 4, true) });
  }

  const clipsSec = sec(SectionType.CLIPS);
  const clips: InspectedClip[] = [];
  for (let i = 0; i < header.clipCount; i++) {
    const at = clipsSec.offset + 32 * i;
    needInSection(clipsSec, at, 32, i);
    const c: LfsbClip = {
      startMs: v.getUint32(at, true),
      endMs: v.getUint32(at + 4, true),
      effectId: v.getUint16(at + 8, true),
      layer: bytes[at + 10]!,
      flags: bytes[at + 11]!,
      pxStart: v.getUint16(at + 12, true),
      pxLen: v.getUint16(at + 14, true),
      fadeInMs: v.getUint16(at + 16, true),
      fadeOutMs: v.getUint16(at + 18, true),
      paramsIndex: v.getUint32(at + 20, true),
      paramCount: v.getUint16(at + 24, true),
      opacity: v.getUint16(at + 26, true),
      opacityCurve: v.getUint32(at + 28, true),
    };
    clips.push({
      ...c,
      effect: effectByEngineId(c.effectId)?.type ?? `effect${c.effectId}`,
      paramList: params.slice(c.paramsIndex, c.paramsIndex + c.paramCount),
    });
  }

  const curvesSec = sec(SectionType.CURVES);
  const curves = tableEntries(bytes, curvesSec, 4).map((at, i) => {
    const n = v.getUint16(at, true);
    needInSection(curvesSec, at, 4 + 12 * n, i);
    const points: LfsbCurvePoint[] = [];
    for (let k = 0; k < n; k++) {
      const p = at + 4 + 12 * k;
      points.push({ tMs: v.getUint32(p, true), value: v.getInt32(p + 4, true), shape: bytes[p + 8]! });
    }
    return { points };
  });

  const patternsSec = sec(SectionType.PATTERNS);
  const patterns = tableEntries(bytes, patternsSec, 4).map((at, i) => {
    const length = v.getUint16(at, true);
    needInSection(patternsSec, at, 4 + 3 * length, i);
    return { length, rgb: bytes.slice(at + 4, at + 4 + 3 * length) };
  });

  const picturesSec = find(SectionType.PICTURES);
  const pictures = picturesSec
    ? tableEntries(bytes, picturesSec, 8).map((at, i) => {
        const width = v.getUint16(at, true);
        const height = v.getUint16(at + 2, true);
        needInSection(picturesSec, at, 8 + 3 * width * height, i);
        return { width, height, flags: bytes[at + 5]!, rgb: bytes.slice(at + 8, at + 8 + 3 * width * height) };
      })
    : [];

  const palettesSec = find(SectionType.PALETTES);
  const palettes = palettesSec
    ? tableEntries(bytes, palettesSec, 4).map((at, i) => {
        const n = bytes[at]!;
        needInSection(palettesSec, at, 4 + 4 * n, i);
        const stops: PaletteStopRgb[] = [];
        for (let k = 0; k < n; k++) {
          const p = at + 4 + 4 * k;
          stops.push({ pos: bytes[p]!, r: bytes[p + 1]!, g: bytes[p + 2]!, b: bytes[p + 3]! });
        }
        return { stops };
      })
    : [];

  const scriptsSec = find(SectionType.SCRIPTS);
  const scripts: Uint8Array[] = [];
  if (scriptsSec) {
    for (const at of tableEntries(bytes, scriptsSec, 0)) {
      if (at + 16 > scriptsSec.offset + scriptsSec.length)
        throw new LfsbFormatError('LFSB: script entry header overflows its section');
      const n = scriptBlobLength(bytes.subarray(at, at + 16));
      if (at + n > scriptsSec.offset + scriptsSec.length)
        throw new LfsbFormatError('LFSB: script entry overflows its section');
      scripts.push(bytes.slice(at, at + n));
    }
  }

  const masterSec = sec(SectionType.MASTER);
  const master =
    masterSec.length >= 8
      ? {
          brightnessCurve: v.getUint32(masterSec.offset, true),
          staticBrightness: v.getUint16(masterSec.offset + 4, true),
        }
      : null;

  const metaSec = find(SectionType.META);
  let meta: unknown = null;
  if (metaSec) {
    try {
      meta = JSON.parse(
        new TextDecoder('utf-8', { fatal: true }).decode(
          bytes.subarray(metaSec.offset, metaSec.offset + metaSec.length),
        ),
      );
    } catch {
      meta = null;
    }
  }
  return {
    header,
    crcOk,
    buildIdOk,
    sections,
    layers,
    clips,
    params,
    curves,
    patterns,
    pictures,
    palettes,
    scripts,
    master,
    meta,
  };
}

// ---- Text form -----------------------------------------------------------------------------------

const hex8 = (n: number) => `0x${(n >>> 0).toString(16).padStart(8, '0')}`;
const curveRef = (n: number) => (n === NONE ? '-' : String(n));

function paramText(p: InspectedParam): string {
  if (p.kind === 1) return `${p.name}=curve#${p.value}`;
  if (p.id === ENGINE_PARAM_IDS.COLOR) return `${p.name}=#${(p.value & 0xffffff).toString(16).padStart(6, '0')}`;
  return `${p.name}=${p.value}`;
}

/** The inspection as text lines, fields separated by two spaces. */
export function formatLfsbInspection(r: LfsbInspection, opts: { maxClips?: number } = {}): string {
  const h = r.header;
  const maxClips = opts.maxClips ?? 50;
  const lines: string[] = [
    `version ${h.version}  size ${h.totalSize} bytes  crc ${hex8(h.crc32)} ${r.crcOk ? 'OK' : 'BAD'}  build ${hex8(h.buildId)} ${r.buildIdOk ? 'OK' : 'BAD'}`,
    `show ${hex8(h.showId)}  slot ${h.deviceSlot}  pixels ${h.pixelCount}  layers ${h.layerCount}  clips ${h.clipCount}  duration ${(h.durationMs / 1000).toFixed(3)} s`,
    `flags ${h.flags}  fps_hint ${h.fpsHint}  max_clip_len ${h.maxClipLenMs} ms  min_column_rate ${h.minColumnRateHz} Hz`,
    `sections  ${r.sections.map((s) => `${s.name}@${s.offset}+${s.length}`).join('  ')}`,
    `pools  curves ${r.curves.length}  patterns ${r.patterns.length}  pictures ${r.pictures.length}${r.pictures.length ? ` (${r.pictures.map((p) => `${p.width}x${p.height}`).join(', ')})` : ''}  palettes ${r.palettes.length}  scripts ${r.scripts.length}${r.scripts.length ? ` (${r.scripts.map((s) => `${s.length} B`).join(', ')})` : ''}`,
  ];
  r.layers.forEach((l, i) =>
    lines.push(
      `layer ${i}  blend ${l.blend}  flags ${l.flags}  opacity ${(l.opacity / 65535).toFixed(3)}  curve ${curveRef(l.opacityCurve)}`,
    ),
  );
  r.clips
    .slice(0, maxClips)
    .forEach((c, i) =>
      lines.push(
        [
          `clip ${i}`,
          `${c.startMs}-${c.endMs} ms`,
          c.effect,
          `layer ${c.layer}`,
          `flags ${c.flags}`,
          `px ${c.pxStart}+${c.pxLen}`,
          `fade ${c.fadeInMs}/${c.fadeOutMs}`,
          `opacity ${(c.opacity / 65535).toFixed(3)}`,
          `curve ${curveRef(c.opacityCurve)}`,
          ...c.paramList.map(paramText),
        ].join('  '),
      ),
    );
  if (r.clips.length > maxClips) lines.push(`... ${r.clips.length - maxClips} more clips`);
  lines.push(`meta  ${r.meta === null ? 'null' : JSON.stringify(r.meta)}`);
  return lines.join('\n');
}

// ---- Curve evaluation ----------------------------------------------------------------------------

const wrapI32 = (v: bigint) => Number(BigInt.asIntN(32, v));

function shapedBig(shape: number, u: bigint): bigint {
  switch (shape) {
    case 2:
      return BigInt.asIntN(32, (((u * u) >> 16n) * (3n * 65536n - 2n * u)) >> 16n);
    case 3:
      return (u * u) >> 16n;
    case 4:
      return 65536n - (((65536n - u) * (65536n - u)) >> 16n);
    default:
      return u;
  }
}

/**
 * A blob curve's value at `tUs` microseconds, as the render engine computes it: 64-bit integer
 * steps (the products of long segments pass 2^53, so they are taken in BigInt), the result wrapped
 * to signed 32 bits.
 */
export function evalLfsbCurve(curve: LfsbCurve, tUs: number | bigint): number {
  const pts = curve.points;
  if (pts.length === 0) return 0;
  const t = typeof tUs === 'bigint' ? tUs : BigInt(Math.trunc(tUs));
  const tOf = (i: number) => BigInt(pts[i]!.tMs) * 1000n;
  if (pts.length === 1 || t <= tOf(0)) return pts[0]!.value;
  const last = pts.length - 1;
  if (t >= tOf(last)) return pts[last]!.value;
  let lo = 0;
  let hi = last;
  while (hi - lo > 1) {
    const mid = lo + ((hi - lo) >> 1);
    if (t < tOf(mid)) hi = mid;
    else lo = mid;
  }
  const p0 = pts[lo]!;
  const p1 = pts[lo + 1]!;
  if (p0.shape === 0) return p0.value;
  const t0 = tOf(lo);
  const u = ((t - t0) << 16n) / (tOf(lo + 1) - t0);
  const d = shapedBig(p0.shape, u);
  return wrapI32(BigInt(p0.value) + (((BigInt(p1.value) - BigInt(p0.value)) * d) >> 16n));
}
