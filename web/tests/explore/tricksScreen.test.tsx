// The tricks list and the trick page in the DOM: accent-folded search, the stored filter, the route's
// prop parameter, the counts and empty text, and an unknown trick. The 3D view is stood in for: it
// needs a GPU, which the browser check gives it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../app/i18n/current';
import { getRoute } from '../../app/nav/routes';
import { freshPage } from '../support/pageState';

vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: { testId?: string; devices: { id: string; stage: { bindTo?: string } }[] }) => (
    <div
      data-testid={p.testId ?? 'stage-view'}
      data-devices={p.devices.map((d) => `${d.id}:${d.stage.bindTo}`).join(' ')}
    />
  ),
}));

// One trick beyond the catalogue, with a usual tempo range, to show the tempo warning on its page.
vi.mock('../../app/explore/tricks/lookup', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../app/explore/tricks/lookup')>();
  const { createTrickDef } = await import('../../app/explore/tricks/trick');
  const ranged = createTrickDef({
    ...real.getTrick('poi.butterfly')!,
    id: 'user.ranged',
    constraints: { tempoBpm: [70, 95] },
  });
  return { ...real, getTrick: (id: string, c?: never) => (id === ranged.id ? ranged : real.getTrick(id, c)) };
});

const { default: TricksScreen } = await import('../../app/screens/tricks/TricksScreen');
const { default: TrickScreen } = await import('../../app/screens/tricks/TrickScreen');

const KEY = 'lf.stagehand.explore.tricks.filter';
const cards = () => screen.queryAllByTestId('trick-card').map((c) => c.getAttribute('data-trick'));

beforeEach(() => freshPage('home'));
afterEach(cleanup);

describe('tricks list', () => {
  it('the routes load the screens instead of placeholders', async () => {
    expect((await getRoute('explore.tricks')!.load()).default).toBe(TricksScreen);
    expect((await getRoute('explore.trick')!.load()).default).toBe(TrickScreen);
  });
  it('"motyl" finds the Czech butterfly; the filter is stored under the explore key', () => {
    setCurrentLang('cs');
    render(<TricksScreen params={{}} routeId="explore.tricks" />);
    expect(screen.getByText('Objevujte · offline')).toBeTruthy();
    const total = cards().length;
    expect(total).toBe(166);
    fireEvent.change(screen.getByTestId('tricks-search'), { target: { value: 'motyl' } });
    expect(cards()).toContain('poi.butterfly');
    expect(cards().length).toBeLessThan(total);
    expect(screen.getByTestId('tricks-count').textContent).toBe(`${cards().length} z 166`);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toMatchObject({ query: 'motyl' });
    fireEvent.click(screen.getByTestId('tricks-clear'));
    expect(cards().length).toBe(166);
  });
  it('restores the stored filter; the prop parameter selects the prop and clears the family', () => {
    localStorage.setItem(KEY, JSON.stringify({ query: '', prop: 'poi', family: 'flower', difficulty: null }));
    render(<TricksScreen params={{ prop: 'staff' }} routeId="explore.tricks" />);
    expect(screen.getByTestId('tricks-prop-staff').getAttribute('aria-pressed')).toBe('true');
    expect(JSON.parse(localStorage.getItem(KEY)!)).toMatchObject({ prop: 'staff', family: null });
    expect(cards().length).toBeGreaterThan(0);
  });
  it('shows the empty text when nothing matches', () => {
    render(<TricksScreen params={{}} routeId="explore.tricks" />);
    fireEvent.change(screen.getByTestId('tricks-search'), { target: { value: 'zzzz qqqq' } });
    expect(screen.getByTestId('tricks-empty').textContent).toBe(
      'No trick matches. Try another word or clear the filters.',
    );
    expect(screen.getByText('Clear filters')).toBeTruthy();
  });
});

describe('trick page', () => {
  it.each([
    ['en', 'Trick not found'],
    ['cs', 'Trik nenalezen'],
  ])('an unknown id in %s says "%s"', (lang, text) => {
    setCurrentLang(lang as 'en');
    render(<TrickScreen params={{ trick: 'no.such.trick' }} routeId="explore.trick" />);
    expect(screen.getByTestId('trick-not-found').textContent).toBe(text);
  });
  it('the butterfly page shows its tempo, loop text, beat dots, facts and transitions', () => {
    render(<TrickScreen params={{ trick: 'poi.butterfly' }} routeId="explore.trick" />);
    expect(screen.getByTestId('trick-title').textContent).toBe('Butterfly');
    expect(screen.getByTestId('trick-overlay').textContent).toBe('100 BPM · 1 beat / loop');
    expect(screen.getByTestId('trick-beats').children.length).toBe(1);
    expect(screen.getByTestId('trick-facts').textContent).toContain('pair');
    expect(screen.getByTestId('trick-stage-view').getAttribute('data-devices')).toBe('L:hand_l R:hand_r');
    expect(screen.getByText('Trick id: poi.butterfly')).toBeTruthy();
  });
  it('changing the tempo updates the overlay', () => {
    render(<TrickScreen params={{ trick: 'poi.butterfly' }} routeId="explore.trick" />);
    const slider = screen.getAllByRole('slider', { name: 'Tempo' })[0]!;
    act(() => {
      fireEvent.change(slider, { target: { value: '120' } });
    });
    expect(screen.getByTestId('trick-bpm').textContent).toBe('120');
    expect(screen.getByTestId('trick-overlay').textContent).toBe('120 BPM · 1 beat / loop');
  });
  it('reads the beats in Czech plurals on the page and the cards', () => {
    setCurrentLang('cs');
    render(<TrickScreen params={{ trick: 'poi.butterfly' }} routeId="explore.trick" />);
    expect(screen.getByTestId('trick-overlay').textContent).toBe('100 BPM · 1 doba / smyčka');
    cleanup();
    render(<TricksScreen params={{}} routeId="explore.tricks" />);
    const card = (id: string) => screen.getAllByTestId('trick-card').find((c) => c.dataset.trick === id)!;
    expect(card('poi.butterfly').textContent).toContain(' 1 doba');
    expect(card('poi.flower.antispin').textContent).toContain(' 3 doby');
  });
  it('starts at the middle of the usual tempo range and warns outside it', () => {
    render(<TrickScreen params={{ trick: 'user.ranged' }} routeId="explore.trick" />);
    expect(screen.getByTestId('trick-bpm').textContent).toBe('83');
    expect(screen.queryByTestId('trick-tempo-warn')).toBeNull();
    const slider = screen.getAllByRole('slider', { name: 'Tempo' })[0]!;
    act(() => {
      fireEvent.change(slider, { target: { value: '96' } });
    });
    expect(screen.getByTestId('trick-tempo-warn').textContent).toBe(
      'This trick is usually done between 70 and 95 BPM.',
    );
    act(() => {
      fireEvent.change(slider, { target: { value: '95' } });
    });
    expect(screen.queryByTestId('trick-tempo-warn')).toBeNull();
  });
});
