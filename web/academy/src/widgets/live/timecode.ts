// The timecode widget's packet: the Art-Net ArtTimeCode datagram (UDP 6454) for a time, with the
// timecode label counted by the timecode tools so the widget and the converter agree on every frame.
import { smpteAt, type SmpteFps } from '../../../../app/explore/tools/timecode';

export { toSmpte, type SmpteFps } from '../../../../app/explore/tools/timecode';

/** The UDP port Art-Net uses. */
export const ART_NET_PORT = 6454;
/** ArtTimeCode's OpCode (sent little-endian) and the protocol version (sent big-endian). */
export const OP_TIMECODE = 0x9700;
export const ART_NET_PROT_VER = 14;

/** The packet's Type field per frame rate. */
const TYPE: Record<SmpteFps, number> = { 24: 0, 25: 1, 29.97: 2, 30: 3 };

/**
 * The 19 bytes of ArtTimeCode for the label showing at `ms`: "Art-Net" and a NUL, the OpCode, the
 * protocol version, two zero bytes, then frames, seconds, minutes, hours and the type.
 */
export function artTimeCode(ms: number, fps: SmpteFps): Uint8Array {
  const tc = smpteAt(ms, fps);
  const out = new Uint8Array(19);
  out.set(Array.from('Art-Net', (c) => c.charCodeAt(0)));
  out[8] = OP_TIMECODE & 0xff;
  out[9] = OP_TIMECODE >> 8;
  out[10] = ART_NET_PROT_VER >> 8;
  out[11] = ART_NET_PROT_VER & 0xff;
  out.set([tc.f, tc.s, tc.m, tc.h, TYPE[fps]], 14);
  return out;
}
