// The help reader: reading the contents file, following the frame's hash, the reader style in
// the frame, and the screen's not-available and unknown-page states.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../app/i18n/current';
import { helpCs } from '../../app/help/help.cs';
import { helpEn } from '../../app/help/help.en';
import ReaderScreen, { prepareFrame } from '../../app/help/ReaderScreen';
import { fetchToc, neighbours, pageOfHash, readToc, READER_STYLE_ID } from '../../app/help/toc';
import { tocJson } from '../../academy/src/toc';

const toc = () => JSON.parse(tocJson());

function answer(body: unknown, ok = true): typeof fetch {
  return vi.fn(async () => ({ ok, json: async () => body }) as Response) as unknown as typeof fetch;
}

describe('contents file', () => {
  it.each([
    ['a missing file', answer({}, false), false],
    ['a network failure', (async () => Promise.reject(new Error('offline'))) as unknown as typeof fetch, false],
    ['available false', answer({ ...toc(), available: false }), false],
    ['not an object', answer('nope'), false],
    ['the built file', answer(toc()), true],
  ])('%s', async (_name, fetcher, available) => {
    const t = await fetchToc(fetcher);
    expect(t.available).toBe(available);
    if (!available) expect(t.pages).toEqual([]);
    else expect(t.pages).toHaveLength(36);
  });

  it('leaves out malformed entries', () => {
    const t = readToc({
      available: true,
      sections: [{ id: 's', title: { cs: 'S' } }],
      pages: [{ id: 'x', section: 's', title: { cs: 'X', en: 'X' } }, { id: 3 }],
    });
    expect(t.sections).toEqual([]);
    expect(t.pages.map((p) => p.id)).toEqual(['x']);
  });

  it('previous and next follow the reading order and stop at the ends', () => {
    const t = readToc(toc());
    expect(neighbours(t, 'intro')).toMatchObject({ prev: null, next: { id: 'quick-start' } });
    expect(neighbours(t, 'legacy')).toMatchObject({ prev: { id: 'community' }, next: { id: 'troubleshooting' } });
    expect(neighbours(t, 'ref-profile')).toMatchObject({ prev: { id: 'ref-engine' }, next: null });
    expect(neighbours(t, 'no-such-page')).toEqual({ prev: null, next: null });
  });

  it.each([
    ['#/cs/sync', 'sync'],
    ['#/en/power/current-budget', 'power'],
    ['#/en/ref%2Dapi', 'ref-api'],
    ['#/de/sync', null],
    ['#/sync', null],
    ['', null],
  ])('frame hash %j names %j', (hash, page) => {
    expect(pageOfHash(hash)).toBe(page);
  });

  it('both dictionaries have the same keys', () => {
    expect(Object.keys(helpCs).sort()).toEqual(Object.keys(helpEn).sort());
  });
});

describe('the frame', () => {
  function fakeFrame() {
    const doc = document.implementation.createHTMLDocument('frame');
    const listeners: (() => void)[] = [];
    const store = new Map<string, string>();
    const win = {
      location: { hash: '#/en/intro' },
      localStorage: { setItem: (k: string, v: string) => store.set(k, v) },
      addEventListener: (_: string, f: () => void) => listeners.push(f),
      removeEventListener: (_: string, f: () => void) => listeners.splice(listeners.indexOf(f), 1),
    };
    const frame = { contentWindow: win, contentDocument: doc } as unknown as HTMLIFrameElement;
    return { frame, doc, win, store, listeners };
  }

  it('adds the reader style once, writes the language and follows the hash', () => {
    const f = fakeFrame();
    const pages: string[] = [];
    const off = prepareFrame(f.frame, 'cs', (p) => pages.push(p));
    prepareFrame(f.frame, 'cs', () => {});
    expect(f.doc.querySelectorAll(`#${READER_STYLE_ID}`)).toHaveLength(1);
    const css = f.doc.getElementById(READER_STYLE_ID)!.textContent!;
    for (const cls of ['.topbar', '.sidebar', '.scrim', '.skip', '.crumbs']) expect(css).toContain(cls);
    expect(css).toMatch(/--topbar:\s*0/);
    expect(f.store.get('lf-academy-lang')).toBe('cs');
    f.win.location.hash = '#/cs/glossary';
    f.listeners[0]!();
    f.win.location.hash = '#/cs';
    f.listeners[0]!();
    expect(pages).toEqual(['intro', 'glossary']);
    off!();
    expect(f.listeners).toHaveLength(1);
  });

  it('a frame it may not read is ignored', () => {
    const frame = {
      get contentWindow(): Window {
        throw new DOMException('cross-origin', 'SecurityError');
      },
    } as unknown as HTMLIFrameElement;
    expect(prepareFrame(frame, 'en', () => {})).toBeNull();
  });
});

describe('the screen', () => {
  beforeEach(() => setCurrentLang('en'));
  afterEach(() => cleanup());

  it('shows the not-available state when the build has no help application', async () => {
    vi.stubGlobal('fetch', answer({ available: false }));
    render(<ReaderScreen params={{ page: 'sync' }} routeId="explore.academy.page" />);
    expect(await screen.findByText('The Academy is not in this build')).toBeTruthy();
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('an unknown page still loads the frame, titled "…" with no previous or next', async () => {
    vi.stubGlobal('fetch', answer(toc()));
    render(<ReaderScreen params={{ page: 'nowhere' }} routeId="explore.academy.page" />);
    await act(async () => {});
    expect(screen.getByTestId('help-title').textContent).toBe('…');
    expect(document.querySelector('iframe')!.getAttribute('src')).toBe('/academy/index.html#/en/nowhere');
    expect(screen.queryByTestId('help-prev')).toBeNull();
  });

  it('a listed page shows its section and title; the contents sheet lists every page', async () => {
    vi.stubGlobal('fetch', answer(toc()));
    render(<ReaderScreen params={{ page: 'sync' }} routeId="explore.academy.page" />);
    await act(async () => {});
    expect(screen.getByTestId('help-title').textContent).toBe('How sync works');
    expect(screen.getByText('Live & gigs')).toBeTruthy();
    expect(screen.getByTestId('help-prev').textContent).toContain('The trick library');
    fireEvent.click(screen.getByTestId('help-contents'));
    expect(screen.getAllByRole('button', { current: 'page' })).toHaveLength(1);
    expect(screen.getByText('Beacons, two-way sync, freewheel.')).toBeTruthy();
  });
});
