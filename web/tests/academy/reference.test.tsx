// The reference widgets: the effect filter and how parameters read, the built-in profile rows, the
// document a spec number names, and the three widgets rendered in both languages.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { getEffect, type ParamDef } from '../../app/authoring/model/effects';
import { LangContext } from '../../academy/src/lang';
import type { Lang } from '../../academy/src/toc';
import { EffectReference, ProfileTable, SpecDoc } from '../../academy/src/widgets/reference/ReferenceWidgets';
import {
  defaultText,
  engineText,
  filterEffects,
  kindText,
  profileRows,
  rangeText,
  specFileFor,
} from '../../academy/src/widgets/reference/referenceRules';
import { specFiles } from '../../academy/src/widgets/reference/specDocs';

afterEach(cleanup);

const param = (effect: string, name: string): ParamDef => getEffect(effect).params.find((p) => p.name === name)!;

describe('effect reference rules', () => {
  it.each([
    ['rain', ['rainbow']],
    ['  RAIN ', ['rainbow']],
    ['duha', ['rainbow']],
    ['POV', ['picture']],
    ['honička', ['chase']],
    ['nothing like it', []],
  ])('the filter %j matches %j', (filter, want) => {
    expect(filterEffects(filter).map((e) => e.type)).toEqual(want);
  });

  it('an empty filter matches every effect, black and script included', () => {
    const all = filterEffects('');
    expect(all).toHaveLength(19);
    expect([all[0]!.type, all.at(-1)!.type]).toEqual(['black', 'script']);
  });

  it.each([
    [null, '–'],
    ['', '–'],
    [undefined, '–'],
    [{ unit: 'px/s', value: 20 }, '20 px/s'],
    [[], '[]'],
    [['#ff0000', '#0000ff'], '#ff0000, #0000ff'],
    [false, 'false'],
    [0.5, '0.5'],
  ])('default %j reads %j', (value, want) => {
    expect(defaultText(value)).toBe(want);
  });

  it.each([
    ['wipe', 'from', 'enum', 'MODE (20)', 'start | end | both'],
    ['chase', 'count', 'int', 'COUNT (14)', '1 … 64'],
    ['sparkle', 'decayMs', 'int', 'DECAY (18)', '10 … 10000 ms'],
    ['strobe', 'frequency', 'rate ∿', 'FREQ (11)', '0.1 … 100 Hz · Hz, cycles/beat, per-rev'],
    ['chase', 'speed', 'speed ∿', 'SPEED (10)', '-1000 … 1000 · px/s, seg/s, m/s, px/beat, cycles/beat, per-rev'],
    ['solid', 'color', 'color', 'COLOR (1)', '–'],
  ])('%s.%s: kind %j, engine %j, range %j', (effect, name, kind, engine, range) => {
    const p = param(effect, name);
    expect([kindText(p), engineText(p), rangeText(p)]).toEqual([kind, engine, range]);
  });
});

describe('profile rows', () => {
  it('one row per built-in profile, with LEDs, chip and colour order, strips and segments', () => {
    const rows = profileRows();
    expect(rows).toHaveLength(13);
    expect(rows.find((r) => r.id === 'lf.visualpoi.apa102.72')).toEqual({
      id: 'lf.visualpoi.apa102.72',
      name: 'Visual poi 72 (double-sided)',
      type: 'visual_poi',
      pixels: 72,
      leds: 144,
      chip: 'APA102 BGR',
      strips: 2,
      segments: 3,
    });
    expect(rows.find((r) => r.id === 'lf.fan.7rib')!.segments).toBe(10);
  });
});

describe('spec documents', () => {
  it('every document of docs/spec is compiled in', () => {
    expect(specFiles()).toEqual([
      '01-project-model.md',
      '02-lfsb.md',
      '03-engine.md',
      '04-lfnet.md',
      '05-profiles.md',
      '06-firmware.md',
    ]);
  });

  it.each([
    ['04', '04-lfnet.md'],
    [4, '04-lfnet.md'],
    ['01', '01-project-model.md'],
    ['07', null],
    ['4-', null],
  ])('spec %j is %j', (spec, want) => {
    expect(specFileFor(spec, specFiles())).toBe(want);
  });
});

