// The MIDI byte-stream parser, one running state per source, and what a message means: note or
// control change, on or off, with a value from 0 to 1; plus the labels of bound controls.
//
// Real-time bytes (0xF8 and above) are emitted at once, also in the middle of another message.
// Any other status byte ends a SysEx block and starts its own message, as MIDI 1.0 has it, so a
// lost 0xF7 costs only the block itself.

export interface MidiParser {
  /** The complete messages in one packet's bytes, in the order they completed. */
  feed(bytes: ArrayLike<number>): number[][];
}

/** Data bytes after a status byte. */
export function dataLength(status: number): number {
  const hi = status & 0xf0;
  if (hi === 0x80 || hi === 0x90 || hi === 0xa0 || hi === 0xb0 || hi === 0xe0) return 2;
  if (hi === 0xc0 || hi === 0xd0) return 1;
  if (status === 0xf2) return 2;
  if (status === 0xf1 || status === 0xf3) return 1;
  return 0;
}

export function createParser(): MidiParser {
  let running: number | null = null;
  let sysex = false;
  let msg: number[] | null = null;
  let need = 0;
  return {
    feed(bytes) {
      const out: number[][] = [];
      for (let i = 0; i < bytes.length; i++) {
        const b = bytes[i]! & 0xff;
        if (b >= 0xf8) {
          out.push([b]);
          continue;
        }
        if (b & 0x80) {
          sysex = false;
          msg = null;
          if (b === 0xf0) {
            sysex = true;
            running = null;
            continue;
          }
          if (b === 0xf7) {
            running = null;
            continue;
          }
          running = b < 0xf0 ? b : null;
          need = dataLength(b);
          if (need === 0) out.push([b]);
          else msg = [b];
          continue;
        }
        if (sysex) continue;
        if (!msg) {
          if (running === null) continue;
          msg = [running];
          need = dataLength(running);
        }
        msg.push(b);
        if (msg.length === need + 1) {
          out.push(msg);
          msg = null;
        }
      }
      return out;
    },
  };
}

export type MidiType = 'note' | 'cc';
export interface MidiMeaning {
  type: MidiType;
  channel: number;
  number: number;
  on: boolean;
  value: number;
}

/** A note or control change of three bytes or more; anything else means nothing here. */
export function meaningOf(m: readonly number[]): MidiMeaning | null {
  if (m.length < 3) return null;
  const hi = m[0]! & 0xf0;
  const channel = m[0]! & 0x0f;
  const number = m[1]! & 0x7f;
  const v = m[2]! & 0x7f;
  if (hi === 0x90) return { type: 'note', channel, number, on: v > 0, value: v / 127 };
  if (hi === 0x80) return { type: 'note', channel, number, on: false, value: 0 };
  if (hi === 0xb0) return { type: 'cc', channel, number, on: v >= 64, value: v / 127 };
  return null;
}

const NOTES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/** "C4" for note 60 on the first channel, "CC7/3" for control 7 on the third. */
export function bindingLabel(b: { type: MidiType; channel: number; number: number }): string {
  const base = b.type === 'cc' ? `CC${b.number}` : `${NOTES[b.number % 12]}${Math.floor(b.number / 12) - 1}`;
  return b.channel !== 0 ? `${base}/${b.channel + 1}` : base;
}
