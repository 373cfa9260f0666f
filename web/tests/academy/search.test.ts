import { describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { buildIndex, opsDocReader, pageRecords, readPageSources, TEXT_LIMIT } from '../../academy/build/searchIndex';
import { MAX_RESULTS, prepareIndex, queryParts, search, snippetOf, type SearchRecord } from '../../academy/src/search';
import { pageById, type Lang } from '../../academy/src/toc';

const rec = (
  page: string,
  heading: string,
  text: string,
  lang: Lang = 'cs',
  anchor = heading ? heading.toLowerCase() : '',
): SearchRecord => ({
  lang,
  page,
  heading,
  anchor,
  text,
});
const title = (page: string, lang: Lang) => pageById(page)?.title[lang] ?? page;

const fixture = prepareIndex([
  rec('power', 'Výběr článku', 'Častou volbou je článek 18650 pro poi i hůlku.'),
  rec('power', 'Nabíjení', 'Nabíjejte článek 18650 pomalu.'),
  rec('props', 'Poi', 'Poi se točí; baterie je uvnitř rukojeti.'),
  rec('sync', '', 'Synchronizace drží všechny rekvizity v rytmu.'),
  rec('sync', 'Freewheel', 'Synchronizace pokračuje i bez beaconů.'),
  rec('sync', 'Freewheel', 'Synchronisation keeps going.', 'en'),
]);

describe('search', () => {
  it.each([['a'], ['!!'], ['.,;—'], ['  '], ['x y z']])('%j gives nothing', (q) => {
    expect(search(fixture, q, 'cs', title)).toEqual([]);
  });

  it('splits at everything but letters, digits and dots; one-letter parts dropped', () => {
    expect(queryParts('Poi, 18650 a v3.2!')).toEqual(['poi', '18650', 'v3.2']);
  });

  it('a query without diacritics finds text written with them, and back', () => {
    const hits = search(fixture, 'synchronizace', 'cs', title).map((r) => r.record.page);
    expect(hits).toEqual(['sync', 'sync']);
    expect(search(fixture, 'článek', 'cs', title).length).toBe(2);
    expect(search(fixture, 'clanek', 'cs', title).length).toBe(2);
  });

  it('every part must occur: poi 18650 needs both', () => {
    const hits = search(fixture, 'poi 18650', 'cs', title);
    expect(hits.map((r) => r.record.heading)).toEqual(['Výběr článku']);
  });

  it('searches only the current language', () => {
    expect(search(fixture, 'freewheel', 'en', title).map((r) => r.record.lang)).toEqual(['en']);
  });

  it('scores title 6, heading 4, text 1 + 0.5 per occurrence up to 3', () => {
    const idx = prepareIndex([
      rec('sync', 'Beacon', 'beacon beacon beacon beacon beacon'),
      rec('sync', 'Other', 'one beacon'),
      rec('x', 'Other', 'nothing'),
    ]);
    const r = search(idx, 'beacon', 'cs', () => 'Beacon page');
    expect(r.map((x) => x.score)).toEqual([6 + 4 + 2.5, 6 + 1.5, 6]);
  });

  it('ties keep index order', () => {
    const idx = prepareIndex([rec('b', 'H', 'kabel'), rec('a', 'H', 'kabel'), rec('c', 'H', 'kabel')]);
    expect(search(idx, 'kabel', 'cs', title).map((r) => r.record.page)).toEqual(['b', 'a', 'c']);
  });

  it('returns 12 results at most', () => {
    const idx = prepareIndex(Array.from({ length: 30 }, (_, i) => rec(`p${i}`, 'H', 'led strip')));
    const r = search(idx, 'led', 'cs', title);
    expect(r).toHaveLength(MAX_RESULTS);
    expect(r[0]!.record.page).toBe('p0');
  });

  it.each([
    ['at the start, text follows', 'x'.repeat(10) + 'needle' + 'y'.repeat(300), 'needle', 0, false, true],
    ['in the middle', 'x'.repeat(100) + 'needle' + 'y'.repeat(300), 'needle', 50, true, true],
    ['near the end', 'x'.repeat(100) + 'needle', 'needle', 50, true, false],
    ['short text', 'a needle here', 'needle', 0, false, false],
    ['no part in the text', 'z'.repeat(200), 'heading', 0, false, true],
  ])('snippet %s', (_name, text, q, start, before, after) => {
    const [r] = prepareIndex([rec('p', 'heading', text)]);
    const s = snippetOf(r!, queryParts(q));
    expect(s.startsWith('…')).toBe(before);
    expect(s.endsWith('…')).toBe(after);
    expect(s.replace(/^…|…$/g, '')).toBe(text.slice(start, start + 160));
  });
});

describe('index building', () => {
  it('splits a page at its second- and third-level headings, flattening markup', () => {
    const src = [
      '# Title',
      '',
      'Intro with **bold** and `code` and <Term t="pov">POV</Term>.',
      '',
      '<PowerBudget cells={2} />',
      '',
      '## Bezpečnost na prvním místě',
      '',
      '- one',
      '- two',
      '',
      '| A | B |',
      '|---|---|',
      '| 1 | 2 |',
      '',
      '### Deeper *level*',
      '',
      '<Callout kind="warn" title="Careful">',
      'Hot   cell.',
      '</Callout>',
      '',
      '#### Fourth stays in the section',
    ].join('\n');
    expect(pageRecords('cs', 'power', 'Napájení', src)).toEqual([
      { lang: 'cs', page: 'power', heading: 'Napájení', anchor: '', text: 'Intro with bold and code and POV.' },
      {
        lang: 'cs',
        page: 'power',
        heading: 'Bezpečnost na prvním místě',
        anchor: 'bezpecnost-na-prvnim-miste',
        text: '- one - two A B --- --- 1 2',
      },
      {
        lang: 'cs',
        page: 'power',
        heading: 'Deeper level',
        anchor: 'deeper-level',
        text: 'Careful Hot cell. Fourth stays in the section',
      },
    ]);
  });

  it('cuts a section text to the limit and collapses whitespace', () => {
    const src = '# T\n\n' + 'word\n\n'.repeat(1000);
    const [r] = pageRecords('en', 'x', 'T', src);
    expect(r!.text.length).toBeLessThanOrEqual(TEXT_LIMIT);
    expect(r!.text).not.toMatch(/\s{2}/);
  });

  it('files an embedded document under the page that embeds it, Czech first from its -cs file', () => {
    const docs: Record<string, string> = {
      guide: '# Guide\n\n## Step one\n\nEnglish.',
      'guide-cs': '# Návod\n\n## Krok jedna\n\nČesky.',
    };
    const read = (n: string) => docs[n];
    const src = '# Legacy\n\nBefore.\n\n<OpsDoc doc="guide" />\n';
    expect(pageRecords('cs', 'legacy', 'L', src, read).map((r) => [r.heading, r.text])).toEqual([
      ['L', 'Before.'],
      ['Krok jedna', 'Česky.'],
    ]);
    expect(pageRecords('en', 'legacy', 'L', src, read).map((r) => r.heading)).toEqual(['L', 'Step one']);
  });

  it('the built index: Czech then English, pages by id, both languages with the same sections', () => {
    const academy = join(__dirname, '../../academy');
    const index = buildIndex(readPageSources(academy), opsDocReader(join(academy, '../../docs')));
    expect(index.length).toBeGreaterThan(0);
    const langs = index.map((r) => r.lang);
    expect(langs.indexOf('en')).toBe(langs.lastIndexOf('cs') + 1);
    for (const lang of ['cs', 'en'] as const) {
      const pages = index.filter((r) => r.lang === lang).map((r) => r.page);
      const runs = pages.filter((p, i) => p !== pages[i - 1]);
      expect(runs).toEqual([...runs].sort());
      expect(new Set(runs).size).toBe(runs.length);
    }
    const shape = (lang: Lang) =>
      index.filter((r) => r.lang === lang).map((r) => `${r.page}:${r.anchor === '' ? 'top' : 'h'}`);
    expect(shape('cs')).toEqual(shape('en'));
    for (const r of index) {
      expect(pageById(r.page), r.page).toBeDefined();
      expect(r.text.length).toBeLessThanOrEqual(TEXT_LIMIT);
    }
    expect(index.some((r) => r.lang === 'cs' && r.page === 'power' && r.anchor === 'bezpecnost-na-prvnim-miste')).toBe(
      true,
    );
    expect(index.some((r) => r.lang === 'en' && r.page === 'power' && r.anchor === 'current-budget')).toBe(true);
  });
});
