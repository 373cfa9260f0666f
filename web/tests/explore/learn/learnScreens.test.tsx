// The explore hub, the learn screen and the lesson flow in the DOM, in both languages: the hub's
// tiles and progress card, the learn screen's counts from stored progress, lessons walked to their
// badge (and failed), checklists stored at once, and an unknown lesson.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PAGES } from '../../../academy/src/toc';
import { STARTER_TEMPLATES } from '../../../app/authoring/starter/templates';
import { learn, useLearn } from '../../../app/explore/learn/progress';
import { catalogue } from '../../../app/explore/tricks/catalogue';
import { setCurrentLang } from '../../../app/i18n/current';
import { nav } from '../../../app/nav/navStore';
import { getRoute } from '../../../app/nav/routes';
import { freshPage } from '../../support/pageState';

const { default: HubScreen, HUB_TEMPLATES, HUB_TRICKS } = await import('../../../app/explore/hub/HubScreen');
const { default: LearnScreen } = await import('../../../app/explore/learn/LearnScreen');
const { default: LessonScreen } = await import('../../../app/explore/learn/LessonScreen');

const KEY = 'lf.stagehand.explore.learn';

beforeEach(() => {
  freshPage('home');
  learn.reload();
});
afterEach(cleanup);

const store = (record: unknown) => {
  localStorage.setItem(KEY, JSON.stringify(record));
  learn.reload();
};
const done = (correct: number, total: number) => ({
  step: 3,
  done: true,
  quiz: { correct, total },
  doneAt: 1,
  checked: [],
});
const forward = () => fireEvent.click(screen.getByTestId('lesson-forward'));
const pick = (text: string) =>
  fireEvent.click(screen.getAllByTestId('quiz-option').find((b) => b.textContent?.startsWith(text))!);

describe('routes', () => {
  it('the hub, learn and lesson routes load their screens', async () => {
    expect((await getRoute('explore')!.load()).default).toBe(HubScreen);
    expect((await getRoute('explore.learn')!.load()).default).toBe(LearnScreen);
    expect((await getRoute('explore.lesson')!.load()).default).toBe(LessonScreen);
  });
});

