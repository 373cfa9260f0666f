// The camera scan's identification code and blink pattern, and the widget that shows it.
import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../academy/src/widgets/groups/scan';
import {
  buildCode,
  codeDistance,
  codeword,
  parityOf,
  popcount,
  ScanRandom,
} from '../../academy/src/widgets/scan/idCode';
import {
  BARKER7,
  buildPattern,
  dataShown,
  fanPattern,
  ledColour,
  patternLevel,
} from '../../academy/src/widgets/scan/pattern';
import { mountWidget } from './hardwareWidgets';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('scan random source', () => {
  it('draws mulberry32 from its state, and a zero state as 0x9E3779B9', () => {
    const one = new ScanRandom(1);
    expect([one.uniform(), one.uniform()]).toEqual([0.6270739405881613, 0.002735721180215478]);
    const zero = new ScanRandom(0);
    const golden = new ScanRandom(0x9e3779b9);
    expect(Array.from({ length: 5 }, () => zero.uniform())).toEqual(Array.from({ length: 5 }, () => golden.uniform()));
    expect(new ScanRandom(1).uniform()).not.toBe(new ScanRandom(2).uniform());
  });

  it('integers stay in range; Gaussians have mean 0 and spread 1; samples are distinct', () => {
    const r = new ScanRandom(42);
    const ints = Array.from({ length: 2000 }, () => r.int(7));
    expect(Math.min(...ints)).toBe(0);
    expect(Math.max(...ints)).toBe(6);
    const g = Array.from({ length: 20000 }, () => r.gaussian());
    const mean = g.reduce((s, v) => s + v, 0) / g.length;
    const sd = Math.sqrt(g.reduce((s, v) => s + (v - mean) ** 2, 0) / g.length);
    expect(Math.abs(mean)).toBeLessThan(0.05);
    expect(Math.abs(sd - 1)).toBeLessThan(0.05);
    const s = r.sample(10, 50);
    expect(new Set(s).size).toBe(10);
    expect(s.every((i) => i >= 0 && i < 50)).toBe(true);
    expect(r.sample(8, 5)).toEqual([0, 1, 2, 3, 4]);
  });
});

describe('identification code', () => {
  it.each([
    [0b1011, [0b001, 0b010, 0b100, 0b111], 0b001 ^ 0b010 ^ 0b111],
    [0, [5, 6], 0],
    [0b10, [5, 6], 6],
  ])('parity of %i over %j is %i', (m, words, want) => {
    expect(parityOf(m, words)).toBe(want);
  });

  it.each([
    // The [7,4] Hamming code has distance 3; its words with an overall parity bit reach 4.
    ['Hamming [7,4]', 4, 3, [0b011, 0b101, 0b110, 0b111], 3],
    ['extended Hamming [8,4]', 4, 4, [0b0111, 0b1011, 0b1101, 0b1110], 4],
    ['no parity', 3, 0, [0, 0, 0], 1],
  ])('%s has distance %i', (_name, k, r, words, d) => {
    expect(codeDistance(k, r, words)).toBe(d);
  });

  it('for 124 LEDs has 7 data bits and every two codewords differ in at least 4 bits', () => {
    const code = buildCode(124);
    expect(code.k).toBe(7);
    expect(code.length).toBe(code.k + code.r);
    const words = Array.from({ length: 124 }, (_, i) => codeword(code, i));
    let min = Infinity;
    for (let a = 0; a < words.length; a++)
      for (let b = a + 1; b < words.length; b++) min = Math.min(min, popcount(words[a]! ^ words[b]!));
    expect(min).toBeGreaterThanOrEqual(4);
    expect(words.map((w) => w % 2 ** 7)).toEqual(Array.from({ length: 124 }, (_, i) => i));
  });

  it.each([
    [1, 1],
    [2, 1],
    [3, 2],
    [256, 8],
    [257, 9],
    [65536, 16],
  ])('%i LEDs take %i data bits and reach distance 4', (n, k) => {
    const code = buildCode(n);
    expect(code.k).toBe(k);
    expect(codeDistance(code.k, code.r, code.parity)).toBeGreaterThanOrEqual(4);
  });

  it('the same n and d give the same code; another d another one', () => {
    const a = buildCode(300, 4);
    expect(buildCode(300, 4)).toBe(a);
    expect(buildCode(300, 3).parity).not.toEqual(a.parity);
    expect(codeDistance(a.k, a.r, a.parity)).toBeGreaterThanOrEqual(4);
  });

  it.each([0, 65537, -3, 2.5])('%d LEDs is an unsupported count', (n) => {
    expect(() => buildCode(n)).toThrow(`code: unsupported LED count ${n}`);
  });

  it('a distance no code within 30 bits reaches fails with its reason', () => {
    expect(() => buildCode(65536, 20)).toThrow('code: could not build a code with d=20 for 65536 IDs');
  });
});

