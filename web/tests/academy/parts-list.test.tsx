// The shopping list: strip length, quantities per prop kind and sets, ticking rows off, and
// clearing the ticks when the prop changes.
import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../academy/src/widgets/groups/parts-list';
import { bomList } from '../../academy/src/widgets/partslist/rules';
import { mountWidget } from './hardwareWidgets';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const qty = (kind: Parameters<typeof bomList>[0], sets: number, key: string, lang: 'cs' | 'en' = 'en') =>
  bomList(kind, sets).rows.find((r) => r.key === key)?.qty[lang];

describe('parts list', () => {
  it.each([
    // kind, sets → boards, strip, cells
    ['poi', 1, '2 pcs', '0.5 m', '2 pcs'],
    ['poi', 3, '6 pcs', '1.1 m', '6 pcs'],
    ['staff', 1, '1 pcs', '0.7 m', '1 pcs'],
    ['fan', 1, '2 pcs', '4.4 m', '2 pcs'],
    ['chair', 2, '2 pcs', '5.2 m', '4 pcs'],
  ] as const)('%s × %i: %s boards, %s of strip, %s cells', (kind, sets, boards, strip, cells) => {
    expect([qty(kind, sets, 'board'), qty(kind, sets, 'strip'), qty(kind, sets, 'cell')]).toEqual([
      boards,
      strip,
      cells,
    ]);
  });

  it('words quantities in both languages and marks the tools', () => {
    expect(qty('poi', 1, 'board', 'cs')).toBe('2 ks');
    expect(qty('poi', 1, 'strip', 'cs')).toBe('0,5 m');
    expect(qty('poi', 1, 'wire-data')).toBe('2 × 2 × 20 cm');
    expect(qty('poi', 1, 'shrink')).toBe('1 set');
    const { rows } = bomList('poi', 1);
    expect(rows.filter((r) => r.tool).map((r) => r.key)).toEqual(['iron', 'dmm', 'psu', 'usb']);
    expect(rows.find((r) => r.key === 'strip')!.text.en).toBe('LED strip APA102, 144 LEDs/m, 20 LEDs each');
  });

  it('lists the buffer only for fans', () => {
    expect(bomList('fan', 2).rows.find((r) => r.key === 'buffer')?.qty.en).toBe('4 pcs');
    for (const kind of ['poi', 'vpoi', 'staff', 'hoop', 'chair'] as const)
      expect(
        bomList(kind, 1).rows.some((r) => r.key === 'buffer'),
        kind,
      ).toBe(false);
  });
});

describe('BomBuilder', () => {
  it.each([
    ['en', 'Shopping list for your prop', 'Lumaforge board v2 A02', '2 pcs', 'tool'],
    ['cs', 'Nákupní seznam pro vaši rekvizitu', 'Deska Lumaforge v2 A02', '2 ks', 'nástroj'],
  ] as const)('mounts in %s; ticks clear when the prop changes', async (lang, title, board, pcs, tool) => {
    const { card } = await mountWidget(lang, 'BomBuilder', title);
    const first = card.querySelector('.bom-row')!;
    expect(first.textContent).toBe(`${board}${pcs}`);
    expect(card.textContent).toContain(` ${tool}`);
    await act(async () => {
      fireEvent.click(first.querySelector('input')!);
    });
    expect(card.querySelectorAll('.bom-done')).toHaveLength(1);
    await act(async () => {
      fireEvent.change(card.querySelector('select')!, { target: { value: 'fan' } });
    });
    expect(card.querySelectorAll('.bom-done')).toHaveLength(0);
    expect(card.textContent).toContain('74AHC125');
  });

  it('prints the page', async () => {
    const print = vi.fn();
    vi.stubGlobal('print', print);
    const { card } = await mountWidget('en', 'BomBuilder', 'Shopping list for your prop');
    await act(async () => {
      fireEvent.click([...card.querySelectorAll('button')].find((b) => b.textContent === 'Print')!);
    });
    expect(print).toHaveBeenCalledOnce();
  });
});
