// The Lumascript playground: an editor with a line gutter and the compiler's diagnostics, the
// cost meter, a live preview on the page's engine (or the reference interpreter), the script's
// controls and the disassembly of the last working bytecode.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { compileScript, SNIPPETS, type CompileResult, type Diagnostic } from '../../../../app/authoring/script';
import { Switch } from '../../../../app/ui/small';
import { useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice, SelectChoice } from '../controls';
import { DemoClock } from '../DemoClock';
import { WidgetCard } from '../WidgetCard';
import { disassemble } from './disassemble';
import {
  COMET_ID,
  COMPILE_DELAY_MS,
  DEFAULT_PIXELS,
  DEFAULT_TEMPO,
  LOAD_EVENT,
  PIXEL_COUNTS,
  PREVIEW_MS,
  snippetAutomates,
  snippetSource,
  takeKeptLoad,
  TEMPO_MAX,
  TEMPO_MIN,
  type LoadEventDetail,
} from './language';
import { drawPreview } from './preview';
import { pageScriptEngine, ScriptRunner, type ScriptEngine } from './runner';

const SEVERITY_RANK: Record<Diagnostic['severity'], number> = { error: 0, warning: 1, info: 2 };
/** The editor's line height, px (the gutter and the scrolling to a diagnostic use it). */
export const LINE_PX = 20;

/** Diagnostics by severity (error, warning, info), then by position. */
export function sortDiagnostics(ds: readonly Diagnostic[]): Diagnostic[] {
  return [...ds].sort((a, b) => SEVERITY_RANK[a.severity] - SEVERITY_RANK[b.severity] || a.from - b.from);
}

/** The mark of each marked line (1-based): the most severe diagnostic on it. */
export function lineMarks(ds: readonly Diagnostic[]): Map<number, Diagnostic['severity']> {
  const out = new Map<number, Diagnostic['severity']>();
  for (const d of ds) {
    const m = out.get(d.line);
    if (m === undefined || SEVERITY_RANK[d.severity] < SEVERITY_RANK[m]) out.set(d.line, d.severity);
  }
  return out;
}

/** The cost bar's fill, percent: instructions per pixel against 200. */
export const costFill = (pixel: number) => Math.min(100, (pixel / 200) * 100);

const hexColour = (v: number) => `#${(v & 0xffffff).toString(16).toUpperCase().padStart(6, '0')}`;

type Automation = ReadonlySet<string> | 'all';

interface Compiled {
  source: string;
  result: CompileResult;
}

