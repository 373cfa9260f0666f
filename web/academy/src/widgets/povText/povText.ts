// The POV picture lab's rules: its palettes, the text it draws, the project that plays the text
// picture on a visual poi, and how much of a turn the picture spans.
import type { Picture, Project } from '../../../../app/authoring/model/schema';
import { demoProject } from '../demoProject';
import { withDeviceId } from '../effects/rules';

export const POV_TEXT_PROFILE = 'lf.visualpoi.apa102.72';
export const POV_TEXT_PICTURE = 'pic.text';
export const MAX_TEXT = 24;

export const POV_PALETTES = {
  neon: ['#20e0ff', '#7a5cff', '#ff4f7a', '#ffd02a'],
  fire: ['#ff2000', '#ff8000', '#ffe040'],
  ice: ['#80e0ff', '#ffffff', '#4080ff'],
  white: ['#ffffff'],
} as const satisfies Record<string, readonly string[]>;
export type PovPalette = keyof typeof POV_PALETTES;

export type PovTextMode = 'angle' | 'time';

export interface PovTextInput {
  text: string;
  palette: PovPalette;
  mode: PovTextMode;
  revPerSec: number;
  /** Columns per second, time mode. */
  columnRate: number;
  /** Columns per revolution, angle mode. */
  columnsPerRev: number;
}

export const POV_TEXT_DEFAULTS: PovTextInput = {
  text: 'LUMAFORGE',
  palette: 'neon',
  mode: 'angle',
  revPerSec: 2,
  columnRate: 480,
  columnsPerRev: 480,
};

/** The text drawn: at most 24 characters; an empty text is one blank, so there is always a picture. */
export function drawnText(text: string): string {
  const t = [...text].slice(0, MAX_TEXT).join('');
  return t === '' ? ' ' : t;
}

/** The picture effect playing the text picture, with the mode's column rate, on device `preview`. */
export function povTextProject(inp: PovTextInput, picture: Picture): Project {
  const columnRate =
    inp.mode === 'angle'
      ? { unit: 'cols/rev' as const, value: inp.columnsPerRev }
      : { unit: 'col/s' as const, value: inp.columnRate };
  const p = withDeviceId(
    demoProject(POV_TEXT_PROFILE, [
      { effect: 'picture', params: { pictures: [POV_TEXT_PICTURE], mode: inp.mode, columnRate } },
    ]),
  );
  p.pictures = [picture];
  return p;
}

/** Degrees of a turn the picture spans. */
export function pictureSpanDeg(width: number, inp: PovTextInput): number {
  const columnsPerTurn = inp.mode === 'angle' ? inp.columnsPerRev : inp.columnRate / inp.revPerSec;
  return (width / columnsPerTurn) * 360;
}
