// The Show log screen and the post-show sheet: figures, badge tiles and their sheet, history by
// month with the entry line, the empty state, clearing, and which runs earn a sheet.
process.env.TZ = 'Europe/Prague';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../app/i18n/current';
import { setSessionClocks, useSession } from '../../app/session/sessionStore';
import { emptyDoc } from '../../app/showlog/model';
import { PostShowHost, worthShowing } from '../../app/showlog/PostShowSheet';
import ShowLogScreen from '../../app/showlog/ShowLogScreen';
import { useShowLog } from '../../app/showlog/showLogStore';
import { entry } from './fixtures';

beforeEach(() => {
  setCurrentLang('en');
  useShowLog.setState({ doc: emptyDoc(), just: null, loaded: false });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setSessionClocks({ monotonic: () => performance.now() });
});

describe('show log screen', () => {
  it('empty: "Nothing here yet" and no clear button', () => {
    render(<ShowLogScreen params={{}} routeId="showlog" />);
    expect(screen.getByTestId('showlog-empty').textContent).toContain('Nothing here yet');
    expect(screen.queryByTestId('showlog-clear')).toBeNull();
  });

  it('lists entries by month with the line, opens a badge sheet, clears keeping badges', () => {
    const may = entry({
      id: 'a',
      number: 2,
      startedAt: new Date('2026-05-20T20:00:00').getTime(),
      worstSyncUs: 4000,
      playedMs: 65_000,
    });
    const apr = entry({
      id: 'b',
      kind: 'jam',
      number: 1,
      props: 0,
      scenes: 3,
      startedAt: new Date('2026-04-02T20:00:00').getTime(),
      playedMs: 30_000,
    });
    useShowLog.setState({ doc: { ...emptyDoc(), entries: [may, apr], badges: { 'first-show': may.startedAt } } });
    render(<ShowLogScreen params={{}} routeId="showlog" />);
    expect(screen.getByText('May 2026')).toBeTruthy();
    expect(screen.getByText('April 2026')).toBeTruthy();
    expect(screen.getByTestId('entry-a').textContent).toContain('Show #2 · 2 props · 1:05 · ±4.0 ms');
    expect(screen.getByTestId('entry-a').textContent).toContain('complete');
    expect(screen.getByTestId('badge-first-show').dataset.earned).toBe('true');
    expect(screen.getByTestId('badge-shows-5').textContent).toContain('1 / 5');
    fireEvent.click(screen.getByTestId('badge-first-show'));
    expect(screen.getByTestId('showlog-badge-sheet').textContent).toContain('Earned 20 May 2026');
    fireEvent.click(screen.getByTestId('showlog-clear'));
    fireEvent.click(screen.getByTestId('confirm-yes'));
    expect(useShowLog.getState().doc.entries).toEqual([]);
    expect(useShowLog.getState().doc.badges['first-show']).toBe(may.startedAt);
  });
});

describe('post-show sheet', () => {
  it.each<[string, Parameters<typeof entry>[0], string[], boolean]>([
    ['a show with props', {}, [], true],
    ['a simulator run without badges', { kind: 'sim' }, [], false],
    ['a simulator run with a badge', { kind: 'sim' }, ['rehearsal-5'], true],
    ['a show without props, not completed', { props: 0, completed: false }, [], false],
    ['a completed show without props', { props: 0, completed: true }, [], true],
  ])('%s: shown %s', (_n, p, badges, want) => {
    expect(worthShowing({ entry: entry(p), badges: badges as never })).toBe(want);
  });

  it('shows the kicker and the new badge after 700 ms', () => {
    vi.useFakeTimers();
    render(<PostShowHost />);
    act(() => useShowLog.setState({ just: { entry: entry({ number: 4, name: 'Fire' }), badges: ['first-show'] } }));
    expect(screen.queryByTestId('postshow-sheet')).toBeNull();
    act(() => void vi.advanceTimersByTime(700));
    expect(screen.getByTestId('postshow-sheet').textContent).toContain('Show #4 · logged');
    expect(screen.getByTestId('postshow-badges').textContent).toContain('New badge!');
    expect(screen.getByTestId('postshow-badges').textContent).toContain('First show');
  });

  // The run is logged once the show's position, counted on from the last report, passes the end;
  // the program's own report of the end may come later on a busy machine.
  it.each<[string, boolean, number, number]>([
    ['the last report 400 ms before the end, 1.2 s old', true, 9_600, 0],
    ['another show just started', false, 0, 1_200],
  ])('playing when the timer fires, %s: shown %s', (_n, want, showTimeMs, transportAt) => {
    vi.useFakeTimers();
    let now = 500;
    setSessionClocks({ monotonic: () => now });
    const t = useSession.getState().transport;
    useSession.setState({
      transport: { ...t, state: 'play', showId: 'show', epoch: 1, showTimeMs, durationMs: 10_000 },
      transportAt,
    });
    render(<PostShowHost />);
    act(() => useShowLog.setState({ just: { entry: entry({ number: 4 }), badges: [] } }));
    now = 1_200;
    act(() => void vi.advanceTimersByTime(700));
    expect(screen.queryByTestId('postshow-sheet') !== null).toBe(want);
    expect(useShowLog.getState().just !== null).toBe(want);
  });
});
