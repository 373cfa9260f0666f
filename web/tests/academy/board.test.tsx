// The board tour: its elements and paths, which wires light up with a selection, and picking
// elements by pointer, keyboard and pad chips.
import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BOARD, BOARD_WIRES, boardElement, PADS, wireEmphasised } from '../../academy/src/widgets/board/board';
import '../../academy/src/widgets/groups/board';
import { mountWidget } from './hardwareWidgets';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('board elements', () => {
  it('every element lies on the drawing, starts its own path, and paths and wires name real elements', () => {
    const ids = new Set(BOARD.map((e) => e.id));
    expect(ids.size).toBe(14);
    for (const e of BOARD) {
      expect(e.path[0], e.id).toBe(e.id);
      for (const p of e.path) expect(ids.has(p), `${e.id} → ${p}`).toBe(true);
      expect(e.x - e.w / 2).toBeGreaterThanOrEqual(0);
      expect(e.x + e.w / 2).toBeLessThanOrEqual(600);
      expect(e.y - e.h / 2).toBeGreaterThanOrEqual(0);
      expect(e.y + e.h / 2).toBeLessThanOrEqual(300);
    }
    for (const w of BOARD_WIRES) expect(ids.has(w.a) && ids.has(w.b), `${w.a}-${w.b}`).toBe(true);
    expect(PADS.every((p) => boardElement(p)!.kind === 'pad')).toBe(true);
  });

  it.each([
    ['CON6', ['MCU-Q2', 'Q2-CON6']],
    ['CON7', ['CON2-PFET', 'PFET-CON7']],
    ['CON2', ['CHG-CON2', 'CON2-PFET']],
    ['USB', ['USB-CHG', 'USB-MCU']],
    ['Q2', ['MCU-Q2', 'Q2-CON6', 'CON3-Q2']],
    ['MCU', []],
  ])('selecting %s emphasises %j', (id, wires) => {
    expect(BOARD_WIRES.filter((w) => wireEmphasised(w, id)).map((w) => `${w.a}-${w.b}`)).toEqual(wires);
  });
});

describe('BoardDiagram', () => {
  it.each([
    ['en', 'Board v2 A02 tour', 'CON6 – switched LED ground', '⚠ Never tie it to battery minus elsewhere.'],
    ['cs', 'Prohlídka desky v2 A02', 'CON6 – spínaná zem LED', '⚠ Nikdy ji nespojujte s mínusem baterie jinde.'],
  ] as const)('mounts in %s with CON6 selected', async (lang, title, head, warn) => {
    const { card } = await mountWidget(lang, 'BoardDiagram', title);
    expect(card.querySelector('.board-title')!.textContent).toBe(head);
    expect(card.querySelector('.board-warn')!.textContent).toBe(warn);
    expect(card.textContent).toContain('Lumaforge v2 A02');
    const on = [...card.querySelectorAll('[data-wire]')].filter((p) => p.getAttribute('data-on') === 'true');
    expect(on.map((p) => [p.getAttribute('data-wire'), p.getAttribute('stroke-width')])).toEqual([
      ['MCU-Q2', '3.5'],
      ['Q2-CON6', '3.5'],
    ]);
  });

  it('selects by click, hover, keyboard and the pad chips', async () => {
    const { card } = await mountWidget('en', 'BoardDiagram', 'Board v2 A02 tour');
    const el = (id: string) => card.querySelector(`[data-element="${id}"]`)!;
    const title = () => card.querySelector('.board-title')!.textContent;
    await act(async () => {
      fireEvent.click(el('CHG'));
    });
    expect(title()).toBe('MCP73831 charger');
    expect(card.querySelector('.board-warn')!.textContent).toContain('Supervise charging');
    await act(async () => {
      fireEvent.mouseEnter(el('LDO'));
    });
    expect(title()).toBe('3.3 V regulator');
    expect(card.querySelector('.board-warn')).toBeNull();
    await act(async () => {
      fireEvent.keyDown(el('SW1'), { key: 'Enter' });
    });
    expect(title()).toBe('Button SW1');
    await act(async () => {
      fireEvent.keyDown(el('IMU'), { key: ' ' });
    });
    expect(title()).toBe('MPU-6050 motion sensor');
    const chip = [...card.querySelectorAll('button')].find((b) => b.textContent === 'CON5 CLK')!;
    await act(async () => {
      fireEvent.click(chip);
    });
    expect(title()).toBe('CON5 – strip clock');
    expect(chip.getAttribute('aria-pressed')).toBe('true');
    expect(el('CON5').querySelector('rect')!.getAttribute('stroke')).toBe('#ff9d2a');
  });
});
