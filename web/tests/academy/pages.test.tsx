// The page modules and the building blocks they render with: every index anchor is a heading id
// of its rendered page, and the links, terms and embedded documents behave.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { buildIndex, opsDocReader, readPageSources } from '../../academy/build/searchIndex';
import { componentMap, OpsDoc, PageContext, PageLink, Term } from '../../academy/src/components';
import { GLOSSARY } from '../../academy/src/glossary';
import { LangContext } from '../../academy/src/lang';
import { pageLoader } from '../../academy/src/pages';
import { PAGES, type Lang } from '../../academy/src/toc';

const academy = join(__dirname, '../../academy');
const index = buildIndex(readPageSources(academy), opsDocReader(join(academy, '../../docs')));

afterEach(() => cleanup());

function inLang(lang: Lang, node: React.ReactNode, page = 'intro') {
  return render(
    <LangContext.Provider value={lang}>
      <PageContext.Provider value={{ page }}>{node}</PageContext.Provider>
    </LangContext.Provider>,
  );
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

describe('page modules', () => {
  const pages = [...new Set(index.map((r) => `${r.lang}/${r.page}`))];
  it.each(pages)('%s: every index anchor is a heading id, and the page title is its first heading', async (key) => {
    const [lang, page] = key.split('/') as [Lang, string];
    const found = pageLoader(lang, page);
    expect(found?.lang).toBe(lang);
    const { default: Page } = await found!.load();
    const { container } = inLang(lang, <Page components={componentMap()} />, page);
    await settle();
    expect(container.querySelector('h1')!.textContent).toBe(PAGES.find((p) => p.id === page)!.title[lang]);
    for (const r of index.filter((x) => x.lang === lang && x.page === page && x.anchor)) {
      // Embedded documents load after the page: wait for them, with a generous bound.
      await waitFor(() => expect(container.querySelector(`[id="${r.anchor}"]`), `${key}#${r.anchor}`).not.toBeNull(), {
        timeout: 20000,
      });
      const el = container.querySelector(`[id="${r.anchor}"]`);
      expect(el!.querySelector('a.heading-anchor')!.getAttribute('href')).toBe(`#/${lang}/${page}/${r.anchor}`);
    }
  });

  it('the Czech power page anchors its safety heading without diacritics', async () => {
    const { default: Page } = await pageLoader('cs', 'power')!.load();
    const { container } = inLang('cs', <Page components={componentMap()} />, 'power');
    expect(container.querySelector('#bezpecnost-na-prvnim-miste')!.textContent).toContain('Bezpečnost na prvním místě');
  });

  it('a page naming a component the map lacks fails with its name', async () => {
    const { default: Page } = await pageLoader('en', 'intro')!.load();
    const map = componentMap();
    delete map.Term;
    const errors: unknown[] = [];
    const orig = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      expect(() => inLang('en', <Page components={map} />)).toThrow(/Term/);
    } finally {
      console.error = orig;
    }
  });
});

describe('building blocks', () => {
  it.each([
    ['en', 'sync', undefined, 'How sync works', '#/en/sync'],
    ['cs', 'sync', 'freewheel', 'Jak funguje synchronizace', '#/cs/sync/freewheel'],
    ['en', 'synchronizace', undefined, 'synchronizace', '#/en/synchronizace'],
  ] as const)('PageLink %s to %s', (lang, to, anchor, text, href) => {
    inLang(lang, <PageLink to={to} anchor={anchor} />);
    const a = screen.getByRole('link');
    expect(a.textContent).toBe(text);
    expect(a.getAttribute('href')).toBe(href);
    expect(a.className).toBe('page-link');
  });

  it('Term with an unknown key shows its text alone', () => {
    const { container } = inLang('en', <Term t="nonsense">plain words</Term>);
    expect(container.textContent).toBe('plain words');
    expect(container.querySelector('button')).toBeNull();
  });

  it('Term shows its card on focus, hover and click, linked by aria-describedby', () => {
    inLang('cs', <Term t="freewheel" />);
    const b = screen.getByRole('button', { name: 'Freewheel' });
    const card = document.getElementById(b.getAttribute('aria-describedby')!)!;
    expect(card.getAttribute('role')).toBe('tooltip');
    expect(card.hidden).toBe(true);
    fireEvent.focus(b);
    expect(card.hidden).toBe(false);
    expect(card.textContent).toContain(GLOSSARY.freewheel!.explain.cs);
    fireEvent.blur(b);
    expect(card.hidden).toBe(true);
    fireEvent.mouseEnter(b.parentElement!);
    expect(card.hidden).toBe(false);
    fireEvent.mouseLeave(b.parentElement!);
    fireEvent.click(b);
    expect(card.hidden).toBe(false);
    fireEvent.click(b);
    expect(card.hidden).toBe(true);
  });

  it('the glossary has its 16 terms with both languages', () => {
    expect(Object.keys(GLOSSARY)).toHaveLength(16);
    for (const [k, e] of Object.entries(GLOSSARY)) {
      expect(e.term.cs && e.term.en && e.explain.cs && e.explain.en, k).toBeTruthy();
      expect(
        PAGES.some((p) => p.id === e.page),
        k,
      ).toBe(true);
    }
  });

  it.each([
    ['cs', 'legacy-migration', 'docs/operations/legacy-migration-cs.md', 'Příprava'],
    ['en', 'legacy-migration', 'docs/operations/legacy-migration.md', 'Preparation'],
  ] as const)('OpsDoc in %s', async (lang, doc, pill, heading) => {
    const { container } = inLang(lang, <OpsDoc doc={doc} />, 'legacy');
    expect(container.querySelector('.pill')!.textContent).toBe(pill);
    await waitFor(() => expect(container.querySelector('h2')).not.toBeNull(), { timeout: 20000 });
    expect(container.querySelector('h1')).toBeNull();
    const h = container.querySelector('h2')!;
    expect(h.textContent).toContain(heading);
    expect(h.id).toMatch(/^1-/);
    expect(container.querySelector('.table-wrap table')).not.toBeNull();
  });

  it.each([
    ['cs', 'Dokument docs/operations/missing.md nebyl nalezen'],
    ['en', 'docs/operations/missing.md not found'],
  ] as const)('OpsDoc not found in %s', (lang, line) => {
    inLang(lang, <OpsDoc doc="missing" />);
    expect(screen.getByRole('alert').textContent).toBe(line);
  });
});
