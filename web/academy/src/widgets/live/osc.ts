// The OSC console's logic: a typed line to a message, a message to OSC 1.0 bytes and back, and what
// the program's OSC control makes of a message (addresses under /lf/).
import { concatBytes } from '../../../../app/authoring/hash';

export type OscArg = number | string;

export interface OscMessage {
  address: string;
  args: OscArg[];
}

// ---- Lines --------------------------------------------------------------------------------------

const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

/**
 * A console line as a message: tokens are quoted strings or runs of non-blank characters; the first
 * must start with "/"; quoted arguments are strings, numeric ones numbers, the rest strings. Null when
 * the line is not a message.
 */
export function parseLine(line: string): OscMessage | null {
  const tokens: { text: string; quoted: boolean }[] = [];
  const re = /"([^"]*)"?|'([^']*)'?|(\S+)/g;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m[3] !== undefined) tokens.push({ text: m[3], quoted: false });
    else tokens.push({ text: m[1] ?? m[2] ?? '', quoted: true });
  }
  const [first, ...rest] = tokens;
  if (!first || !first.text.startsWith('/')) return null;
  return {
    address: first.text,
    args: rest.map((t) => (!t.quoted && NUMBER.test(t.text) ? Number(t.text) : t.text)),
  };
}

// ---- Bytes --------------------------------------------------------------------------------------

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

/** A NUL-terminated string padded with NULs to a multiple of 4 bytes. */
function oscString(text: string): Uint8Array {
  const body = utf8.encode(text);
  const out = new Uint8Array((Math.floor(body.length / 4) + 1) * 4);
  out.set(body);
  return out;
}

/** OSC 1.0 bytes of a message: numbers as big-endian 32-bit floats ("f"), strings as "s". */
export function encodeOsc(address: string, args: readonly OscArg[] = []): Uint8Array {
  const tags = ',' + args.map((a) => (typeof a === 'number' ? 'f' : 's')).join('');
  const parts: Uint8Array[] = [oscString(address), oscString(tags)];
  for (const a of args) {
    if (typeof a === 'number') {
      const b = new Uint8Array(4);
      new DataView(b.buffer).setFloat32(0, a, false);
      parts.push(b);
    } else {
      parts.push(oscString(a));
    }
  }
  return concatBytes(parts);
}

/**
 * A message from OSC 1.0 bytes, reading 32-bit ints ("i"), floats ("f") and strings ("s"); null when
 * the bytes are not such a message.
 */
export function decodeOsc(bytes: Uint8Array): OscMessage | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  const readString = (): string | null => {
    const end = bytes.indexOf(0, at);
    if (end < 0) return null;
    const text = fromUtf8.decode(bytes.subarray(at, end));
    at = (Math.floor((end - at) / 4) + 1) * 4 + at;
    return at <= bytes.length ? text : null;
  };
  const address = readString();
  if (address === null || !address.startsWith('/')) return null;
  if (at === bytes.length) return { address, args: [] };
  const tags = readString();
  if (tags === null || !tags.startsWith(',')) return null;
  const args: OscArg[] = [];
  for (const tag of tags.slice(1)) {
    if (tag === 's') {
      const s = readString();
      if (s === null) return null;
      args.push(s);
      continue;
    }
    if ((tag !== 'f' && tag !== 'i') || at + 4 > bytes.length) return null;
    args.push(tag === 'f' ? view.getFloat32(at, false) : view.getInt32(at, false));
    at += 4;
  }
  return at === bytes.length ? { address, args } : null;
}

// ---- Meaning ------------------------------------------------------------------------------------

export interface OscLoop {
  startMs: number;
  endMs: number;
}

export type OscCommand =
  | { kind: 'play'; fromMs: number | null }
  | { kind: 'pause' }
  | { kind: 'stop' }
  | { kind: 'seek'; ms: number }
  | { kind: 'blackout'; on: boolean }
  | { kind: 'master'; level: number }
  /** A loop to set, or null to clear it. */
  | { kind: 'loop'; loop: OscLoop | null }
  /** The port for the updates, or null for none. */
  | { kind: 'subscribe'; port: number | null }
  | { kind: 'unsubscribe' }
  | { kind: 'ping' };

/** A number from a number or a numeric string; undefined otherwise. */
function num(arg: OscArg | undefined): number | undefined {
  if (typeof arg === 'number') return Number.isFinite(arg) ? arg : undefined;
  if (typeof arg === 'string' && NUMBER.test(arg.trim())) return Number(arg.trim());
  return undefined;
}

/** What the program does with a message; null for an unknown address or a missing argument. */
export function parseOsc(msg: OscMessage): OscCommand | null {
  const [a, b] = msg.args;
  const x = num(a);
  switch (msg.address) {
    case '/lf/play':
    case '/lf/go':
      if (a === undefined) return { kind: 'play', fromMs: null };
      return x !== undefined && x >= 0 ? { kind: 'play', fromMs: x } : null;
    case '/lf/pause':
      return { kind: 'pause' };
    case '/lf/stop':
      return { kind: 'stop' };
    case '/lf/seek':
      return x !== undefined && x >= 0 ? { kind: 'seek', ms: x } : null;
    case '/lf/blackout':
      return { kind: 'blackout', on: a === undefined || (x !== undefined && x >= 0.5) };
    case '/lf/master':
      return x !== undefined ? { kind: 'master', level: Math.min(1, Math.max(0, x)) } : null;
    case '/lf/loop': {
      const y = num(b);
      if (x === undefined || y === undefined) return { kind: 'loop', loop: null };
      const startMs = Math.floor(x);
      const endMs = Math.floor(y);
      return { kind: 'loop', loop: endMs > startMs && startMs >= 0 ? { startMs, endMs } : null };
    }
    case '/lf/subscribe': {
      const port = x === undefined ? undefined : Math.floor(x);
      return { kind: 'subscribe', port: port !== undefined && port >= 1 && port <= 65535 ? port : null };
    }
    case '/lf/unsubscribe':
      return { kind: 'unsubscribe' };
    case '/lf/ping':
      return { kind: 'ping' };
    default:
      return null;
  }
}
