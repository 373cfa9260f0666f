// The LED strip preview's arithmetic: where the dots go, how big they are, what is drawn and the
// time of a freely running preview.

export interface StripGeometry {
  /** Distance between two LEDs' centres, in canvas pixels. */
  pitch: number;
  /** A dot's radius, in canvas pixels. */
  radius: number;
  /** Small dots are drawn as squares. */
  square: boolean;
}

/** The dots of `count` LEDs along `lengthPx` of a strip `thicknessPx` thick. */
export function stripGeometry(count: number, lengthPx: number, thicknessPx: number): StripGeometry {
  const pitch = count > 0 ? lengthPx / count : lengthPx;
  const radius = Math.max(0.8, Math.min(0.42 * pitch, 0.36 * thicknessPx));
  return { pitch, radius, square: radius < 2 };
}

/** A pixel too dark to be seen is not drawn. */
export const litEnough = (r: number, g: number, b: number) => r + g + b >= 4;

/** The time of a preview that runs freely: the frame time wrapped at the blob's length, at least 1 s. */
export function freeRunningMs(frameMs: number, durationMs: number): number {
  const period = Math.max(1000, durationMs);
  return ((frameMs % period) + period) % period;
}

/** The screen's pixel ratio, capped at 2: more is not seen on a strip of dots. */
export const stripPixelRatio = (dpr: number | undefined) => Math.min(2, Math.max(1, dpr ?? 1));

/** The glow's small copy of the strip: at most 128 pixels along and 8 across. */
export function glowSize(count: number, vertical: boolean): { width: number; height: number } {
  const along = Math.max(1, Math.min(128, count));
  return vertical ? { width: 8, height: along } : { width: along, height: 8 };
}
