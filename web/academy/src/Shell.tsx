// The handbook's shell: the route from the location hash, the page frame (top bar, contents,
// breadcrumb, pager), the search and the keyboard shortcuts.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { componentMap, PageContext } from './components';
import { LangContext } from './lang';
import { pageLoader, type PageComponent } from './pages';
import { buildRoute, chooseLang, parseRoute, storeLang, type Route } from './route';
import { search, type IndexedRecord, type SearchResult } from './search';
import { loadIndex } from './searchIndex';
import { PAGES, pageById, SECTIONS, sectionById, VERSION, type Lang } from './toc';

const BRAND = 'Lumaforge Academy';

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function currentRoute(): Route {
  return parseRoute(window.location.hash, () => chooseLang(safeStorage(), navigator.language));
}

const pageCache = new Map<string, ComponentType>();

function pageComponent(lang: Lang, page: string): ComponentType | null {
  const key = `${lang}/${page}`;
  const hit = pageCache.get(key);
  if (hit) return hit;
  const found = pageLoader(lang, page);
  if (!found) return null;
  const Lazy = lazy(found.load);
  const map = componentMap();
  const C = () => <Lazy components={map} />;
  pageCache.set(key, C);
  return C;
}

export function NotFound() {
  return (
    <div className="not-found">
      <h1>404</h1>
      <p>Stránka nenalezena. / Page not found.</p>
    </div>
  );
}

export function Mark({ size = 28 }: { size?: number }) {
  const gid = useMemo(() => `lfg${Math.random().toString(36).slice(2, 8)}`, []);
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden focusable="false">
      <defs>
        <linearGradient id={gid} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff4f7a" />
          <stop offset="0.5" stopColor="#ff8f2e" />
          <stop offset="1" stopColor="#ffd02a" />
        </linearGradient>
      </defs>
      <rect width="64" height="64" rx="14" fill="#101114" />
      <path
        d="M 46.1 17.9 A 20 20 0 1 0 52 32"
        fill="none"
        stroke={`url(#${gid})`}
        strokeWidth="6"
        strokeLinecap="round"
      />
      <circle cx="52" cy="32" r="6" fill="#ffd02a" />
      <path d="M 27 23 L 41 32 L 27 41 Z" fill="#e9ebee" />
    </svg>
  );
}

const pageTitle = (page: string, lang: Lang) => pageById(page)?.title[lang] ?? page;

