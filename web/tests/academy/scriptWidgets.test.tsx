// The script widgets in the test DOM: each mounts in its demo slot in both languages; the
// playground compiles the comet, keeps the last working preview through an error and marks its
// line, selects a diagnostic's range, inserts spaces for Tab, shows the cost and its backend, and
// loads a gallery example that "Reset" returns to.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { compileScript, SNIPPETS } from '../../app/authoring/script';
import '../../academy/src/widgets/groups/script';
import { LangContext } from '../../academy/src/lang';
import { ScriptBuiltins, ScriptPlayground, ScriptSnippets } from '../../academy/src/widgets/script';
import { COMET_SOURCE, LOAD_EVENT } from '../../academy/src/widgets/script/language';
import { costFill, LINE_PX, lineMarks, sortDiagnostics } from '../../academy/src/widgets/script/ScriptPlayground';
import { ringSize, stripCells } from '../../academy/src/widgets/script/preview';
import { LF_FEATURE_SCRIPT, type ScriptEngine } from '../../academy/src/widgets/script/runner';
import type { Lang } from '../../academy/src/toc';
import { mountWidget } from './hardwareWidgets';
import { stubCanvas } from './widgetHarness';

const noEngine = () => Promise.reject(new Error('no engine in the test DOM'));

beforeEach(() => {
  stubCanvas();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const inLang = (lang: Lang, node: React.ReactNode) =>
  render(<LangContext.Provider value={lang}>{node}</LangContext.Provider>);
const editor = () => screen.getByRole('textbox', { name: /Script source|Zdrojový kód/ }) as HTMLTextAreaElement;
const canvasSum = (c: HTMLElement) => Number(c.querySelector('canvas.sp-canvas')!.getAttribute('data-byte-sum') ?? 0);

describe('mounting', () => {
  it.each([
    ['en', 'ScriptPlayground', 'Lumascript – live playground'],
    ['cs', 'ScriptPlayground', 'Lumascript – živé hřiště'],
    ['en', 'ScriptBuiltins', 'Lumascript built-in functions'],
    ['cs', 'ScriptBuiltins', 'Vestavěné funkce Lumascriptu'],
    ['en', 'ScriptSnippets', 'Snippet gallery'],
    ['cs', 'ScriptSnippets', 'Galerie ukázek'],
  ] as const)('%s %s mounts as "%s"', async (lang, name, title) => {
    await mountWidget(lang, name, title);
  });

  it.each([
    ['en', 'square(x, duty = 0.5)', 'A square wave: 1 for the duty share of each turn, else 0.'],
    ['cs', 'paint(c, v = 1)', 'Nastaví barvu pixelu na barvu c s jasem v.'],
  ] as const)('the %s table of built-ins lists all 23 with descriptions', (lang, sig, text) => {
    inLang(lang, <ScriptBuiltins />);
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows).toHaveLength(23);
    const row = rows.find((r) => r.textContent!.startsWith(sig))!;
    expect(row.textContent).toBe(sig + text);
  });
});

describe('playground rules', () => {
  const d = (severity: 'error' | 'warning' | 'info', line: number, from: number) => ({
    severity,
    code: 'x',
    message: 'm',
    from,
    to: from + 1,
    line,
    col: 1,
  });

  it('sorts diagnostics by severity then position, and marks a line by its worst', () => {
    const ds = [d('info', 1, 0), d('warning', 2, 20), d('error', 3, 30), d('warning', 1, 2), d('error', 2, 25)];
    expect(sortDiagnostics(ds).map((x) => [x.severity, x.from])).toEqual([
      ['error', 25],
      ['error', 30],
      ['warning', 2],
      ['warning', 20],
      ['info', 0],
    ]);
    expect([...lineMarks(ds)].sort()).toEqual([
      [1, 'warning'],
      [2, 'error'],
      [3, 'error'],
    ]);
  });

  it.each([
    [0, 0],
    [40, 20],
    [120, 60],
    [200, 100],
    [900, 100],
  ])('fills the cost bar for %d instructions to %d percent', (pixel, pct) => {
    expect(costFill(pixel)).toBe(pct);
  });

  it.each([
    [656, 36, 17.77777777777778, 1],
    [656, 144, 4.444444444444445, 1],
    [600, 146, 4, 0],
  ])('strip of %d px for %d pixels: cells of %d px, gap %d', (w, n, cell, gap) => {
    expect(stripCells(w, n)).toEqual({ cell, gap });
  });

  it('keeps the ring dots between 1.5 and 9 px', () => {
    expect(ringSize(640, 200, 4096).dot).toBe(1.5);
    expect(ringSize(640, 200, 3).dot).toBe(9);
  });
});

describe('playground', () => {
  it('compiles the comet without diagnostics, shows its cost and renders it on the interpreter', async () => {
    const { container } = inLang('en', <ScriptPlayground engine={noEngine} />);
    expect(editor().value).toBe(COMET_SOURCE);
    expect(screen.getByText(/Compiled without errors/)).toBeTruthy();
    const cost = compileScript(COMET_SOURCE);
    expect(container.querySelector('.sp-cost-line')!.textContent).toBe(
      `${cost.cost!.pixel} instr/pixel · frame ${cost.cost!.frame} · ${cost.bytecode!.length} B`,
    );
    await waitFor(() => expect(screen.getByText(/reference interpreter/)).toBeTruthy());
    expect(console.warn).toHaveBeenCalledWith('[academy] engine.wasm failed, using the TS VM');
    expect(container.querySelector('.sp-backend')!.textContent).toMatch(/ · LFSB \d+ B$/);
    await waitFor(() => expect(canvasSum(container)).toBeGreaterThan(0));
    expect(container.querySelector('.sp-disasm pre')!.textContent).toMatch(/^; Lumascript v1 /);
    expect(within(container.querySelector('.sp-controls') as HTMLElement).getByText('#FF6600')).toBeTruthy();
  });

  it('keeps the last working preview through an error, marks its line and selects its range', async () => {
    const { container } = inLang('en', <ScriptPlayground engine={noEngine} />);
    const before = container.querySelector('.sp-disasm pre')!.textContent;
    const broken = COMET_SOURCE.replace('var v = clamp', 'var v = clampp');
    fireEvent.change(editor(), { target: { value: broken } });
    expect(screen.getByText('Compiling…')).toBeTruthy();
    const diag = await waitFor(() => screen.getByRole('button', { name: /unknown function 'clampp'/ }));
    const line = broken.split('\n').findIndex((x) => x.includes('clampp')) + 1;
    expect(diag.textContent).toMatch(new RegExp(`^${line}:\\d+ error unknown function 'clampp'.* unknown-function$`));
    expect(container.querySelector(`.sp-gutter .sp-line:nth-child(${line})`)!.getAttribute('data-mark')).toBe('error');
    expect(container.querySelectorAll('.sp-gutter [data-mark="error"]')).toHaveLength(1);
    expect(screen.getByText('The preview shows the last working version.')).toBeTruthy();
    expect(container.querySelector('.sp-disasm pre')!.textContent).toBe(before);
    // The cost is that of the broken source, which has no bytecode to measure.
    expect(container.querySelector('.sp-cost-line')!.textContent).toMatch(/^\d+ instr\/pixel · frame \d+$/);
    await waitFor(() => expect(canvasSum(container)).toBeGreaterThan(0));

    fireEvent.click(diag);
    const ta = editor();
    const want = compileScript(broken).diagnostics.find((x) => x.code === 'unknown-function')!;
    expect([ta.selectionStart, ta.selectionEnd]).toEqual([want.from, Math.max(want.to, want.from + 1)]);
    expect(broken.slice(ta.selectionStart, ta.selectionEnd)).toMatch(/^clampp/);
    expect(ta.scrollTop).toBe((want.line - 3) * LINE_PX);
  });

  it('inserts two spaces for a plain Tab only', () => {
    inLang('en', <ScriptPlayground engine={noEngine} />);
    const ta = editor();
    ta.setSelectionRange(0, 0);
    fireEvent.keyDown(ta, { key: 'Tab' });
    expect(editor().value).toBe('  ' + COMET_SOURCE);
    fireEvent.keyDown(editor(), { key: 'Tab', shiftKey: true });
    expect(editor().value).toBe('  ' + COMET_SOURCE);
  });

  it('loads a gallery example, and "Reset" returns to it', async () => {
    const { container } = inLang(
      'cs',
      <>
        <ScriptPlayground engine={noEngine} />
        <ScriptSnippets />
      </>,
    );
    const plasma = SNIPPETS.find((s) => s.id === 'plasma')!;
    const card = container.querySelector('[data-snippet="plasma"]') as HTMLElement;
    expect(card.textContent).toContain('Plazma');
    expect(card.textContent).toContain('Tři plující vlny přes paletu klipu.');
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(LOAD_EVENT, listen);
    fireEvent.click(within(card).getByRole('button', { name: 'Otevřít v editoru' }));
    window.removeEventListener(LOAD_EVENT, listen);
    expect(heard).toEqual([{ id: 'plasma', source: plasma.source }]);
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' });
    expect(editor().value).toBe(plasma.source);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('plasma');
    fireEvent.change(editor(), { target: { value: 'garbage' } });
    fireEvent.click(screen.getByRole('button', { name: 'Obnovit' }));
    expect(editor().value).toBe(plasma.source);
    expect(screen.getByText(/Přeloženo bez chyb/)).toBeTruthy();
  });

  it('loads a gallery example asked for before the playground mounted, once its slot brings it up', () => {
    const scrolled: Element[] = [];
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this);
    });
    const open = (id: string) => {
      const card = document.querySelector(`[data-snippet="${id}"]`) as HTMLElement;
      fireEvent.click(within(card).getByRole('button', { name: 'Open in editor' }));
    };
    // A page without a playground keeps nothing for a later one.
    const alone = inLang('en', <ScriptSnippets />);
    open('fire');
    alone.unmount();
    expect(scrolled).toEqual([]);

    const gallery = inLang(
      'en',
      <>
        <div className="demo-slot" data-demo="ScriptPlayground" />
        <ScriptSnippets />
      </>,
    );
    open('heartbeat');
    expect(scrolled).toEqual([gallery.container.querySelector('.demo-slot')]);
    const heartbeat = SNIPPETS.find((s) => s.id === 'heartbeat')!;
    const first = inLang('en', <ScriptPlayground engine={noEngine} />);
    expect(editor().value).toBe(heartbeat.source);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('heartbeat');
    expect(scrolled.at(-1)).toBe(first.container.querySelector('.sp-root'));
    fireEvent.change(editor(), { target: { value: 'garbage' } });
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(editor().value).toBe(heartbeat.source);
    // Once taken, the example is not loaded again by the next playground.
    first.unmount();
    inLang('en', <ScriptPlayground engine={noEngine} />);
    expect(editor().value).toBe(COMET_SOURCE);
  });

  it('automates every slider of an automation example and offers the box per slider', () => {
    inLang('en', <ScriptPlayground snippet="energy-pulse" engine={noEngine} />);
    const boxes = screen.getAllByRole('checkbox', { name: 'automate (audio energy)' }) as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([true]);
    fireEvent.click(boxes[0]!);
    expect(boxes[0]!.checked).toBe(false);
    expect(screen.getByRole('switch', { name: 'Grow from centre' }).getAttribute('aria-checked')).toBe('true');
  });

  it('says it loads the engine, then renders on an engine with the script feature', async () => {
    let resolve!: (e: ScriptEngine) => void;
    const pending = new Promise<ScriptEngine>((r) => (resolve = r));
    const opened: Uint8Array[] = [];
    const engine: ScriptEngine = {
      features: LF_FEATURE_SCRIPT,
      openShow(bytes) {
        opened.push(bytes);
        return { pixelCount: 72, closed: false, render8: (_t, out = new Uint8Array(216)) => out.fill(3), close() {} };
      },
    };
    const { container } = inLang('en', <ScriptPlayground engine={() => pending} />);
    expect(screen.getByText(/Loading the engine…/)).toBeTruthy();
    await act(async () => resolve(engine));
    await waitFor(() => expect(screen.getByText(/Rendered by engine\.wasm \(effect 18 SCRIPT\)/)).toBeTruthy());
    expect(opened.length).toBeGreaterThan(0);
    await waitFor(() => expect(canvasSum(container)).toBe(216 * 3));
  });
});
