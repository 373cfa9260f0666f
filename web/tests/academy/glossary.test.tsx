// The glossary grid: a card per term with its anchor, the term's prop drawn where it has one, and
// a link to the page that explains it, in both languages.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PropProfile } from '../../app/authoring/props/profile';
import { GLOSSARY } from '../../academy/src/glossary';
import { LangContext } from '../../academy/src/lang';
import { GlossaryGrid } from '../../academy/src/widgets/glossary/GlossaryGrid';

const drawn: { id: string; w: number; h: number; background?: string }[] = [];
vi.mock('../../academy/src/widgets/thumbnail', () => ({
  drawThumbnail: (_g: unknown, p: PropProfile, w: number, h: number, o: { background?: string }) =>
    drawn.push({ id: p.id, w, h, background: o.background }),
}));

afterEach(() => {
  cleanup();
  drawn.length = 0;
});

describe('GlossaryGrid', () => {
  it.each(['en', 'cs'] as const)('in %s: one card per term, its prop drawn, its page linked', (lang) => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as never);
    const { container } = render(
      <LangContext.Provider value={lang}>
        <GlossaryGrid />
      </LangContext.Provider>,
    );
    expect(container.querySelector('.demo-title')!.textContent).toBe(
      lang === 'cs' ? 'Všechny pojmy na jednom místě' : 'All the terms in one place',
    );
    const keys = Object.keys(GLOSSARY);
    expect([...container.querySelectorAll('article')].map((a) => a.id)).toEqual(keys.map((k) => `g-${k}`));
    for (const [key, e] of Object.entries(GLOSSARY)) {
      const card = container.querySelector(`#g-${key}`)!;
      expect(card.querySelector('strong')!.textContent).toBe(e.term[lang]);
      expect(card.textContent).toContain(e.explain[lang]);
      expect(card.querySelector('a.page-link')!.getAttribute('href')).toBe(`#/${lang}/${e.page}`);
      expect(card.querySelector('canvas') !== null).toBe(e.profile !== null);
    }
    const withProfile = Object.values(GLOSSARY).filter((e) => e.profile);
    expect(drawn).toEqual(withProfile.map((e) => ({ id: e.profile, w: 64, h: 64, background: '#07080b' })));
  });
});