export function ScriptPlayground(props: { snippet?: string; engine?: () => Promise<ScriptEngine> }) {
  const l = useL();
  const lang = useLang();
  const startId = SNIPPETS.some((s) => s.id === props.snippet) ? props.snippet! : COMET_ID;
  const [snippetId, setSnippetId] = useState(startId);
  const [source, setSource] = useState(() => snippetSource(startId));
  const [compiled, setCompiled] = useState<Compiled>(() => ({ source, result: compileScript(source) }));
  const [good, setGood] = useState<CompileResult | null>(() =>
    compiled.result.ok && compiled.result.bytecode ? compiled.result : null,
  );
  const [values, setValues] = useState<Record<string, number>>({});
  const [automation, setAutomation] = useState<Automation>(() => (snippetAutomates(startId) ? 'all' : new Set()));
  const [pixels, setPixels] = useState<number>(DEFAULT_PIXELS);
  const [bpm, setBpm] = useState(DEFAULT_TEMPO);
  const [playing, setPlaying] = useState(true);
  const [engineState, setEngineState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const [loaded, setLoaded] = useState<{ backend: string; note: string; size: number } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  const runner = useRef<ScriptRunner | null>(null);
  if (!runner.current) runner.current = new ScriptRunner(null);
  const clock = useRef<DemoClock | null>(null);
  if (!clock.current) clock.current = new DemoClock(0, true, PREVIEW_MS);
  const root = useRef<HTMLDivElement>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const pendingCaret = useRef<number | null>(null);

  const compileNow = useCallback((text: string) => {
    const result = compileScript(text);
    setCompiled({ source: text, result });
    if (result.ok && result.bytecode) setGood(result);
  }, []);

  const loadExample = useCallback(
    (id: string, text: string) => {
      setSnippetId(id);
      setSource(text);
      setValues({});
      setAutomation(snippetAutomates(id) ? 'all' : new Set());
      compileNow(text);
    },
    [compileNow],
  );

  // Compile 200 ms after the last change.
  useEffect(() => {
    if (source === compiled.source) return;
    const id = setTimeout(() => compileNow(source), COMPILE_DELAY_MS);
    return () => clearTimeout(id);
  }, [source, compiled.source, compileNow]);

  // The engine, once; without it the reference interpreter renders.
  const loadEngine = props.engine ?? pageScriptEngine;
  useEffect(() => {
    let live = true;
    loadEngine().then(
      (e) => {
        if (!live) return;
        runner.current!.engine = e;
        setEngineState('ready');
      },
      () => {
        if (!live) return;
        console.warn('[academy] engine.wasm failed, using the TS VM');
        setEngineState('failed');
      },
    );
    return () => {
      live = false;
    };
  }, [loadEngine]);

  const automated = useMemo(
    () =>
      automation === 'all'
        ? new Set((good?.controls ?? []).filter((c) => c.kind === 'slider').map((c) => c.name))
        : automation,
    [automation, good],
  );

  // Reload the runner on every new working compile and every change of values or settings.
  useEffect(() => {
    if (!good) return;
    const r = runner.current!;
    try {
      r.load({ result: good, values, automated, pixelCount: pixels, durationMs: PREVIEW_MS, bpm });
      setLoadError(null);
      setLoaded({ backend: r.backend, note: r.note, size: r.show?.length ?? 0 });
    } catch (e) {
      setLoadError(e instanceof Error ? e.message : String(e));
    }
  }, [good, values, automated, pixels, bpm, engineState]);

  useEffect(() => () => runner.current!.dispose(), []);

  // The preview, every display frame.
  useEffect(() => {
    let raf = 0;
    const draw = () => {
      const c = canvas.current;
      if (c) {
        const tUs = clock.current!.getShowTimeUs();
        const frame = runner.current!.render(tUs);
        let sum = 0;
        for (let i = 0; i < frame.length; i++) sum += frame[i]!;
        c.dataset.byteSum = String(sum);
        drawPreview(c, frame, tUs / 1e6);
      }
      raf = requestAnimationFrame(draw);
    };
    raf = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(raf);
  }, []);

  // The example loader the gallery calls; an example asked for before this mounted loads now.
  useEffect(() => {
    const open = (d: LoadEventDetail) => {
      loadExample(d.id, d.source);
      root.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    };
    const on = (e: Event) => {
      const d = (e as CustomEvent<LoadEventDetail>).detail;
      if (!d || typeof d.source !== 'string') return;
      e.preventDefault();
      open(d);
    };
    const kept = takeKeptLoad();
    if (kept) open(kept);
    window.addEventListener(LOAD_EVENT, on);
    return () => window.removeEventListener(LOAD_EVENT, on);
  }, [loadExample]);

  useLayoutEffect(() => {
    const p = pendingCaret.current;
    if (p !== null && editor.current) {
      editor.current.setSelectionRange(p, p);
      pendingCaret.current = null;
    }
  });

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Tab' || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const ta = e.currentTarget;
    const a = ta.selectionStart;
    const b = ta.selectionEnd;
    pendingCaret.current = a + 2;
    setSource(ta.value.slice(0, a) + '  ' + ta.value.slice(b));
  };

  const selectDiagnostic = (d: Diagnostic) => {
    const ta = editor.current;
    if (!ta) return;
    ta.focus();
    ta.setSelectionRange(d.from, Math.max(d.to, d.from + 1));
    ta.scrollTop = Math.max(0, (d.line - 3) * LINE_PX);
    if (gutter.current) gutter.current.scrollTop = ta.scrollTop;
  };

  const togglePlay = () => {
    clock.current!.setPlaying(!playing);
    setPlaying(!playing);
  };

  const reset = () => loadExample(snippetId, snippetSource(snippetId));

  const current = compiled.result;
  const upToDate = compiled.source === source;
  const diags = sortDiagnostics(current.diagnostics);
  const marks = lineMarks(current.diagnostics);
  const hasErrors = current.diagnostics.some((d) => d.severity === 'error');
  const lineCount = source.split('\n').length;
  const sevText = (s: Diagnostic['severity']) =>
    s === 'error' ? l('chyba', 'error') : s === 'warning' ? l('varování', 'warning') : l('info', 'info');

  const cost = current.cost;
  const levelText = { low: l('nízká', 'low'), medium: l('střední', 'medium'), high: l('vysoká', 'high') };
  const tone = cost ? ({ low: 'ok', medium: 'warn', high: 'bad' } as const)[cost.level] : null;

  const backendLine =
    engineState === 'loading'
      ? l('Načítám engine…', 'Loading the engine…')
      : loaded?.backend === 'wasm'
        ? l('Vykresleno enginem engine.wasm (efekt 18 SCRIPT)', 'Rendered by engine.wasm (effect 18 SCRIPT)')
        : l(
            'Vykresleno referenčním interpretem stránky (TS VM)',
            'Rendered by the page’s reference interpreter (TS VM)',
          ) + (loaded?.note ? ` (${loaded.note})` : '');

  const snippetOptions = [
    { value: COMET_ID, label: l('Úvod (kometa)', 'Intro (comet)') },
    ...SNIPPETS.map((s) => ({ value: s.id, label: s.name[lang] })),
  ];

  return (
    <div ref={root} className="sp-root">
      <WidgetCard
        wide
        title={l('Lumascript – živé hřiště', 'Lumascript – live playground')}
        hint={l(
          'Pište skript a náhled se změní hned po překladu. Chyby se ukážou u řádku, náhled zatím drží poslední funkční verzi.',
          'Type a script and the preview changes as soon as it compiles. Errors show at their line; meanwhile the preview keeps the last working version.',
        )}
        actions={
          <>
            <button type="button" className="demo-btn sp-btn" onClick={togglePlay}>
              {playing ? l('❚❚ Pauza', '❚❚ Pause') : l('▶ Přehrát', '▶ Play')}
            </button>
            <button type="button" className="demo-btn sp-btn" onClick={reset}>
              {l('Obnovit', 'Reset')}
            </button>
          </>
        }
      >
        <ControlGrid>
          <SelectChoice
            label={l('Ukázka', 'Snippet')}
            value={snippetId}
            options={snippetOptions}
            onChange={(id) => loadExample(id, snippetSource(id))}
          />
          <SegmentedChoice
            label={l('Pixely', 'Pixels')}
            value={String(pixels)}
            options={PIXEL_COUNTS.map((n) => ({ value: String(n), label: `${n} px` }))}
            onChange={(v) => setPixels(Number(v))}
          />
          <RangeControl
            label={l('Tempo', 'Tempo')}
            value={bpm}
            min={TEMPO_MIN}
            max={TEMPO_MAX}
            unit="BPM"
            defaultValue={DEFAULT_TEMPO}
            onChange={setBpm}
          />
        </ControlGrid>

        <div className="sp-editor">
          <div className="sp-gutter" ref={gutter} aria-hidden>
            {Array.from({ length: lineCount }, (_, i) => {
              const m = marks.get(i + 1);
              return (
                <div key={i} className={m ? `sp-line sp-mark-${m}` : 'sp-line'} data-mark={m}>
                  {i + 1}
                </div>
              );
            })}
          </div>
          <textarea
            ref={editor}
            className="sp-text"
            aria-label={l('Zdrojový kód skriptu', 'Script source')}
            spellCheck={false}
            wrap="off"
            autoCapitalize="off"
            autoCorrect="off"
            value={source}
            onChange={(e) => setSource(e.target.value)}
            onKeyDown={onKeyDown}
            onScroll={(e) => {
              if (gutter.current) gutter.current.scrollTop = e.currentTarget.scrollTop;
            }}
          />
        </div>

        <div className="sp-diags" role="status">
          {!upToDate ? (
            <span className="sp-muted">{l('Překládám…', 'Compiling…')}</span>
          ) : diags.length === 0 ? (
            <span className="sp-ok">✓ {l('Přeloženo bez chyb', 'Compiled without errors')}</span>
          ) : (
            <ul className="sp-diag-list">
              {diags.map((d, i) => (
                <li key={i}>
                  <button type="button" className={`sp-diag sp-diag-${d.severity}`} onClick={() => selectDiagnostic(d)}>
                    <span className="sp-pos">
                      {d.line}:{d.col}
                    </span>{' '}
                    <span className="sp-sev">{sevText(d.severity)}</span> {d.message}{' '}
                    <span className="sp-code">{d.code}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {upToDate && hasErrors && good && (
            <p className="sp-note">
              {l('Náhled ukazuje poslední funkční verzi.', 'The preview shows the last working version.')}
            </p>
          )}
        </div>

        <div className="sp-cost">
          {cost && tone ? (
            <>
              <div className={`sp-cost-head sp-tone-${tone}`}>
                {l('Náročnost', 'Cost')} <strong>{levelText[cost.level]}</strong>
              </div>
              <div className="sp-bar" role="presentation">
                <div className={`sp-fill sp-tone-${tone}`} style={{ width: `${costFill(cost.pixel)}%` }} />
                <span className="sp-tick" style={{ left: '20%' }} />
                <span className="sp-tick" style={{ left: '60%' }} />
              </div>
              <div className="sp-cost-line">
                {cost.pixel} {l('instr./pixel', 'instr/pixel')} · {l('snímek', 'frame')} {cost.frame}
                {current.bytecode && ` · ${current.bytecode.length} B`}
                {cost.level === 'high' && <> {l('Zvažte zapečení do obrázku.', 'Consider baking to a picture.')}</>}
              </div>
            </>
          ) : (
            <div className="sp-cost-head">{l('Náročnost', 'Cost')}: –</div>
          )}
        </div>

        <canvas ref={canvas} className="sp-canvas" role="img" aria-label={l('Náhled skriptu', 'Script preview')} />
        <div className="sp-backend">
          {backendLine}
          {loaded && ` · LFSB ${loaded.size} B`}
        </div>
        {loadError && (
          <div className="sp-load-error" role="alert">
            {loadError}
          </div>
        )}

        {good && good.controls.length > 0 && (
          <div className="sp-controls">
            <div className="sp-subhead">{l('Ovládací prvky skriptu', 'Script controls')}</div>
            <ControlGrid>
              {good.controls.map((c) => {
                const v = values[c.name] ?? c.default;
                const set = (x: number) => setValues((s) => ({ ...s, [c.name]: x }));
                if (c.kind === 'toggle')
                  return (
                    <label key={c.name} className="ctl-choice sp-toggle">
                      <span className="ctl-label">{c.label}</span>
                      <Switch label={c.label} checked={v !== 0} onChange={(on) => set(on ? 1 : 0)} />
                    </label>
                  );
                if (c.kind === 'color')
                  return (
                    <label key={c.name} className="ctl-choice sp-color">
                      <span className="ctl-label">{c.label}</span>
                      <input
                        type="color"
                        value={hexColour(v).toLowerCase()}
                        onChange={(e) => set(parseInt(e.target.value.slice(1), 16))}
                      />
                      <output>{hexColour(v)}</output>
                    </label>
                  );
                const min = c.min ?? 0;
                const max = c.max ?? 1;
                const on = automated.has(c.name);
                return (
                  <div key={c.name} className="sp-slider">
                    <RangeControl
                      label={c.label}
                      value={v}
                      min={min}
                      max={max}
                      step={c.step ?? (max - min) / 100}
                      defaultValue={c.default}
                      onChange={set}
                    />
                    <label className="sp-auto">
                      <input
                        type="checkbox"
                        checked={on}
                        onChange={(e) => {
                          const next = new Set(automated);
                          if (e.target.checked) next.add(c.name);
                          else next.delete(c.name);
                          setAutomation(next);
                        }}
                      />{' '}
                      {l('automatizovat (energie zvuku)', 'automate (audio energy)')}
                    </label>
                  </div>
                );
              })}
            </ControlGrid>
          </div>
        )}

        {good?.bytecode && (
          <details className="sp-disasm">
            <summary>{l('Bajtkód (disassembly)', 'Bytecode (disassembly)')}</summary>
            <pre>{disassemble(good.bytecode)}</pre>
          </details>
        )}
      </WidgetCard>
    </div>
  );
}