describe('blink pattern', () => {
  it('runs lead-in, Barker-7 sync, calibration, Manchester data and tail', () => {
    const p = buildPattern({ ledCount: 124 });
    const kinds = p.symbols.map((s) => s.kind);
    const data = p.dataSymbols;
    expect(data).toBe(Math.ceil(p.code.length / 3));
    expect(kinds).toEqual([
      ...Array(2).fill('lead'),
      ...Array(7).fill('sync'),
      ...Array(4).fill('cal'),
      ...Array(2 * data).fill('data'),
      ...Array(2).fill('tail'),
    ]);
    expect(p.syncStart).toBe(2);
    expect(p.symbols.slice(2, 9).map((s) => s.colour)).toEqual(BARKER7);
    expect(p.symbols.slice(9, 13).map((s) => s.colour)).toEqual(['red', 'green', 'blue', 'black']);
    expect(p.symbolMs).toBe(100);
    expect(p.durationMs).toBe(p.symbols.length * 100);
  });

  it('in one-bit plain mode has one black calibration symbol and one symbol per bit, repeated', () => {
    const p = buildPattern({ ledCount: 10, colorMode: 'mono', modulation: 'plain', repeats: 2, leadIn: 1, tail: 0 });
    expect(p.symbols.filter((s) => s.kind === 'cal').map((s) => s.colour)).toEqual(['black']);
    expect(p.symbols.filter((s) => s.kind === 'data')).toHaveLength(2 * p.code.length);
    expect(p.symbols).toHaveLength(1 + 7 + 1 + 2 * p.code.length);
  });

  it('spells every LED codeword: Manchester halves are complementary, bits beyond the code are 0', () => {
    const p = buildPattern({ ledCount: 124, level: 90 });
    for (const led of [0, 1, 77, 123]) {
      const word = codeword(p.code, led);
      let read = 0;
      p.symbols.forEach((s, i) => {
        if (s.kind !== 'data') return;
        const c = ledColour(p, i, led);
        const partner = ledColour(p, s.half === 0 ? i + 1 : i - 1, led);
        c.forEach((v, ch) => {
          expect([0, 90]).toContain(v);
          expect(v + partner[ch]!).toBe(90);
          const bit = s.data! * 3 + ch;
          if (s.half === 0 && v) read += 2 ** bit;
          if (s.half === 0 && bit >= p.code.length) expect(v).toBe(0);
        });
      });
      expect(read).toBe(word);
    }
    expect(ledColour(p, p.syncStart, 5)).toEqual([90, 90, 90]);
    expect(ledColour(p, 9, 5)).toEqual([90, 0, 0]);
  });

  it('shows one-bit data as grey', () => {
    const p = buildPattern({ ledCount: 4, colorMode: 'mono', modulation: 'plain' });
    const word = codeword(p.code, 3);
    const first = p.symbols.findIndex((s) => s.kind === 'data');
    for (let b = 0; b < p.code.length; b++) {
      const v = (Math.floor(word / 2 ** b) % 2) * 200;
      expect(ledColour(p, first + b, 3)).toEqual([v, v, v]);
    }
  });

  it('leaves LEDs outside a subset black in every symbol', () => {
    const p = buildPattern({ ledCount: 20, subset: [2, 5, 19] });
    for (let i = 0; i < p.symbols.length; i++)
      for (let led = 0; led < 20; led++) {
        if ([2, 5, 19].includes(led)) continue;
        expect(ledColour(p, i, led), `symbol ${i} LED ${led}`).toEqual([0, 0, 0]);
      }
    expect(p.symbols.some((_, i) => ledColour(p, i, 5).some((v) => v > 0))).toBe(true);
  });

  it.each([
    ['the default', 200, 10, undefined, 200],
    ['clamped high', 999, 10, undefined, 255],
    ['clamped low', 0, 10, undefined, 1],
    ['under a budget', 200, 100, 500, 21],
    ['a budget never below 8', 200, 1000, 100, 8],
    ['a budget above the level', 200, 1, 5000, 200],
  ])('level: %s', (_n, level, active, budget, want) => {
    expect(patternLevel(level, active, budget)).toBe(want);
  });

  it('counts the active LEDs of a subset for the budget', () => {
    expect(buildPattern({ ledCount: 100, powerBudget_mA: 500 }).level).toBe(21);
    expect(buildPattern({ ledCount: 100, powerBudget_mA: 500, subset: [1, 2, 3, 4, 5] }).level).toBe(200);
  });

  it.each([
    [{ ledCount: 0 }, 'pattern: ledCount must be ≥ 1'],
    [{ ledCount: 10, framesPerSymbol: 0 }, 'pattern: framesPerSymbol must be ≥ 1'],
    [{ ledCount: 65537 }, 'code: unsupported LED count 65537'],
  ])('%j fails with %s', (o, msg) => {
    expect(() => buildPattern(o)).toThrow(msg);
  });

  it('counts data symbols shown, a Manchester pair once', () => {
    const p = buildPattern({ ledCount: 124 });
    const first = p.symbols.findIndex((s) => s.kind === 'data');
    expect([first - 1, first, first + 1, first + 2, p.symbols.length - 1].map((i) => dataShown(p, i))).toEqual([
      0,
      1,
      1,
      2,
      p.dataSymbols,
    ]);
  });
});

