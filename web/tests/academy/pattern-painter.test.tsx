// The pattern painter: its starting cells, painting, the project it scrolls on the poi (through the
// real compiler), and the widget painting by press and drag in both languages.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { PatternPainter } from '../../academy/src/widgets/patternPainter/PatternPainter';
import {
  BRUSH_COLOURS,
  initialCells,
  paintCell,
  painterProject,
} from '../../academy/src/widgets/patternPainter/painter';
import { compiles, inLang, quietDemoLogs, stubCanvas } from './widgetHarness';

vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => <div data-testid={p.testId} />,
}));

quietDemoLogs();
beforeEach(stubCanvas);
afterEach(cleanup);

const PINK = '#ff4f7a';
const YELLOW = '#ffd02a';
const BLACK = '#000000';
const CYAN = '#20e0ff';

describe('painter rules', () => {
  it('starts pink, pink, yellow, yellow, then four black, twice', () => {
    const eight = [PINK, PINK, YELLOW, YELLOW, BLACK, BLACK, BLACK, BLACK];
    expect(initialCells()).toEqual([...eight, ...eight]);
  });

  it('offers the ten brush colours', () => {
    expect(BRUSH_COLOURS).toEqual([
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
    ]);
  });

  it.each([
    [4, CYAN, true],
    [0, PINK, false],
    [-1, CYAN, false],
    [16, CYAN, false],
  ])('painting cell %d %s changes the cells: %s', (i, brush, changes) => {
    const cells = initialCells();
    const out = paintCell(cells, i, brush);
    expect(out !== cells).toBe(changes);
    if (changes) expect(out.filter((c, k) => c !== cells[k])).toEqual([brush]);
  });

  it.each(['repeat', 'stretch', 'center'] as const)(
    'scrolls the painted pattern with fit %s on the poi',
    async (fit) => {
      const cells = paintCell(initialCells(), 7, CYAN);
      const p = painterProject(cells, fit, -12);
      expect(p.patterns).toEqual([
        { id: 'pat.painted', name: 'Painted', category: 'user', tags: [], pixels: cells, fit },
      ]);
      expect(p.devices.map((d) => [d.id, d.profileId])).toEqual([['preview', 'lf.poi.apa102.20']]);
      expect(p.tracks[0]!.clips[0]).toMatchObject({
        effect: 'scroll',
        params: { pattern: 'pat.painted', speed: { unit: 'px/s', value: -12 } },
      });
      expect(await compiles(p)).toHaveLength(1);
    },
  );
});

describe('the widget', () => {
  it.each([
    ['en', 'Pattern painter', 'Cell'],
    ['cs', 'Malíř vzorů', 'Políčko'],
  ] as const)('in %s paints by press and drag and stops when the pointer leaves', async (lang, title, cell) => {
    const { container } = inLang(lang, <PatternPainter />);
    await act(async () => {});
    expect(screen.getByRole('region', { name: title })).toBeTruthy();
    const cells = () => [...container.querySelectorAll<HTMLElement>('.painter-cell')];
    const colours = () => cells().map((c) => c.getAttribute('aria-label')!.split(': ')[1]);
    expect(cells()).toHaveLength(16);
    expect(screen.getByRole('radio', { name: CYAN }).getAttribute('aria-checked')).toBe('true');
    fireEvent.pointerEnter(cells()[5]!);
    expect(colours()[5]).toBe(BLACK);
    fireEvent.pointerDown(cells()[4]!);
    fireEvent.pointerEnter(cells()[5]!);
    fireEvent.pointerEnter(cells()[6]!);
    fireEvent.pointerLeave(container.querySelector('.painter-grid')!);
    fireEvent.pointerEnter(cells()[7]!);
    expect(colours().slice(4, 8)).toEqual([CYAN, CYAN, CYAN, BLACK]);
    fireEvent.click(screen.getByRole('radio', { name: '#ffffff' }));
    fireEvent.pointerDown(cells()[0]!);
    fireEvent.pointerUp(container.querySelector('.painter-grid')!);
    fireEvent.pointerEnter(cells()[1]!);
    expect(colours().slice(0, 2)).toEqual(['#ffffff', PINK]);
    expect(cells()[0]!.getAttribute('aria-label')).toContain(`${cell} 1`);
    expect(document.querySelector('.demo-error')).toBeNull();
  });
});
