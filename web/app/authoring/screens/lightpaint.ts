// Light painting's picture makers and the phone's heading: text and photos drawn into pictures,
// and device-orientation events turned into a continuous heading with a verdict on the gyro.
import { photoSize, trimImage, wrapAngle, type Picture } from './column';

export const PICTURE_HEIGHT = 64;

/** Text drawn in a heavy sans-serif with a horizontal gradient, dark edges trimmed. */
export function textPicture(
  text: string,
  height: number,
  hue: number,
  rainbow: boolean,
  doc: Document = document,
): Picture {
  const font = `800 ${Math.round(0.82 * height)}px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif`;
  const probe = doc.createElement('canvas').getContext('2d');
  if (!probe) return { width: 1, height, data: new Uint8Array(height * 4) };
  probe.font = font;
  const width = Math.max(1, Math.ceil(probe.measureText(text).width + 0.3 * height));
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, width, height);
  const g = ctx.createLinearGradient(0, 0, width, 0);
  if (rainbow) for (let i = 0; i <= 6; i++) g.addColorStop(i / 6, `hsl(${(hue + 60 * i) % 360}, 100%, 55%)`);
  else {
    g.addColorStop(0, `hsl(${hue}, 100%, 60%)`);
    g.addColorStop(1, `hsl(${(hue + 40) % 360}, 100%, 60%)`);
  }
  ctx.font = font;
  ctx.textBaseline = 'middle';
  ctx.fillStyle = g;
  ctx.fillText(text, 0.15 * height, 0.5 * height + 0.04 * height);
  const img = ctx.getImageData(0, 0, width, height);
  return trimImage({ width, height, data: new Uint8Array(img.data.buffer.slice(0)) });
}

/** A photo file decoded and drawn at `height` rows, its width in proportion (at most 400). */
export async function photoPicture(file: Blob, height: number, doc: Document = document): Promise<Picture> {
  const bitmap = await createImageBitmap(file);
  const { width } = photoSize(bitmap.width, bitmap.height, height);
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas');
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close?.();
  const img = ctx.getImageData(0, 0, width, height);
  return { width, height, data: new Uint8Array(img.data.buffer.slice(0)) };
}

export const GYRO_WAIT_MS = 1500;

export interface OrientationLike {
  alpha?: number | null;
  gamma?: number | null;
}

export interface HeadingState {
  heading: number | null;
  /** null until known. */
  gyroAvailable: boolean | null;
}

/** Follows orientation events on `target`; reports the heading and whether the gyro answers. */
export function watchHeading(
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>,
  onChange: (s: HeadingState) => void,
  timers: { set: (f: () => void, ms: number) => unknown; clear: (id: unknown) => void } = {
    set: (f, ms) => setTimeout(f, ms),
    clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  },
): { state: () => HeadingState; setAvailable: (v: boolean) => void; stop: () => void } {
  const state: HeadingState = { heading: null, gyroAvailable: null };
  let heard = false;
  const listener = (ev: Event) => {
    const e = ev as unknown as OrientationLike;
    const raw = typeof e.alpha === 'number' ? e.alpha : typeof e.gamma === 'number' ? e.gamma : null;
    if (raw === null) return;
    heard = true;
    state.heading = state.heading === null ? raw : wrapAngle(state.heading, raw);
    state.gyroAvailable = true;
    onChange({ ...state });
  };
  target.addEventListener('deviceorientation', listener);
  const timer = timers.set(() => {
    if (!heard) {
      state.gyroAvailable = false;
      onChange({ ...state });
    }
  }, GYRO_WAIT_MS);
  return {
    state: () => ({ ...state }),
    setAvailable: (v) => {
      state.gyroAvailable = v;
      onChange({ ...state });
    },
    stop: () => {
      target.removeEventListener('deviceorientation', listener);
      timers.clear(timer);
    },
  };
}

/** Asks for the motion permission where the platform wants one: true granted, false refused, null not needed. */
export async function requestMotionPermission(
  ctor: unknown = typeof DeviceOrientationEvent !== 'undefined' ? DeviceOrientationEvent : undefined,
): Promise<boolean | null> {
  const request = (ctor as { requestPermission?: () => Promise<string> } | undefined)?.requestPermission;
  if (typeof request !== 'function') return null;
  try {
    return (await request.call(ctor)) === 'granted';
  } catch {
    return false;
  }
}
