// The gig screen rendered on the stores with a recording back end: the tab dots, the set list
// with a missing show, the editor that saves out-of-range stored values back unchanged, and the
// runner's countdown, its NEXT confirmation by phase and the jam screen pushed once.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SetList, SetListRun } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests } from '../../app/errors/toasts';
import { gig, useGig } from '../../app/gig/gigStore';
import { setCurrentLang } from '../../app/i18n/current';
import { currentEntry, nav } from '../../app/nav/navStore';
import GigScreen from '../../app/screens/gig/GigScreen';
import { session, setSessionClocks } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { HOST_VIEW, item, run, SET } from './fixtures';

let clock = 0;

async function started(o: { sets?: SetList[]; run?: SetListRun | null } = {}) {
  const fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('library_list', () => [
    { id: 'e1', name: 'Fire', durationMs: 60000 },
    { id: 'e2', name: 'Water', durationMs: 30000 },
  ]);
  fb.answers.set('setlists_get', () => ({ sets: o.sets ?? [SET], run: o.run ?? null, resume: null }));
  fb.answers.set('remote_host_get', () => HOST_VIEW);
  fb.answers.set('remote_get', () => ({ status: 'idle' as const }));
  fb.answers.set('setlist_next', () => run({ index: 1 }));
  fb.answers.set('setlist_go', () => ({ state: 'play' as const }));
  const backend = createNativeBackend(fromTauri(fb), 'desktop');
  await session.init(backend);
  await gig.init(backend);
  return fb;
}
const sent = (fb: FakeBridge, cmd: string) => fb.calls.filter((c) => c.cmd === cmd);

async function shown() {
  render(<GigScreen params={{}} routeId="gig" />);
  await act(async () => undefined);
}

beforeEach(() => {
  session.resetForTests();
  gig.resetForTests();
  clearToastsForTests();
  nav.reset('shows', 'gig');
  setCurrentLang('en');
  clock = 1000;
  setSessionClocks({ monotonic: () => clock });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  gig.resetForTests();
});