describe('explore hub', () => {
  it.each([
    ['explore.simulator'],
    ['explore.lightstick'],
    ['explore.lightpaint'],
    ['explore.autoshow'],
    ['explore.tricks'],
    ['explore.library'],
    ['explore.learn'],
    ['explore.tools'],
  ])('a tile opens %s', (route) => {
    render(<HubScreen params={{}} routeId="explore" />);
    const tile = screen.getAllByTestId('hub-tile').find((t) => t.dataset.route === route)!;
    fireEvent.click(tile);
    expect(nav.current().id).toBe(route);
  });

  it('shows the English texts and the start card before any lesson', () => {
    render(<HubScreen params={{}} routeId="explore" />);
    expect(screen.getByText('No props, no laptop')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Explore');
    expect(screen.getByText('Pocket simulator')).toBeTruthy();
    expect(screen.getByText('A 3D show in your hand')).toBeTruthy();
    expect(screen.getByText('11 templates with music · choreography · your rig · clips')).toBeTruthy();
    expect(screen.getByText('166 tricks in 3D')).toBeTruthy();
    expect(screen.getByTestId('hub-progress-title').textContent).toBe('Start your first lesson');
    expect(screen.getByTestId('hub-progress-badges').textContent).toBe('Badges: 0');
    fireEvent.click(screen.getByTestId('hub-progress'));
    expect(nav.current().id).toBe('explore.learn');
  });

  it('counts the lessons done and the badges, in Czech', () => {
    setCurrentLang('cs');
    store({ pov: done(2, 2), sync: done(1, 2) });
    render(<HubScreen params={{}} routeId="explore" />);
    expect(screen.getByText('Bez rekvizit, bez notebooku')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Objevujte');
    expect(screen.getByTestId('hub-progress-title').textContent).toBe('Hotovo 2 z 8 lekcí');
    expect(screen.getByTestId('hub-progress-badges').textContent).toBe('Odznaky: 3');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('2');
  });

  it('the counts on the cards are those of the templates and the tricks', () => {
    expect(HUB_TEMPLATES).toBe(STARTER_TEMPLATES.length);
    expect(HUB_TRICKS).toBe(catalogue().length);
  });
});

describe('learn screen', () => {
  it('shows the ring, badges, lesson states and the help card from stored progress', () => {
    store({ pov: done(2, 2), 'first-poi': { step: 1, done: false, checked: ['cut'] } });
    render(<LearnScreen params={{}} routeId="explore.learn" />);
    expect(screen.getByTestId('learn-done').textContent).toBe('1/8');
    expect(screen.getByTestId('learn-tagline').textContent).toBe('Short lessons, a few minutes each');
    expect(screen.getByTestId('learn-badges').textContent).toBe('Badges: 2');
    const lit = [...screen.getByTestId('learn-badge-row').querySelectorAll('li')]
      .filter((li) => li.dataset.on === '1')
      .map((li) => li.dataset.badge);
    expect(lit).toEqual(['pov', 'first']);
    const card = (id: string) => screen.getAllByTestId('lesson-card').find((c) => c.dataset.lesson === id)!;
    expect(within(card('first-poi')).getByTestId('lesson-step-count').textContent).toBe(' · step 2/3');
    expect(within(card('pov')).queryByTestId('lesson-step-count')).toBeNull();
    expect(within(card('pov')).getByLabelText('Done')).toBeTruthy();
    expect(card('sync').querySelector('.learn-lesson-num')!.textContent).toBe('2');
    expect(screen.getByTestId('learn-help-text').textContent).toBe(
      `${PAGES.length} chapters with live demos – works without internet`,
    );
    fireEvent.click(card('sync'));
    expect(nav.current()).toMatchObject({ id: 'explore.lesson', params: { lesson: 'sync' } });
  });

  it('says "Vše hotovo!" in Czech when every lesson is done', () => {
    setCurrentLang('cs');
    store(
      Object.fromEntries(
        ['pov', 'sync', 'first-poi', 'speeds', 'patterns', 'brightness', 'show-day', 'safety'].map((id) => [
          id,
          done(1, 1),
        ]),
      ),
    );
    render(<LearnScreen params={{}} routeId="explore.learn" />);
    expect(screen.getByTestId('learn-done').textContent).toBe('8/8');
    expect(screen.getByTestId('learn-tagline').textContent).toBe('Vše hotovo!');
    expect(screen.getByTestId('learn-badges').textContent).toBe('Odznaky: 12');
    expect(screen.getByTestId('learn-help-text').textContent).toBe(
      `${PAGES.length} kapitol s živými ukázkami – funguje bez internetu`,
    );
  });
});

describe('lesson flow', () => {
  it.each([
    ['en', 'Lesson not found'],
    ['cs', 'Lekce nenalezena'],
  ] as const)('an unknown lesson in %s says "%s"', (lang, text) => {
    setCurrentLang(lang);
    render(<LessonScreen params={{ lesson: 'no-such-lesson' }} routeId="explore.lesson" />);
    expect(screen.getByTestId('lesson-not-found').textContent).toBe(text);
  });

  it('walks the POV lesson to a new badge: steps stored, widget solved, quiz scored', async () => {
    render(<LessonScreen params={{ lesson: 'pov' }} routeId="explore.lesson" />);
    expect(screen.getByTestId('lesson-back').hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('learn-trail')).toBeTruthy();
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Next');
    expect(useLearn.getState().record.pov?.step).toBe(0);
    forward();
    expect(useLearn.getState().record.pov?.step).toBe(1);
    await screen.findByTestId('widget-pov');
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Next');
    const speed = screen.getByRole('slider', { name: 'Sweep speed' });
    act(() => void fireEvent.change(speed, { target: { value: '11.9' } }));
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Next');
    expect(screen.getByTestId('pov-verdict').textContent).toBe('Your eye holds a whole sweep – you see the picture.');
    act(() => void fireEvent.change(speed, { target: { value: '12' } }));
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Nice, next');
    forward();
    expect(screen.getByTestId('lesson-forward').textContent).toBe('To the quiz');
    fireEvent.click(screen.getByTestId('lesson-back'));
    expect(screen.getByTestId('lesson-step').dataset.step).toBe('1');
    forward();
    forward();
    expect(screen.getByTestId('quiz-count').textContent).toBe('Question 1 of 2');
    expect(useLearn.getState().record.pov?.step).toBe(3);
    expect(screen.getByTestId('quiz-next').hasAttribute('disabled')).toBe(true);
    pick('The eye keeps');
    const marks = screen.getAllByTestId('quiz-option').map((b) => b.dataset.mark ?? '');
    expect(marks).toEqual(['', 'right', '']);
    expect(screen.getByTestId('quiz-why').textContent).toContain('Persistence of vision');
    pick('The LEDs keep'); // a second pick changes nothing
    expect(screen.getAllByTestId('quiz-option').map((b) => b.dataset.mark ?? '')).toEqual(marks);
    expect(screen.getByTestId('quiz-next').textContent).toBe('Next question');
    fireEvent.click(screen.getByTestId('quiz-next'));
    expect(screen.getByTestId('quiz-count').textContent).toBe('Question 2 of 2');
    pick('More columns');
    expect(screen.getByTestId('quiz-next').textContent).toBe('Finish');
    fireEvent.click(screen.getByTestId('quiz-next'));
    expect(screen.getByTestId('lesson-done').dataset.passed).toBe('1');
    expect(screen.getByTestId('lesson-badge-kind').textContent).toBe('New badge');
    expect(screen.getByTestId('lesson-badge').textContent).toBe('Light painter');
    expect(screen.getByTestId('lesson-score').textContent).toBe('Quiz: 2 of 2');
    expect(screen.getByTestId('lesson-next').textContent).toBe('Next: How sync works');
    expect(screen.getByTestId('lesson-progress').getAttribute('aria-valuenow')).toBe('5');
    expect(useLearn.getState().record.pov).toMatchObject({ done: true, quiz: { correct: 2, total: 2 } });
    expect(JSON.parse(localStorage.getItem(KEY)!).pov.done).toBe(true);
    fireEvent.click(screen.getByTestId('lesson-help'));
    expect(nav.current()).toMatchObject({ id: 'explore.academy.page', params: { page: 'speed-pov' } });
  });

  it('a failed retry in Czech keeps the earlier badge; the checklist ticks are stored at once', () => {
    setCurrentLang('cs');
    store({ 'first-poi': done(1, 1) });
    render(<LessonScreen params={{ lesson: 'first-poi' }} routeId="explore.lesson" />);
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Další');
    forward();
    const items = screen.getAllByTestId('checklist-item');
    expect(items.map((i) => i.dataset.item)).toEqual(['cut', 'tin', 'wire', 'psu', 'flash', 'test', 'battery', 'tube']);
    fireEvent.click(items[2]!);
    expect(useLearn.getState().record['first-poi']?.checked).toEqual(['wire']);
    expect(JSON.parse(localStorage.getItem(KEY)!)['first-poi'].checked).toEqual(['wire']);
    expect(screen.getByTestId('lesson-forward').textContent).toBe('Na kvíz');
    forward();
    expect(screen.getByTestId('quiz-count').textContent).toBe('Otázka 1 z 1');
    pick('Difuzor');
    expect(screen.getByTestId('quiz-next').textContent).toBe('Dokončit');
    fireEvent.click(screen.getByTestId('quiz-next'));
    expect(screen.getByTestId('lesson-done').dataset.passed).toBe('0');
    expect(screen.getByText('Skoro')).toBeTruthy();
    expect(screen.getByTestId('lesson-score').textContent).toBe(
      'Kvíz: 0 z 1. Pro odznak odpovězte správně aspoň na polovinu otázek.',
    );
    expect(screen.getByTestId('lesson-kept').textContent).toBe('Odznak, který jste získali dřív, vám zůstává.');
    expect(useLearn.getState().record['first-poi']).toMatchObject({ done: true, quiz: { correct: 1, total: 1 } });
    fireEvent.click(screen.getByTestId('lesson-retry'));
    pick('Pásek je připájený');
    fireEvent.click(screen.getByTestId('quiz-next'));
    expect(screen.getByTestId('lesson-badge-kind').textContent).toBe('Odznak');
    expect(screen.getByTestId('lesson-badge').textContent).toBe('Kutil');
    fireEvent.click(screen.getByTestId('lesson-next'));
    expect(nav.current()).toMatchObject({ id: 'explore.lesson', params: { lesson: 'speeds' } });
  });

  it('a first failure earns nothing and says so without the kept-badge line', () => {
    render(<LessonScreen params={{ lesson: 'speeds' }} routeId="explore.lesson" />);
    forward();
    forward();
    pick('30 LEDs/s');
    fireEvent.click(screen.getByTestId('quiz-next'));
    expect(screen.getByText('Almost there')).toBeTruthy();
    expect(screen.getByTestId('lesson-score').textContent).toBe(
      'Quiz: 0 of 1. Get at least half right to earn the badge.',
    );
    expect(screen.queryByTestId('lesson-kept')).toBeNull();
    expect(screen.getByText('Try the quiz again')).toBeTruthy();
    expect(useLearn.getState().record.speeds?.done).toBe(false);
    fireEvent.click(screen.getByTestId('lesson-again'));
    expect(screen.getByTestId('lesson-step').dataset.step).toBe('0');
  });

  it('resumes a started lesson at its furthest step', () => {
    store({ sync: { step: 2, done: false, checked: [] } });
    render(<LessonScreen params={{ lesson: 'sync' }} routeId="explore.lesson" />);
    expect(screen.getByTestId('lesson-step').dataset.step).toBe('2');
  });
});
