import { describe, expect, it } from 'vitest';
import { fold, slug } from '../../academy/src/fold';
import { buildRoute, chooseLang, LANG_KEY, parseRoute } from '../../academy/src/route';
import { mayRegister, PROGRAM_ORIGIN, type SwEnv } from '../../academy/src/serviceWorker';
import { PAGES, SECTIONS, tocJson } from '../../academy/src/toc';

describe('route parsing', () => {
  const cs = () => 'cs' as const;
  it.each([
    ['#/', { lang: 'cs', page: 'intro', anchor: '' }],
    ['', { lang: 'cs', page: 'intro', anchor: '' }],
    ['#', { lang: 'cs', page: 'intro', anchor: '' }],
    ['#/synchronizace', { lang: 'cs', page: 'synchronizace', anchor: '' }],
    ['#/en/power/current-budget', { lang: 'en', page: 'power', anchor: 'current-budget' }],
    ['#en/power', { lang: 'en', page: 'power', anchor: '' }],
    ['#/cs//sync///', { lang: 'cs', page: 'sync', anchor: '' }],
    ['#/sync/freewheel', { lang: 'cs', page: 'sync', anchor: 'freewheel' }],
    ['#/en/ref%2Dapi/a%20b', { lang: 'en', page: 'ref-api', anchor: 'a b' }],
    ['#/en/x/%E0%A4%A', { lang: 'en', page: 'x', anchor: '%E0%A4%A' }],
  ])('%s', (hash, want) => {
    expect(parseRoute(hash, cs)).toEqual(want);
  });

  it('a hash without a language takes the chosen one', () => {
    expect(parseRoute('#/power', () => 'en')).toEqual({ lang: 'en', page: 'power', anchor: '' });
  });

  it.each([
    [['cs', 'intro', ''], '#/cs/intro'],
    [['en', 'power', 'current-budget'], '#/en/power/current-budget'],
    [['en', 'a b', 'č/ř'], '#/en/a b/č/ř'],
  ] as const)('building %j gives %s without encoding', ([l, p, a], want) => {
    expect(buildRoute(l, p, a)).toBe(want);
  });
});

describe('language choice', () => {
  const store = (v: string | null) => ({ getItem: (k: string) => (k === LANG_KEY ? v : null) });
  const throwing = {
    getItem: () => {
      throw new Error('SecurityError');
    },
  };
  it.each([
    ['sk-SK', null, 'cs'],
    ['cs-CZ', null, 'cs'],
    ['en-US', null, 'en'],
    ['EN-gb', null, 'en'],
    ['de-DE', null, 'cs'],
    ['', null, 'cs'],
    [undefined, null, 'cs'],
    ['cs-CZ', 'en', 'en'],
    ['en-US', 'cs', 'cs'],
    ['en-US', 'de', 'en'],
  ] as const)('browser %s, stored %s gives %s', (browser, stored, want) => {
    expect(chooseLang(store(stored), browser)).toBe(want);
  });
  it('a throwing storage is ignored', () => {
    expect(chooseLang(throwing, 'en-US')).toBe('en');
    expect(chooseLang(null, 'sk')).toBe('cs');
  });
});

describe('folding and slugs', () => {
  it.each([
    ['Bezpečnost na prvním místě', 'bezpecnost-na-prvnim-miste'],
    ['Current budget', 'current-budget'],
    ['  --Řešení   problémů!!  ', 'reseni-problemu'],
    ['HTTP & OSC API', 'http-osc-api'],
    ['Pixel 0, WS2812', 'pixel-0-ws2812'],
    ['', ''],
  ])('%j gives %j', (text, want) => {
    expect(slug(text)).toBe(want);
  });
  it('cuts to 64 characters', () => {
    const s = slug('a'.repeat(40) + ' ' + 'b'.repeat(40));
    expect(s).toHaveLength(64);
    expect(s).toBe('a'.repeat(40) + '-' + 'b'.repeat(23));
  });
  it('folds composed and decomposed diacritics alike', () => {
    expect(fold('Ž\u0301lutá')).toBe(
      fold('Žlutá')
        .replace('z', 'z\u0301')
        .normalize('NFD')
        .replace(/\u0301/g, ''),
    );
    expect(fold('ŽLUŤOUČKÝ')).toBe('zlutoucky');
  });
});

describe('table of contents', () => {
  it('has 36 pages in section order, every page in a known section', () => {
    expect(PAGES).toHaveLength(36);
    const order = SECTIONS.map((s) => s.id);
    const idx = PAGES.map((p) => order.indexOf(p.section));
    expect(idx.every((i) => i >= 0)).toBe(true);
    expect([...idx].sort((a, b) => a - b)).toEqual(idx);
    expect(new Set(PAGES.map((p) => p.id)).size).toBe(36);
  });
  it('toc.json carries the same data', () => {
    const t = JSON.parse(tocJson());
    expect(t.available).toBe(true);
    expect(t.version).toBe('3.5.0');
    expect(t.pages.map((p: { id: string }) => p.id)).toEqual(PAGES.map((p) => p.id));
    expect(t.sections).toEqual(SECTIONS);
  });
});

describe('service-worker registration rule', () => {
  const env = (
    over: Partial<{ protocol: string; origin: string; shell: boolean; parentShell: boolean; sw: boolean }>,
  ): SwEnv => {
    const o = {
      protocol: 'http:',
      origin: 'http://127.0.0.1:8080',
      shell: false,
      parentShell: false,
      sw: true,
      ...over,
    };
    const parent = o.parentShell ? { __LF_SHELL__: {} } : null;
    const win: Record<string, unknown> = o.shell ? { __LF_SHELL__: {} } : {};
    win.parent = parent ?? win;
    return {
      win: win as unknown as SwEnv['win'],
      location: { protocol: o.protocol, origin: o.origin, href: `${o.origin}/academy/index.html` },
      hasServiceWorker: o.sw,
    };
  };
  it.each([
    ['a plain browser', {}, true],
    ['no service-worker support', { sw: false }, false],
    ['file:', { protocol: 'file:', origin: 'null' }, false],
    ['the bridge in the window (loopback mode)', { shell: true }, false],
    ['the bridge in the parent (the reader frame)', { parentShell: true }, false],
    ["the program's own origin", { protocol: 'stagehand:', origin: PROGRAM_ORIGIN }, false],
  ])('%s', (_name, over, want) => {
    expect(mayRegister(env(over))).toBe(want);
  });
  it('a parent of another origin that cannot be read counts as no program', () => {
    const win = {} as Record<string, unknown>;
    Object.defineProperty(win, 'parent', {
      get: () =>
        new Proxy(
          {},
          {
            get() {
              throw new DOMException('cross-origin', 'SecurityError');
            },
          },
        ),
    });
    expect(
      mayRegister({
        win: win as unknown as SwEnv['win'],
        location: { protocol: 'https:', origin: 'https://x.example', href: 'https://x.example/' },
        hasServiceWorker: true,
      }),
    ).toBe(true);
  });
});
