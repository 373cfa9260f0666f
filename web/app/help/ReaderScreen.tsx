// The in-app help reader: the help application in a frame with its own chrome hidden, a header
// with the current section and page, previous and next, and a contents sheet.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, List, WifiOff } from 'lucide-react';
import { useLang } from '../i18n/current';
import type { Lang } from '../i18n/i18n';
import { nav } from '../nav/navStore';
import type { ScreenProps } from '../nav/routes';
import { Sheet } from '../ui/Sheet';
import { helpCs } from './help.cs';
import { helpEn } from './help.en';
import { fetchToc, frameHash, neighbours, pageOfHash, READER_CSS, READER_STYLE_ID, type Toc } from './toc';
import './help.css';

const LANG_KEY = 'lf-academy-lang';
const text = (lang: Lang, key: string) => (lang === 'cs' ? helpCs : helpEn)[key] ?? helpEn[key] ?? key;

/** Prepares a loaded frame: the reader's style, the language, and a listener on its hash; failures are ignored. */
export function prepareFrame(
  frame: HTMLIFrameElement,
  lang: Lang,
  onPage: (page: string) => void,
): (() => void) | null {
  try {
    const win = frame.contentWindow;
    const doc = frame.contentDocument;
    if (!win || !doc) return null;
    if (!doc.getElementById(READER_STYLE_ID)) {
      const style = doc.createElement('style');
      style.id = READER_STYLE_ID;
      style.textContent = READER_CSS;
      doc.head.appendChild(style);
    }
    try {
      win.localStorage.setItem(LANG_KEY, lang);
    } catch {
      // A frame without storage simply keeps its own choice.
    }
    const on = () => {
      const p = pageOfHash(win.location.hash);
      if (p) onPage(p);
    };
    win.addEventListener('hashchange', on);
    on();
    return () => win.removeEventListener('hashchange', on);
  } catch {
    return null;
  }
}

export default function ReaderScreen({ params, routeId }: ScreenProps) {
  const lang = useLang((s) => s.lang);
  const [toc, setToc] = useState<Toc | null>(null);
  const [page, setPage] = useState(() => params.page || 'intro');
  const [sheet, setSheet] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);
  const unlisten = useRef<(() => void) | null>(null);
  // The frame's address is set once; later moves change only its hash.
  const [src] = useState(() => `/academy/index.html${frameHash(lang, params.page || 'intro')}`);
  const langRef = useRef(lang);
  langRef.current = lang;

  useEffect(() => {
    let live = true;
    fetchToc().then((t) => live && setToc(t));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => () => unlisten.current?.(), []);

  const goTo = useCallback((id: string, l: Lang = langRef.current) => {
    setSheet(false);
    setPage(id);
    try {
      const win = frame.current?.contentWindow;
      if (win) win.location.hash = frameHash(l, id);
    } catch {
      // A frame of another origin: the page changes only inside it.
    }
  }, []);

  const pageRef = useRef(page);
  pageRef.current = page;
  useEffect(() => {
    if (loaded) goTo(pageRef.current, lang);
  }, [lang, loaded, goTo]);

  const t = (k: string) => text(lang, k);
  const entry = toc?.pages.find((p) => p.id === page);
  const section = entry ? toc?.sections.find((s) => s.id === entry.section) : undefined;
  const { prev, next } = toc ? neighbours(toc, page) : { prev: null, next: null };

  if (toc && !toc.available) {
    return (
      <section className="help-reader help-unavailable" data-testid={`screen-${routeId}`}>
        <header className="help-head">
          <button type="button" className="btn ghost sm" onClick={() => nav.back()} aria-label={t('help.back')}>
            <ChevronLeft size={20} aria-hidden />
          </button>
          <h1 className="screen-title">{t('help.academy')}</h1>
        </header>
        <div className="help-empty">
          <WifiOff size={64} aria-hidden />
          <h2>{t('help.unavailable')}</h2>
          <p className="muted">{t('help.unavailableHint')}</p>
        </div>
      </section>
    );
  }

  return (
    <section className="help-reader" data-testid={`screen-${routeId}`}>
      <header className="help-head">
        <button type="button" className="btn ghost sm" onClick={() => nav.back()} aria-label={t('help.back')}>
          <ChevronLeft size={20} aria-hidden />
        </button>
        <div className="help-titles">
          <div className="help-section">{section ? section.title[lang] : t('help.academy')}</div>
          <h1 className="screen-title help-title" data-testid="help-title">
            {entry ? entry.title[lang] : t('help.unknownTitle')}
          </h1>
        </div>
        <button
          type="button"
          className="btn ghost sm"
          onClick={() => setSheet(true)}
          aria-label={t('help.contents')}
          data-testid="help-contents"
        >
          <List size={20} aria-hidden />
        </button>
      </header>
      <iframe
        ref={frame}
        className={loaded ? 'help-frame in' : 'help-frame'}
        title={t('help.frameTitle')}
        src={src}
        onLoad={() => {
          const f = frame.current;
          if (!f) return;
          unlisten.current?.();
          unlisten.current = prepareFrame(f, langRef.current, setPage);
          setLoaded(true);
        }}
      />
      {(prev || next) && (
        <footer className="help-foot">
          <button
            type="button"
            className="btn secondary"
            disabled={!prev}
            onClick={() => prev && goTo(prev.id)}
            data-testid="help-prev"
          >
            <ChevronLeft size={18} aria-hidden />
            <span>
              <small>{t('help.previous')}</small>
              {prev ? prev.title[lang] : ''}
            </span>
          </button>
          <button
            type="button"
            className="btn secondary"
            disabled={!next}
            onClick={() => next && goTo(next.id)}
            data-testid="help-next"
          >
            <span>
              <small>{t('help.next')}</small>
              {next ? next.title[lang] : ''}
            </span>
            <ChevronRight size={18} aria-hidden />
          </button>
        </footer>
      )}
      <Sheet
        open={sheet}
        onClose={() => setSheet(false)}
        kicker={t('help.kicker')}
        title={t('help.contents')}
        testId="help-sheet"
      >
        <nav className="help-toc" aria-label={t('help.contents')}>
          {toc?.sections.map((s) => (
            <div key={s.id} className="help-toc-section">
              <h3>{s.title[lang]}</h3>
              {toc.pages
                .filter((p) => p.section === s.id)
                .map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className={p.id === page ? 'help-toc-page current' : 'help-toc-page'}
                    aria-current={p.id === page ? 'page' : undefined}
                    onClick={() => goTo(p.id)}
                  >
                    <b>{p.title[lang]}</b>
                    <span className="muted">{p.summary[lang]}</span>
                  </button>
                ))}
            </div>
          ))}
        </nav>
      </Sheet>
    </section>
  );
}
