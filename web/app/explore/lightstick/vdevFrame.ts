// The virtual prop's frames as the back end hands them to the page, and the light stick's view of
// the virtual prop's status: the phase it is in and the line shown for it.
//
// Frame layout (little-endian): version 1, state code, u16 pixel count, i32 show time in ms (−1 for
// none), then R, G, B per pixel.
import type { Translator } from '../../i18n/i18n';

export const VDEV_FRAME_VERSION = 1;
export const VDEV_STATES = ['idle', 'armed', 'playing', 'paused', 'live', 'error', 'ota'] as const;
export type VdevState = (typeof VDEV_STATES)[number];

export interface VdevFrame {
  state: VdevState;
  pixels: number;
  showTimeMs: number | null;
  rgb: Uint8Array;
}

/** The frame in `bytes`, or none for a short buffer or another version. */
export function decodeVdevFrame(bytes: Uint8Array | null | undefined): VdevFrame | null {
  if (!bytes || bytes.length < 8 || bytes[0] !== VDEV_FRAME_VERSION) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const declared = view.getUint16(2, true);
  const pixels = Math.floor(Math.min(declared * 3, bytes.length - 8) / 3);
  const t = view.getInt32(4, true);
  return {
    state: VDEV_STATES[bytes[1]!] ?? 'idle',
    pixels,
    showTimeMs: t < 0 ? null : t,
    rgb: bytes.subarray(8, 8 + pixels * 3),
  };
}

export function encodeVdevFrame(state: string, showTimeMs: number | null | undefined, rgb: Uint8Array): Uint8Array {
  const count = Math.min(65535, Math.floor(rgb.length / 3));
  const out = new Uint8Array(8 + count * 3);
  const view = new DataView(out.buffer);
  out[0] = VDEV_FRAME_VERSION;
  out[1] = Math.max(0, VDEV_STATES.indexOf(state as VdevState));
  view.setUint16(2, count, true);
  const t =
    showTimeMs === null || showTimeMs === undefined || Number.isNaN(showTimeMs)
      ? -1
      : Math.min(2147483647, Math.max(0, Math.floor(showTimeMs)));
  view.setInt32(4, t, true);
  out.set(rgb.subarray(0, count * 3), 8);
  return out;
}

/** How far ahead to ask for a frame: half the round trip plus one display frame, at most 250 ms. */
export function vdevAheadMs(latencyMs = 16.7): number {
  const l = Number.isFinite(latencyMs) ? Math.max(0, latencyMs) : 0;
  return Math.min(250, Math.round((l / 2 + 16.7) * 10) / 10);
}

/** The fields of the virtual prop's status the light stick reads. */
export interface VdevStatusView {
  name: string;
  ip: string;
  controller: string | null;
  show: { durationMs: number } | null;
  showTimeMs: number | null;
  state: string;
  synced: boolean;
  syncErrUs: number;
  pixels: number;
}

export type VdevPhase = 'starting' | 'playing' | 'paused' | 'live' | 'wrong-show' | 'ready' | 'connected' | 'waiting';

export function vdevPhase(s: VdevStatusView | null | undefined): VdevPhase {
  if (!s) return 'starting';
  if (s.state === 'playing' || s.state === 'armed') return 'playing';
  if (s.state === 'paused') return 'paused';
  if (s.state === 'live') return 'live';
  if (s.state === 'error') return 'wrong-show';
  if (s.controller) return s.show ? 'ready' : 'connected';
  return 'waiting';
}

/** m:ss of a time in ms. */
export function mss(ms: number | null | undefined): string {
  const s = Math.max(0, Math.floor((ms ?? 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const hostOf = (controller: string) => {
  const bracket = /^\[([^\]]+)\](?::\d+)?$/.exec(controller);
  if (bracket) return bracket[1]!;
  const i = controller.lastIndexOf(':');
  return i > 0 && controller.indexOf(':') === i ? controller.slice(0, i) : controller;
};

export function vdevStatusText(t: Translator, s: VdevStatusView | null | undefined): string {
  const phase = vdevPhase(s);
  switch (phase) {
    case 'starting':
      return t('ls.st.starting');
    case 'waiting':
      return t('ls.st.waiting', { name: s!.name, ip: s!.ip });
    case 'connected':
      return t('ls.st.connected', { host: hostOf(s!.controller!) });
    case 'ready':
      return t('ls.st.ready', { duration: mss(s!.show!.durationMs) });
    case 'playing':
      return s!.state === 'armed'
        ? t('ls.st.armed')
        : t('ls.st.playing', { time: mss(s!.showTimeMs), duration: mss(s!.show?.durationMs) });
    case 'paused':
      return t('ls.st.paused', { time: mss(s!.showTimeMs) });
    case 'live':
      return t('ls.st.live');
    case 'wrong-show':
      return t('ls.st.wrongShow');
  }
}

/** The second line: the sync state and the pixel count. */
export function vdevSyncText(t: Translator, s: VdevStatusView | null | undefined): string {
  if (!s) return '';
  const sync = s.synced ? t('ls.st.synced', { ms: (Math.abs(s.syncErrUs) / 1000).toFixed(1) }) : t('ls.st.unsynced');
  return `${sync} · ${t('ls.st.pixels', { n: s.pixels })}`;
}