const inLang = (lang: Lang, node: React.ReactNode) =>
  render(<LangContext.Provider value={lang}>{node}</LangContext.Provider>);

describe('widgets', () => {
  it.each([
    ['en', 'Filter…', 'Effects & parameters (from the registry)', 'Rainbow', '∿ = the parameter can take'],
    ['cs', 'Filtrovat…', 'Efekty a parametry (z registru)', 'Duha', '∿ = parametr může sledovat'],
  ] as const)('EffectReference in %s: all closed; "rain" opens the rainbow alone', (lang, ph, title, label, note) => {
    inLang(lang, <EffectReference />);
    expect(screen.getByRole('region', { name: title }).textContent).toContain(note);
    const blocks = () => [...document.querySelectorAll('details')];
    expect(blocks()).toHaveLength(19);
    expect(blocks().some((d) => d.open)).toBe(false);
    fireEvent.change(screen.getByPlaceholderText(ph), { target: { value: 'rain' } });
    expect(blocks()).toHaveLength(1);
    const d = blocks()[0]!;
    expect(d.open).toBe(true);
    expect(d.querySelector('summary')!.textContent).toContain(`#7 ${label} rainbow color`);
    expect(d.textContent).toContain('Cuewright RAINBOW');
    expect([...d.querySelectorAll('tbody tr')].map((r) => r.querySelector('code')!.textContent)).toEqual([
      'hueSpeed',
      'spread',
      'intensity',
      'fullSaturation',
    ]);
  });

  it.each([
    ['en', 'Built-in profiles (from the library)', 'Segments'],
    ['cs', 'Vestavěné profily (z knihovny)', 'Segmenty'],
  ] as const)('ProfileTable in %s', (lang, title, col) => {
    inLang(lang, <ProfileTable />);
    const card = screen.getByRole('region', { name: title });
    expect(card.querySelectorAll('tbody tr')).toHaveLength(13);
    expect(card.querySelector('thead')!.textContent).toContain(col);
  });

  const docs = join(__dirname, '../../../docs/spec');
  const cases = (['02', '03', '04', '05'] as const).flatMap((spec) =>
    (['en', 'cs'] as const).map((lang): [string, Lang] => [spec, lang]),
  );
  it.each(cases)(
    'SpecDoc %s in %s: the pill, the note and the document with its headings lowered and anchored',
    async (spec, lang) => {
      const file = specFiles().find((f) => f.startsWith(`${spec}-`))!;
      const { container } = inLang(lang, <SpecDoc spec={spec} />);
      expect(container.querySelector('.pill')!.textContent).toBe(`docs/spec/${file}`);
      expect(container.textContent).toContain(
        lang === 'cs'
          ? 'Normativní text specifikace (anglicky), vložený při sestavení.'
          : 'The normative spec text (English), embedded at build time.',
      );
      await waitFor(() => expect(container.querySelector('h2')).not.toBeNull(), { timeout: 20000 });
      const source = readFileSync(join(docs, file), 'utf8').replace(/```[\s\S]*?```/g, '');
      const count = (level: number) => source.split('\n').filter((l) => l.startsWith(`${'#'.repeat(level)} `)).length;
      expect(container.querySelector('h1')).toBeNull();
      expect(container.querySelectorAll('h2')).toHaveLength(count(1));
      expect(container.querySelectorAll('h3')).toHaveLength(count(2));
      expect(container.querySelectorAll('h4')).toHaveLength(count(3));
      const headings = [...container.querySelectorAll('h2, h3, h4, h5, h6')];
      expect(headings.length).toBeGreaterThan(3);
      for (const h of headings) expect(h.id).toMatch(new RegExp(`^spec-${spec}-[a-z0-9-]+$`));
      expect(new Set(headings.map((h) => h.id)).size).toBe(headings.length);
      expect(container.querySelector('.heading-anchor')).toBeNull();
    },
  );

  it.each([
    ['en', 'spec 07 not found'],
    ['cs', 'Specifikace 07 nebyla nalezena'],
  ] as const)('SpecDoc 07 in %s shows the not-found line', (lang, text) => {
    inLang(lang, <SpecDoc spec="07" />);
    expect(screen.getByRole('alert').textContent).toBe(text);
  });
});