function SearchBox({ lang, go }: { lang: Lang; go: (page: string, anchor: string) => void }) {
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState(false);
  const [sel, setSel] = useState(0);
  const [index, setIndex] = useState<IndexedRecord[] | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const t = (cs: string, en: string) => (lang === 'cs' ? cs : en);
  const need = useCallback(() => {
    loadIndex().then(setIndex, (e: unknown) => console.warn('[academy] search index', e));
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const active = document.activeElement;
      const nothingFocused = !active || active === document.body || active === document.documentElement;
      if (
        ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') ||
        (e.key === '/' && nothingFocused && !e.ctrlKey && !e.metaKey && !e.altKey)
      ) {
        e.preventDefault();
        need();
        input.current?.focus();
        input.current?.select();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [need]);
  const results: SearchResult[] = useMemo(
    () => (index ? search(index, query, lang, pageTitle) : []),
    [index, query, lang],
  );
  const choose = (r: SearchResult | undefined) => {
    if (!r) return;
    go(r.record.page, r.record.anchor);
    setOpen(false);
    setQuery('');
    input.current?.blur();
  };
  const show = open && query.trim().length >= 2;
  const listId = 'search-results';
  return (
    <div className="search" role="search">
      <label className="sr-only" htmlFor="search-input">
        {t('Hledat', 'Search')}
      </label>
      <input
        ref={input}
        id="search-input"
        type="search"
        className="search-input"
        placeholder={t('Hledat v Academy…', 'Search the Academy…')}
        title="Ctrl+K"
        aria-keyshortcuts="Control+K /"
        autoComplete="off"
        role="combobox"
        aria-expanded={show}
        aria-controls={listId}
        aria-activedescendant={show && results[sel] ? `search-r${sel}` : undefined}
        value={query}
        onFocus={need}
        onChange={(e) => {
          setQuery(e.target.value);
          setSel(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            setSel((s) => Math.min(s + 1, Math.max(0, results.length - 1)));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setSel((s) => Math.max(0, s - 1));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            choose(results[sel]);
          } else if (e.key === 'Escape') {
            setOpen(false);
          }
        }}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
      />
      {show && (
        <div className="search-list" id={listId} role="listbox" aria-label={t('Výsledky', 'Results')}>
          {!index ? (
            <div className="search-note">{t('Načítám rejstřík…', 'Loading the index…')}</div>
          ) : results.length === 0 ? (
            <div className="search-note">{t('Nic nenalezeno.', 'No results.')}</div>
          ) : (
            results.map((r, i) => (
              <div
                key={`${r.record.page}/${r.record.anchor}/${i}`}
                id={`search-r${i}`}
                role="option"
                aria-selected={i === sel}
                className={i === sel ? 'search-item sel' : 'search-item'}
                onMouseDown={(e) => {
                  e.preventDefault();
                  choose(r);
                }}
                onMouseEnter={() => setSel(i)}
              >
                <div className="search-title">
                  {pageTitle(r.record.page, lang)}
                  {r.record.heading && r.record.anchor ? ` › ${r.record.heading}` : ''}
                </div>
                <div className="search-snippet">{r.snippet}</div>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}

function scrollToAnchor(anchor: string): () => void {
  if (!anchor) {
    window.scrollTo(0, 0);
    return () => {};
  }
  let tries = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = () => {
    const el = document.getElementById(anchor);
    if (el) {
      el.scrollIntoView({ block: 'start' });
      return;
    }
    if (++tries < 40) timer = setTimeout(attempt, 50);
  };
  attempt();
  return () => {
    if (timer) clearTimeout(timer);
  };
}

export function Shell() {
  const [route, setRoute] = useState<Route>(currentRoute);
  const [menu, setMenu] = useState(false);
  useEffect(() => {
    const on = () => setRoute(currentRoute());
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  const { lang, page, anchor } = route;
  const entry = pageById(page);
  useEffect(() => {
    document.documentElement.lang = lang;
    document.title = entry ? `${entry.title[lang]} · ${BRAND}` : BRAND;
    storeLang(safeStorage(), lang);
  }, [lang, entry]);
  useEffect(() => scrollToAnchor(anchor), [lang, page, anchor]);
  const go = useCallback(
    (p: string, a = '') => {
      window.location.hash = buildRoute(lang, p, a);
      setMenu(false);
    },
    [lang],
  );
  const t = (cs: string, en: string) => (lang === 'cs' ? cs : en);
  const other: Lang = lang === 'cs' ? 'en' : 'cs';
  const at = entry ? PAGES.indexOf(entry) : -1;
  const prev = at > 0 ? PAGES[at - 1] : undefined;
  const next = at >= 0 && at < PAGES.length - 1 ? PAGES[at + 1] : undefined;
  const Page = entry ? pageComponent(lang, page) : null;
  return (
    <LangContext.Provider value={lang}>
      <a
        className="skip"
        href="#content"
        onClick={(e) => {
          e.preventDefault();
          document.getElementById('content')?.focus();
        }}
      >
        {t('Přeskočit na obsah', 'Skip to content')}
      </a>
      <header className="topbar">
        <button
          type="button"
          className="menu-button"
          aria-expanded={menu}
          aria-controls="sidebar"
          onClick={() => setMenu((m) => !m)}
        >
          <span aria-hidden>☰</span> <span className="sr-only">{t('Nabídka', 'Menu')}</span>
        </button>
        <a className="brand" href={buildRoute(lang, 'intro')} aria-label={BRAND}>
          <Mark />
          <span className="brand-text">
            Lumaforge <b>Academy</b>
          </span>
        </a>
        <SearchBox lang={lang} go={go} />
        <div className="lang-switch" role="group" aria-label={t('Jazyk', 'Language')}>
          {(['cs', 'en'] as const).map((l) => (
            <a
              key={l}
              href={buildRoute(l, page, anchor)}
              className={l === lang ? 'active' : undefined}
              aria-current={l === lang ? 'true' : undefined}
              lang={l}
            >
              {l === 'cs' ? 'CZ' : 'EN'}
            </a>
          ))}
        </div>
      </header>
      <nav id="sidebar" className={menu ? 'sidebar open' : 'sidebar'} aria-label={t('Obsah', 'Contents')}>
        {SECTIONS.map((s) => (
          <div key={s.id} className="nav-section">
            <div className="nav-title">{s.title[lang]}</div>
            <ul>
              {PAGES.filter((p) => p.section === s.id).map((p) => (
                <li key={p.id}>
                  <a
                    href={buildRoute(lang, p.id)}
                    aria-current={p.id === page ? 'page' : undefined}
                    className={p.id === page ? 'current' : undefined}
                    onClick={() => setMenu(false)}
                  >
                    {p.title[lang]}
                  </a>
                </li>
              ))}
            </ul>
          </div>
        ))}
        <p className="nav-foot">
          Lumaforge {VERSION} · {t('funguje i offline', 'works offline')}
        </p>
      </nav>
      {menu && <div className="scrim" onClick={() => setMenu(false)} aria-hidden />}
      <main id="content" className="content" tabIndex={-1}>
        {entry && (
          <div className="crumbs">
            {sectionById(entry.section)?.title[lang]} /{' '}
            <a href={buildRoute(other, page, anchor)} lang={other}>
              {lang === 'cs' ? 'Read in English' : 'Číst česky'}
            </a>
          </div>
        )}
        <PageContext.Provider value={{ page }}>
          <article key={`${lang}/${page}`} className="prose">
            {Page ? (
              <Suspense fallback={<span className="spinner page-spinner" role="status" aria-label="…" />}>
                <Page />
              </Suspense>
            ) : (
              <NotFound />
            )}
          </article>
        </PageContext.Provider>
        <nav className="pager" aria-label={t('Stránkování', 'Pages')}>
          {prev ? (
            <a className="pager-prev" href={buildRoute(lang, prev.id)}>
              <span>{t('← Předchozí', '← Previous')}</span>
              <b>{prev.title[lang]}</b>
            </a>
          ) : (
            <span className="pager-empty" />
          )}
          {next ? (
            <a className="pager-next" href={buildRoute(lang, next.id)}>
              <span>{t('Další →', 'Next →')}</span>
              <b>{next.title[lang]}</b>
            </a>
          ) : (
            <span className="pager-empty" />
          )}
        </nav>
      </main>
    </LangContext.Provider>
  );
}

/** Wheel events over a widget's view scroll the page unless Ctrl or Cmd is held. */
export function installWheelCapture(win: Window = window): () => void {
  const on = (e: WheelEvent) => {
    const t = e.target as Element | null;
    if (t && typeof t.closest === 'function' && t.closest('.viewport') && !e.ctrlKey && !e.metaKey) e.stopPropagation();
  };
  win.addEventListener('wheel', on, { capture: true });
  return () => win.removeEventListener('wheel', on, { capture: true });
}

export type { PageComponent };
