// The gallery of example scripts: each card runs its script live in a one-row thumbnail on the
// reference interpreter and opens it in the playground.
import { useEffect, useMemo, useRef } from 'react';
import { compileScript, SNIPPETS, type ScriptSnippet } from '../../../../app/authoring/script';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { DEFAULT_TEMPO, keepLoad, LOAD_EVENT, PREVIEW_MS, snippetDescription, type LoadEventDetail } from './language';
import { drawThumb } from './preview';
import { ScriptRunner } from './runner';

export const THUMB_PIXELS = 48;
/** The thumbnails' least frame interval, ms (about 30 frames a second). */
export const THUMB_FRAME_MS = 33;

/** A runner for an example at the thumbnail's settings, or null when it does not compile. */
export function thumbnailRunner(s: ScriptSnippet): ScriptRunner | null {
  const result = compileScript(s.source);
  if (!result.ok || !result.bytecode) return null;
  const r = new ScriptRunner(null);
  const automated = s.tags.includes('automation')
    ? result.controls.filter((c) => c.kind === 'slider').map((c) => c.name)
    : [];
  r.load({ result, automated, pixelCount: THUMB_PIXELS, durationMs: PREVIEW_MS, bpm: DEFAULT_TEMPO });
  return r;
}

/** The page's slot of the playground, which mounts it once scrolled near. */
export const PLAYGROUND_SLOT = '.demo-slot[data-demo="ScriptPlayground"]';

/**
 * Asks the playground to load an example. A playground that has not mounted yet cannot hear it:
 * the example then waits for it, and its slot is scrolled to, which mounts it.
 */
export function openInEditor(s: Pick<ScriptSnippet, 'id' | 'source'>): void {
  const detail: LoadEventDetail = { id: s.id, source: s.source };
  const heard = !window.dispatchEvent(new CustomEvent(LOAD_EVENT, { detail, cancelable: true }));
  if (heard) return;
  const slot = document.querySelector(PLAYGROUND_SLOT);
  if (!slot) return;
  keepLoad(detail);
  slot.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
}

function Card({ s, canvasRef }: { s: ScriptSnippet; canvasRef: (c: HTMLCanvasElement | null) => void }) {
  const l = useL();
  const lang = useLang();
  const cost = useMemo(() => compileScript(s.source).cost, [s.source]);
  const tone = cost ? ({ low: 'ok', medium: 'warn', high: 'bad' } as const)[cost.level] : 'bad';
  return (
    <article className="sp-card" data-snippet={s.id}>
      <canvas ref={canvasRef} className="sp-thumb" width={THUMB_PIXELS} height={1} aria-hidden />
      <h5 className="sp-card-title">{s.name[lang]}</h5>
      <p className="sp-card-text">{snippetDescription(s, lang)}</p>
      <div className="sp-tags">
        {s.tags.map((t) => (
          <span key={t} className="sp-tag">
            {t}
          </span>
        ))}
        <span className={`sp-pill sp-tone-${tone}`}>{cost ? `${cost.pixel} instr/px` : '–'}</span>
      </div>
      <button type="button" className="demo-btn sp-btn" onClick={() => openInEditor(s)}>
        {l('Otevřít v editoru', 'Open in editor')}
      </button>
    </article>
  );
}

export function ScriptSnippets() {
  const l = useL();
  const canvases = useRef(new Map<string, HTMLCanvasElement>());
  useEffect(() => {
    const runners = SNIPPETS.map((s) => [s.id, thumbnailRunner(s)] as const);
    const start = performance.now();
    let last = -Infinity;
    let raf = 0;
    const tick = (now: number) => {
      if (now - last >= THUMB_FRAME_MS) {
        last = now;
        const tUs = ((now - start) % PREVIEW_MS) * 1000;
        for (const [id, r] of runners) {
          const c = canvases.current.get(id);
          if (r && c) drawThumb(c, r.render(tUs));
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(raf);
      for (const [, r] of runners) r?.dispose();
    };
  }, []);
  return (
    <WidgetCard
      wide
      title={l('Galerie ukázek', 'Snippet gallery')}
      hint={l(
        'Každá ukázka běží naživo; „Otevřít v editoru“ ji nahraje do hřiště výše.',
        'Every example runs live; “Open in editor” loads it into the playground above.',
      )}
    >
      <div className="sp-gallery">
        {SNIPPETS.map((s) => (
          <Card
            key={s.id}
            s={s}
            canvasRef={(c) => {
              if (c) canvases.current.set(s.id, c);
              else canvases.current.delete(s.id);
            }}
          />
        ))}
      </div>
    </WidgetCard>
  );
}
