import { describe, expect, it } from 'vitest';
import { cs } from '../app/i18n/cs';
import { en } from '../app/i18n/en';
import {
  detectLanguage,
  fmtBytes,
  fmtDuration,
  fmtNumber,
  fmtPercent,
  fmtShowTime,
  fmtShowTimeShort,
  pairTranslator,
  translate,
} from '../app/i18n/i18n';

const NB = '\u00a0';

describe('translate', () => {
  const dicts = { cs: { 'a.only': 'jen česky', 'a.both': 'obojí' }, en: { 'a.both': 'both', 'a.en': 'english only' } };
  it.each([
    ['cs', 'a.both', 'obojí'],
    ['cs', 'a.en', 'english only'],
    ['en', 'a.only', 'a.only'],
    ['cs', 'a.none', 'a.none'],
  ] as const)('%s %s', (lang, key, want) => {
    expect(translate(lang, key, undefined, dicts)).toBe(want);
  });

  it.each([
    ['{n} and {n}', { n: 3 }, '3 and 3'],
    ['{n}', { n: 3, other: 'x' }, '3'],
    ['{n} of {total}', { n: 1 }, '1 of {total}'],
  ])('fills %s', (text, values, want) => {
    expect(translate('en', 'k', values, { cs: {}, en: { k: text } })).toBe(want);
  });

  it('both dictionaries hold the same keys and the same placeholders', () => {
    expect(Object.keys(cs).sort()).toEqual(Object.keys(en).sort());
    const names = (s: string) => [...new Set(s.match(/\{\w+\}/g) ?? [])].sort();
    for (const k of Object.keys(en)) expect(names(cs[k]!), k).toEqual(names(en[k]!));
  });
});

describe('plurals', () => {
  it.each([
    ['cs', 0, '0 rekvizit'],
    ['cs', 1, '1 rekvizita'],
    ['cs', 3, '3 rekvizity'],
    ['cs', 5, '5 rekvizit'],
    ['en', 0, '0 props'],
    ['en', 1, '1 prop'],
    ['en', 2, '2 props'],
  ] as const)('%s %d', (lang, n, want) => {
    expect(pairTranslator(lang).props(n)).toBe(want);
  });

  it('pair picks and falls back to Czech', () => {
    expect(pairTranslator('en')('ahoj', 'hello')).toBe('hello');
    expect(pairTranslator('en').b({ cs: 'jen cs' })).toBe('jen cs');
  });
});

describe('language detection', () => {
  it.each([
    [['sk-SK', 'en-US'], 'cs'],
    [['de-DE', 'fr'], 'en'],
    [[], 'cs'],
    [['en_GB'], 'en'],
    [['CS'], 'cs'],
  ])('%j', (list, want) => {
    expect(detectLanguage(list)).toBe(want);
  });
});

describe('formatters', () => {
  it.each([
    ['cs number', () => fmtNumber(1234.5, 'cs', 1), `1${NB}234,5`],
    ['en number', () => fmtNumber(1234.5, 'en', 1), '1,234.5'],
    ['not finite', () => fmtNumber(NaN, 'en'), '\u2013'],
    ['cs percent', () => fmtPercent(42, 'cs'), `42${NB}%`],
    ['en percent', () => fmtPercent(42, 'en'), '42%'],
    ['bytes', () => fmtBytes(1023, 'en'), `1,023${NB}B`],
    ['10239 B cs', () => fmtBytes(10239, 'cs'), `10,0${NB}KB`],
    ['10239 B en', () => fmtBytes(10239, 'en'), `10.0${NB}KB`],
    ['10240 B', () => fmtBytes(10240, 'en'), `10${NB}KB`],
    ['MB', () => fmtBytes(3 * 1024 * 1024 + 512 * 1024, 'cs'), `3,5${NB}MB`],
    ['show time h', () => fmtShowTime(3725400), '1:02:05'],
    ['show time m', () => fmtShowTime(65000), '1:05'],
    ['negative tenths', () => fmtShowTime(-1500, true), '-0:01.5'],
    ['list form', () => fmtShowTimeShort(3725400), '62:05'],
    ['seconds', () => fmtDuration(42), `42${NB}s`],
    ['minutes', () => fmtDuration(125), `2${NB}min`],
    ['hours', () => fmtDuration(3 * 3600 + 5 * 60), `3${NB}h 5${NB}min`],
  ])('%s', (_n, f, want) => {
    expect(f()).toBe(want);
  });
});