describe('ScanExplainer', () => {
  it.each([
    ['en', 'What the camera sees during a scan', 'LEDs to find', 'Symbol'],
    ['cs', 'Co vidí kamera při skenování', 'LED k nalezení', 'Symbol'],
  ] as const)('mounts in %s; the slider pauses and scrubs', async (lang, title, stat, slider) => {
    const { card } = await mountWidget(lang, 'ScanExplainer', title);
    const p = fanPattern();
    expect(card.textContent).toContain(stat);
    expect(card.textContent).toContain('124');
    const range = card.querySelector<HTMLInputElement>(`input[aria-label="${slider}"]`)!;
    await act(async () => {
      fireEvent.change(range, { target: { value: String(p.syncStart + 1) } });
    });
    expect(card.querySelector('.ctl-value')!.textContent).toBe(`${p.syncStart + 1} / ${p.symbols.length}`);
    expect(card.querySelector('.scan-kind')!.textContent).toBe(
      lang === 'en' ? 'Barker-7 sync' : 'Synchronizace Barker-7',
    );
  });

  it('steps one symbol per symbol length while playing', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { card } = await mountWidget('en', 'ScanExplainer', 'What the camera sees during a scan');
    const total = fanPattern().symbols.length;
    expect(card.querySelector('.ctl-value')!.textContent).toBe(`1 / ${total}`);
    // The widget's timer starts in its effect, which a busy machine may run after the card is
    // already in the page: the clock moves once it is set (looked for on the real clock, which
    // the fake one leaves alone; the bound only guards against a hang).
    for (let i = 0; i < 1000 && vi.getTimerCount() === 0; i++) {
      await act(async () => {
        await new Promise((r) => setTimeout(r, 10));
      });
    }
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(300);
    });
    expect(card.querySelector('.ctl-value')!.textContent).toBe(`4 / ${total}`);
  });
});
