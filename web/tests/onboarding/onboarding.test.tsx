// The preferences record and its document attributes, the carry-over from the earlier record,
// whether the introduction opens, screenshot mode from the query and from links, the
// introduction's steps, and the import it leaves for the Shows screen.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { applyScreenshotLink, screenshotAtStart } from '../../app/boot/boot';
import { useToasts } from '../../app/errors/toasts';
import { nav, useNav } from '../../app/nav/navStore';
import { intro, introAtStart, INTRO_KEY, useIntro } from '../../app/onboarding/intro';
import { exploreStore } from '../../app/onboarding/explore';
import { IntroDialog } from '../../app/onboarding/IntroDialog';
import { applyPrefs, DEFAULT_PREFS, loadPrefs, prefs, PREFS_KEY } from '../../app/onboarding/prefs';
import { screenshot, SCREENSHOT_KEY } from '../../app/onboarding/screenshot';
import { introSteps, permissionSheetDue } from '../../app/onboarding/steps';
import ShowsScreen from '../../app/screens/shows/ShowsScreen';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';

beforeEach(() => {
  freshPage();
  useIntro.setState({ introOpen: false, importRequest: null, pendingLink: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
// The introduction's demo preview loads the demo show's module on its own; the file waits for it,
// so that no module is still loading once the test environment is torn down (a loaded machine).
afterAll(async () => {
  await import('../../app/screens/home/demoShow');
});

describe('preferences record', () => {
  it.each([
    ['a record without heroDismissed', JSON.stringify({ stage: true }), { ...DEFAULT_PREFS, stage: true }],
    ['an unreadable record', '{not json', DEFAULT_PREFS],
    ['a list', '[1,2]', DEFAULT_PREFS],
    [
      'values of the wrong type',
      JSON.stringify({ haptics: 'no', role: 3, path: 'waiting' }),
      { ...DEFAULT_PREFS, path: 'waiting' },
    ],
  ])('%s', (_name, stored, want) => {
    localStorage.setItem(PREFS_KEY, stored);
    expect(loadPrefs()).toEqual(want);
  });

  it('carries the earlier record and language flag over once', () => {
    localStorage.setItem('lf.stagehand.prefs', JSON.stringify({ stageMode: true, reduceMotion: true, haptics: false }));
    localStorage.setItem('lf.stagehand.langChosen', '1');
    const want = { ...DEFAULT_PREFS, stage: true, reducedMotion: true, haptics: false, langChosen: true };
    expect(loadPrefs()).toEqual(want);
    expect(JSON.parse(localStorage.getItem(PREFS_KEY) as string)).toEqual(want);
    expect(localStorage.getItem('lf.stagehand.prefs')).toBeNull();
    expect(localStorage.getItem('lf.stagehand.langChosen')).toBeNull();
  });

  it.each([
    [{ stage: false, reducedMotion: false, reducedTransparency: false }, 'false', null, null],
    [{ stage: true, reducedMotion: true, reducedTransparency: true }, 'true', 'true', 'true'],
  ])('%j writes data-stage always and the reduced ones only when on', (p, stage, motion, transparency) => {
    const root = document.createElement('html');
    root.setAttribute('data-reduced-motion', 'true');
    applyPrefs({ ...DEFAULT_PREFS, ...p }, root);
    expect(root.getAttribute('data-stage')).toBe(stage);
    expect(root.getAttribute('data-reduced-motion')).toBe(motion);
    expect(root.getAttribute('data-reduced-transparency')).toBe(transparency);
  });

  it('set merges, stores and applies', () => {
    prefs.set({ stage: true });
    prefs.set({ heroDismissed: true });
    expect(JSON.parse(localStorage.getItem(PREFS_KEY) as string)).toEqual({
      ...DEFAULT_PREFS,
      stage: true,
      heroDismissed: true,
    });
    expect(document.documentElement.getAttribute('data-stage')).toBe('true');
  });
});

describe('introduction at start', () => {
  const onboarded = () => {
    prefs.set({ onboarded: true });
    localStorage.setItem(INTRO_KEY, '1');
  };
  it.each([
    ['', false, true],
    ['', true, false],
    ['?intro=1', true, true],
    ['?intro=0', false, false],
  ])('query %j on an onboarded page %s opens: %s', (q, done, want) => {
    if (done) onboarded();
    expect(introAtStart(q)).toBe(want);
  });
  it('never in screenshot mode, not even when forced', () => {
    screenshot.set(true, 'en');
    expect(introAtStart('?intro=1')).toBe(false);
  });
  it('closing stores the flag and onboarded', () => {
    intro.openIntro();
    intro.closeIntro();
    expect(localStorage.getItem(INTRO_KEY)).toBe('1');
    expect(prefs.get().onboarded).toBe(true);
    expect(useIntro.getState().introOpen).toBe(false);
  });
});

describe('screenshot mode', () => {
  it.each([
    ['?screenshot=1&lang=EN-GB', { on: true, lang: 'en' }, { on: true, lang: 'en' }],
    ['?screenshot=1&lang=cs', { on: true, lang: 'cs' }, { on: true, lang: 'cs' }],
    ['?screenshot=1&lang=de', { on: true }, { on: true }],
    ['?screenshot=1', { on: true }, { on: true }],
  ])('%s', (q, state, record) => {
    screenshot.init(q);
    expect({ on: screenshot.isOn(), ...(screenshot.lang() ? { lang: screenshot.lang() } : {}) }).toEqual(state);
    expect(JSON.parse(localStorage.getItem(SCREENSHOT_KEY) as string)).toEqual(record);
    expect(document.documentElement.getAttribute('data-screenshot')).toBe('true');
  });

  it('screenshot=0 removes the stored record; a stored one is read without a query', () => {
    localStorage.setItem(SCREENSHOT_KEY, JSON.stringify({ on: true, lang: 'cs' }));
    screenshot.init('');
    expect([screenshot.isOn(), screenshot.lang()]).toEqual([true, 'cs']);
    screenshot.init('?screenshot=0');
    expect(screenshot.isOn()).toBe(false);
    expect(localStorage.getItem(SCREENSHOT_KEY)).toBeNull();
    expect(document.documentElement.hasAttribute('data-screenshot')).toBe(false);
  });

  async function native(state: 'stop' | 'play') {
    const fb = new FakeBridge();
    fb.answers.set('settings_get', () => ({ language: 'cs' }));
    fb.answers.set('settings_set', (a) => a.settings);
    fb.answers.set('transport_get', () => ({ state }));
    await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
    return fb;
  }
  it('a screenshot link while the real show plays is refused with a warning', async () => {
    const fb = await native('play');
    applyScreenshotLink({ lang: 'en', mode: 'enable', action: null });
    expect(screenshot.isOn()).toBe(false);
    expect(fb.calls.some((c) => c.cmd === 'settings_set')).toBe(false);
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['warning']);
  });
  it('a screenshot link while stopped switches on with its language', async () => {
    const fb = await native('stop');
    await act(async () => applyScreenshotLink({ lang: 'en', mode: 'enable', action: null }));
    expect([screenshot.isOn(), screenshot.lang(), prefs.get().langChosen]).toEqual([true, 'en', true]);
    expect((fb.argsOf('settings_set') as { settings: { language: string } }).settings.language).toBe('en');
    applyScreenshotLink({ lang: null, mode: 'disable', action: null });
    expect(screenshot.isOn()).toBe(false);
  });
});

describe('screenshot mode at start', () => {
  const shell = (state: 'stop' | 'play' | null) => {
    const fb = new FakeBridge();
    fb.answers.set('transport_get', () => {
      if (state === null) throw new Error('gone');
      return { state };
    });
    return { __TAURI_INTERNALS__: fb } as unknown as Window;
  };
  it.each([
    ['off, inside the shell', false, shell('stop'), false, false],
    ['on, in a plain browser', true, {} as Window, true, true],
    ['on, inside the shell, stopped', true, shell('stop'), true, true],
    ['on, inside the shell, transport unreadable', true, shell(null), true, true],
    ['on, inside the shell, the real show plays', true, shell('play'), false, false],
  ] as const)('%s → demo %s', async (_, on, w, demo, stillOn) => {
    if (on) screenshot.set(true, 'en');
    expect(await screenshotAtStart(w)).toBe(demo);
    expect(screenshot.isOn()).toBe(stillOn);
    // The stored record outlives a start that left it off.
    expect(localStorage.getItem(SCREENSHOT_KEY) !== null).toBe(on);
  });
});

describe('introduction steps', () => {
  const missing = { localNetwork: 'prompt', bluetooth: 'granted' };
  it.each([
    [true, 'haveProps', missing, true],
    [true, 'exploring', missing, false],
    [true, 'waiting', missing, false],
    [true, 'haveProps', { localNetwork: 'granted', bluetooth: 'not-required' }, false],
    [false, 'haveProps', missing, false],
    [false, 'haveProps', null, false],
  ] as const)('phone %s, path %s, %j → permission step %s', (phone, path, permStates, want) => {
    expect(introSteps({ phone, path, permStates }).includes('permissions')).toBe(want);
  });

  it.each([
    [{}, true],
    [{ phone: false }, false],
    [{ introOpen: true }, false],
    [{ asked: true }, false],
    [{ path: 'exploring' }, false],
    [{ path: 'exploring', propsTab: true }, true],
    [{ states: { localNetwork: 'granted' } }, false],
  ] as const)('permission sheet %j → %s', (over, want) => {
    const base = {
      phone: true,
      states: { localNetwork: 'prompt' } as Record<string, string>,
      introOpen: false,
      path: 'haveProps' as const,
      propsTab: false,
      asked: false,
    };
    expect(permissionSheetDue({ ...base, ...over } as typeof base)).toBe(want);
  });

  it('"I already have a show" leaves "scan" for the Shows screen, taken once', async () => {
    intro.openIntro();
    render(<IntroDialog />);
    fireEvent.click(screen.getByTestId('ob-have-show'));
    expect(useIntro.getState().introOpen).toBe(false);
    expect(useNav.getState().slot).toBe('shows');
    expect(prefs.get().onboarded).toBe(true);
    expect(intro.takeImportRequest()).toBe('scan');
    expect(intro.takeImportRequest()).toBeNull();
  });

  it('walks welcome, role and path to the payoff on the desktop and finishes at pairing', async () => {
    vi.useFakeTimers();
    intro.openIntro();
    render(<IntroDialog />);
    const step = () => screen.getByTestId('intro').getAttribute('data-step');
    fireEvent.click(screen.getByTestId('ob-start'));
    expect(step()).toBe('role');
    fireEvent.click(screen.getByTestId('ob-technician'));
    act(() => void vi.advanceTimersByTime(229));
    expect(step()).toBe('role');
    act(() => void vi.advanceTimersByTime(1));
    expect(step()).toBe('path');
    fireEvent.click(screen.getByTestId('ob-haveProps'));
    act(() => void vi.advanceTimersByTime(230));
    expect(step()).toBe('payoff');
    fireEvent.click(screen.getByTestId('ob-back'));
    expect(step()).toBe('path');
    fireEvent.click(screen.getByTestId('ob-haveProps'));
    act(() => void vi.advanceTimersByTime(230));
    fireEvent.click(screen.getByTestId('ob-primary'));
    expect(prefs.get()).toMatchObject({ role: 'technician', path: 'haveProps', onboarded: true });
    expect(useNav.getState().slot).toBe('props');
    expect(useNav.getState().stacks.props.map((e) => e.id)).toEqual(['devices', 'pair']);
  });

  it('Skip keeps the answers so far and goes home', () => {
    vi.useFakeTimers();
    nav.reset('more');
    intro.openIntro();
    render(<IntroDialog />);
    fireEvent.click(screen.getByTestId('ob-start'));
    fireEvent.click(screen.getByTestId('ob-curious'));
    fireEvent.click(screen.getByTestId('ob-skip'));
    expect(prefs.get()).toMatchObject({ role: 'curious', path: null, onboarded: true });
    expect(useNav.getState().slot).toBe('home');
  });
});

describe('keyboard in the introduction', () => {
  it('Tab wraps inside the dialog and Escape steps back, then skips', () => {
    intro.openIntro();
    render(
      <>
        <button type="button">behind</button>
        <IntroDialog />
      </>,
    );
    const dialog = screen.getByTestId('intro');
    const inside = [...dialog.querySelectorAll('button')];
    inside.at(-1)!.focus();
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(inside[0]);
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(inside.at(-1));
    fireEvent.click(screen.getByTestId('ob-start'));
    expect(dialog.getAttribute('data-step')).toBe('role');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(dialog.getAttribute('data-step')).toBe('welcome');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(useIntro.getState().introOpen).toBe(false);
    expect(prefs.get().onboarded).toBe(true);
  });
});

describe('explore store', () => {
  it('reads the default when absent or unreadable, and what was written', () => {
    expect(exploreStore.read('tour', { step: 0 })).toEqual({ step: 0 });
    localStorage.setItem('lf.stagehand.explore.tour', '{broken');
    expect(exploreStore.read('tour', { step: 0 })).toEqual({ step: 0 });
    exploreStore.write('tour', { step: 3 });
    expect(exploreStore.read('tour', { step: 0 })).toEqual({ step: 3 });
  });
});

describe('the Shows screen takes the pending import', () => {
  async function desktop() {
    const fb = new FakeBridge();
    fb.answers.set('settings_get', () => ({ language: 'en' }));
    fb.answers.set('transport_get', () => ({ state: 'stop' }));
    fb.answers.set('library_list', () => []);
    fb.answers.set('plugin:dialog|open', () => null);
    fb.answers.set('library_import_url', () => ({ id: 'e9', name: 'Linked' }));
    await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
    return fb;
  }
  const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd);

  it('"scan" on the desktop opens the show-file dialog once', async () => {
    const fb = await desktop();
    intro.requestImport('scan');
    const { unmount } = render(<ShowsScreen params={{}} routeId="shows" />);
    await act(async () => undefined);
    expect(sent(fb, 'plugin:dialog|open')).toHaveLength(1);
    unmount();
    render(<ShowsScreen params={{}} routeId="shows" />);
    await act(async () => undefined);
    expect(sent(fb, 'plugin:dialog|open')).toHaveLength(1);
  });

  it('"link" opens the link sheet with the handed-over link, importing nothing yet', async () => {
    const fb = await desktop();
    intro.requestLink('https://shows.example/fire.lfshow');
    render(<ShowsScreen params={{}} routeId="shows" />);
    await act(async () => undefined);
    expect((screen.getByTestId('link-input') as HTMLInputElement).value).toBe('https://shows.example/fire.lfshow');
    expect(sent(fb, 'library_import_url')).toHaveLength(0);
    expect(useIntro.getState()).toMatchObject({ importRequest: null, pendingLink: null });
  });
});