describe('set-list tab', () => {
  it('lists a set with its total and a missing show; the dot marks a running set', async () => {
    const broken = { ...SET, items: [...SET.items, item('gone', { id: 'c' })] };
    await started({ sets: [broken] });
    await shown();
    const card = screen.getByTestId('set-card');
    // 60 s + 3 s auto gap + 30 s; the missing show counts 0.
    expect(card.textContent).toContain('Shows: 3 · total 1:33');
    expect(screen.getByTestId('set-missing').textContent).toContain('1 missing');
    expect(card.textContent).toContain('show missing from the library');
    expect(screen.queryByTestId('gig-dot-setlist')).toBeNull();
    act(() => useGig.setState({ run: run() }));
    expect(screen.getByTestId('gig-dot-setlist')).toBeTruthy();
    expect(screen.getByTestId('set-runner')).toBeTruthy();
  });

  it('the editor keeps stored values outside its ranges and saves them back unchanged', async () => {
    const odd = {
      ...SET,
      items: [
        item('e1', { id: 'x', brightness: 0.02, latencyAdjustMs: 700, after: 'auto', gapMs: 150000 }),
        item('e2', { id: 'y', latencyAdjustMs: -900 }),
      ],
    };
    const fb = await started({ sets: [odd] });
    fb.answers.set('setlist_save', ({ set }) => set);
    await shown();
    fireEvent.click(screen.getByText('Edit set list'));
    const editor = screen.getByTestId('set-editor');
    expect(within(editor).getAllByTestId('item-brightness')[0]?.textContent).toBe('2 %');
    expect(editor.textContent).toContain('+700 ms');
    expect(editor.textContent).toContain('150 s');
    await act(async () => fireEvent.click(screen.getByTestId('set-save')));
    const saved = (fb.argsOf('setlist_save') as { set: SetList }).set;
    expect(saved.items.map((i) => [i.brightness, i.latencyAdjustMs, i.gapMs])).toEqual([
      [0.02, 700, 150000],
      [null, -900, 5000],
    ]);
  });

  it('moving the LED delay control steps into the range', async () => {
    const fb = await started({ sets: [{ ...SET, items: [item('e1', { id: 'x', latencyAdjustMs: 700 })] }] });
    fb.answers.set('setlist_save', ({ set }) => set);
    await shown();
    fireEvent.click(screen.getByText('Edit set list'));
    fireEvent.click(screen.getByLabelText('LED delay −'));
    await act(async () => fireEvent.click(screen.getByTestId('set-save')));
    expect((fb.argsOf('setlist_save') as { set: SetList }).set.items[0]?.latencyAdjustMs).toBe(500);
  });

  it('a new set list picks shows and cannot be saved without a name', async () => {
    const fb = await started({ sets: [] });
    fb.answers.set('setlist_save', ({ set }) => ({ ...set, id: 'n1' }));
    await shown();
    expect(screen.getByText('No set lists yet')).toBeTruthy();
    fireEvent.click(screen.getByTestId('set-new'));
    fireEvent.click(screen.getByTestId('set-add-show'));
    fireEvent.click(within(screen.getByTestId('pick-show')).getByText('Water'));
    expect((screen.getByTestId('set-save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('set-name'), { target: { value: '  Friday  ' } });
    await act(async () => fireEvent.click(screen.getByTestId('set-save')));
    const saved = (fb.argsOf('setlist_save') as { set: SetList }).set;
    expect(saved.name).toBe('Friday');
    expect(saved.items[0]).toMatchObject({
      showId: 'e2',
      kind: 'show',
      brightness: null,
      latencyAdjustMs: 0,
      after: 'go',
      gapMs: 5000,
    });
    expect(saved.items[0]?.id).toMatch(/^new[0-9a-z]+$/);
    expect(useGig.getState().sets.map((s) => s.id)).toEqual(['n1']);
  });
});

describe('set runner', () => {
  it('a 5 s countdown reads "Start now" and "Starts in 5 s", then 4 after 1 000 ms', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await started({ run: run({ phase: 'countdown', countdownMs: 5000 }) });
    await shown();
    expect(screen.getByTestId('run-go').textContent).toBe('Start now');
    expect(screen.getByTestId('run-phase').textContent).toBe('Starts in 5 s');
    clock += 999;
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('run-phase').textContent).toBe('Starts in 5 s');
    clock += 1;
    act(() => vi.advanceTimersByTime(100));
    expect(screen.getByTestId('run-phase').textContent).toBe('Starts in 4 s');
    expect(screen.getByTestId('run-countdown').textContent).toContain('4');
  });

  it.each<[SetListRun['phase'], boolean]>([
    ['ready', false],
    ['playing', true],
  ])('NEXT in phase %s asks first: %s', async (phase, asks) => {
    const fb = await started({ run: run({ phase }) });
    await shown();
    await act(async () => fireEvent.click(screen.getByTestId('run-next')));
    expect(screen.queryByText('Stop the running show and prepare “Water”?') !== null).toBe(asks);
    if (asks) {
      expect(sent(fb, 'setlist_next')).toHaveLength(0);
      await act(async () => fireEvent.click(screen.getByTestId('confirm-yes')));
    }
    expect(sent(fb, 'setlist_next')).toHaveLength(1);
    expect(useGig.getState().run?.index).toBe(1);
  });

  it('GO sends setlist_go; "End set" asks and clears the runner', async () => {
    const fb = await started({ run: run() });
    fb.answers.set('setlist_end', () => null);
    await shown();
    await act(async () => fireEvent.click(screen.getByTestId('run-go')));
    expect(sent(fb, 'setlist_go')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('run-end'));
    expect(screen.getByText('End the set list? The open show stays open.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('confirm-yes')));
    expect(sent(fb, 'setlist_end')).toHaveLength(1);
    expect(screen.queryByTestId('set-runner')).toBeNull();
  });

  it('the jam screen is pushed once when the run starts jamming', async () => {
    await started({ run: run() });
    await shown();
    const push = vi.spyOn(nav, 'push');
    const jam = run({ phase: 'jamming', jamming: true });
    act(() => useGig.setState({ run: jam }));
    act(() => useGig.setState({ run: { ...jam, message: 'still jamming' } }));
    expect(push.mock.calls.filter(([id]) => id === 'jam')).toHaveLength(1);
    expect(screen.getByText('End jam, next in set')).toBeTruthy();
    void currentEntry;
  });
});
