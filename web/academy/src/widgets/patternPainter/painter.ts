// The pattern painter's rules: its sixteen starting cells, the brush colours, painting a cell, and
// the project that scrolls the painted pattern along a poi.
import type { Pattern, Project } from '../../../../app/authoring/model/schema';
import { demoProject } from '../demoProject';
import { withDeviceId } from '../effects/rules';

export const PAINTER_CELLS = 16;
export const PAINTER_PROFILE = 'lf.poi.apa102.20';
export const BRUSH_COLOURS: readonly string[] = [
  '#ff0000',
  '#ff8f2e',
  '#ffd02a',
  '#37d67a',
  '#20e0ff',
  '#2f6bff',
  '#a24dff',
  '#ff4f7a',
  '#ffffff',
  '#000000',
];
export const DEFAULT_BRUSH = '#20e0ff';
export const PAINTER_FITS = ['repeat', 'stretch', 'center'] as const;
export type PainterFit = (typeof PAINTER_FITS)[number];
export const PAINTER_SPEED = { min: -40, max: 40, value: 15 };

/** Pink for cells 0 and 1 of every eight, yellow for 2 and 3, black for the rest. */
export function initialCells(): string[] {
  return Array.from({ length: PAINTER_CELLS }, (_, i) => {
    const k = i % 8;
    return k < 2 ? '#ff4f7a' : k < 4 ? '#ffd02a' : '#000000';
  });
}

/** The cells with cell i in the brush colour; the same array when it already has that colour. */
export function paintCell(cells: readonly string[], i: number, brush: string): readonly string[] {
  if (i < 0 || i >= cells.length || cells[i] === brush) return cells;
  return cells.map((c, k) => (k === i ? brush : c));
}

export function paintedPattern(cells: readonly string[], fit: PainterFit): Pattern {
  return { id: 'pat.painted', name: 'Painted', category: 'user', tags: [], pixels: [...cells], fit };
}

/** The painted pattern scrolling along the poi at a speed in px/s, on device `preview`. */
export function painterProject(cells: readonly string[], fit: PainterFit, speed: number): Project {
  const p = withDeviceId(
    demoProject(PAINTER_PROFILE, [
      { effect: 'scroll', params: { pattern: 'pat.painted', speed: { unit: 'px/s', value: speed } } },
    ]),
  );
  p.patterns = [paintedPattern(cells, fit)];
  return p;
}
