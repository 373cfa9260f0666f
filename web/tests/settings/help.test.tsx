// What's new (first start, an update, the check's schedule), feedback (the checks, the payload,
// the queue, the text report) and the review prompt (what counts, when it asks).
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { useToasts } from '../../app/errors/toasts';
import { prefs } from '../../app/onboarding/prefs';
import { screenshot } from '../../app/onboarding/screenshot';
import {
  buildDiagnostics,
  buildPayload,
  emailValid,
  ENDPOINT_KEY,
  messageValid,
  QUEUE_KEY,
  readQueue,
  sendPayload,
  textReport,
  type FeedbackPayload,
} from '../../app/screens/more/feedback';
import { setFeedbackPostForTests } from '../../app/screens/more/feedbackStore';
import { FeedbackHost } from '../../app/screens/more/FeedbackHost';
import MoreScreen from '../../app/screens/more/MoreScreen';
import { isSuccessful, KEYS, ShowTracker, type FinishedShow } from '../../app/screens/more/review';
import { ReviewHost, setReviewDelayForTests, showFinished } from '../../app/screens/more/ReviewHost';
import { WhatsNewHost } from '../../app/screens/more/WhatsNew';
import {
  compareVersions,
  decide,
  LAST_CHECK_KEY,
  releasesNewestFirst,
  scheduleChecks,
  SEEN_KEY,
} from '../../app/screens/more/whatsNew';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';

async function started(version = '3.5.0') {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ version, platform: 'linux', mobile: false }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('plugin:lf-mobile|request_review', () => ({ available: false }));
  fb.answers.set('plugin:lf-mobile|share', () => ({ shared: false }));
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const toasts = () => useToasts.getState().toasts.map((t) => t.text);

beforeEach(() => freshPage('more'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setFeedbackPostForTests(null);
  setReviewDelayForTests(null);
});

describe("What's new", () => {
  it.each([
    ['3.5.0', '3.5', 0],
    ['3.10.0', '3.9.9', 1],
    ['3.4.1', '3.4.10', -1],
    ['4', '3.99.99', 1],
    ['3.5.0.1', '3.5', 1],
  ])('%s against %s is %i', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  it('lists the releases newest first by number, not by text', () => {
    const list = releasesNewestFirst([
      { version: '3.9.0', date: '', items: { cs: [], en: [] } },
      { version: '3.10.0', date: '', items: { cs: [], en: [] } },
      { version: '3.2.0', date: '', items: { cs: [], en: [] } },
    ]);
    expect(list.map((r) => r.version)).toEqual(['3.10.0', '3.9.0', '3.2.0']);
  });

  const none = { supported: false, available: false };
  it('a first start shows nothing and stores the version; a stored older one shows the notes', () => {
    expect(decide('3.5.0', none, 0)).toEqual({ kind: 'none' });
    expect(localStorage.getItem(SEEN_KEY)).toBe('3.5.0');
    expect(decide('3.5.0', none, 0)).toEqual({ kind: 'none' });
    localStorage.setItem(SEEN_KEY, '3.4.1');
    expect(decide('3.5.0', none, 0)).toEqual({ kind: 'notes', version: '3.5.0' });
  });

  it('a store update is offered unless put off within the last day', () => {
    const update = { supported: true, available: true };
    const day = 24 * 3600 * 1000;
    localStorage.setItem('lf.stagehand.whatsNew.skippedAt', String(10 * day));
    expect(decide('3.5.0', update, 10.5 * day).kind).toBe('none');
    expect(decide('3.5.0', update, 11 * day + 1)).toEqual({ kind: 'update', target: 'latest' });
  });

  it('checks at 3 s, then on becoming visible only when 15 minutes passed', () => {
    let now = 1_000_000;
    const timers: { fn: () => void; at: number }[] = [];
    let visible: () => void = () => undefined;
    const check = vi.fn();
    scheduleChecks({
      check,
      now: () => now,
      setTimeout: (fn, ms) => timers.push({ fn, at: now + ms }),
      clearTimeout: () => undefined,
      onVisible: (fn) => {
        visible = fn;
        return () => undefined;
      },
    });
    expect(timers.map((t) => t.at - now)).toEqual([3000]);
    now += 3000;
    timers[0]!.fn();
    expect(check).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(now));
    now += 15 * 60 * 1000 - 1;
    visible();
    expect(check).toHaveBeenCalledTimes(1);
    now += 1;
    visible();
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('the host shows the 3.5.0 notes once after 3.4.1, and nothing on the next start', async () => {
    vi.useFakeTimers();
    await started('3.5.0');
    localStorage.setItem(SEEN_KEY, '3.4.1');
    const first = render(<WhatsNewHost />);
    await act(async () => void vi.advanceTimersByTime(3000));
    await act(async () => void vi.advanceTimersByTime(0));
    expect(screen.getByTestId('wn-notes').textContent).toContain('Version 3.5.0');
    expect(screen.getByTestId('wn-notes').textContent).toContain('Trick library');
    fireEvent.click(screen.getByTestId('wn-ok'));
    expect(localStorage.getItem(SEEN_KEY)).toBe('3.5.0');
    first.unmount();
    render(<WhatsNewHost />);
    await act(async () => void vi.advanceTimersByTime(20000));
    expect(screen.queryByTestId('wn-notes')).toBeNull();
  });
});

describe("What's new waits for a quiet moment", () => {
  it('the notes wait while the show plays and appear within one 5 s check after it stops', async () => {
    vi.useFakeTimers();
    await started('3.5.0');
    localStorage.setItem(SEEN_KEY, '3.4.1');
    act(() => session.applyTransport({ state: 'play', durationMs: 90000 }));
    render(<WhatsNewHost />);
    await act(async () => void vi.advanceTimersByTime(3000));
    await act(async () => void vi.advanceTimersByTime(20000));
    expect(screen.queryByTestId('wn-notes')).toBeNull();
    act(() => session.applyTransport({ state: 'stop' }));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(screen.getByTestId('wn-notes')).toBeTruthy();
  });

  it('screenshot mode never checks', async () => {
    vi.useFakeTimers();
    await started('3.5.0');
    screenshot.set(true, 'en');
    render(<WhatsNewHost />);
    await act(async () => void vi.advanceTimersByTime(10000));
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBeNull();
    expect(localStorage.getItem(SEEN_KEY)).toBeNull();
  });
});

describe('feedback checks', () => {
  it.each([
    ['ab', false],
    ['  ab  ', false],
    ['abc', true],
    ['x'.repeat(1000), true],
    ['x'.repeat(1001), false],
    [` ${'x'.repeat(1000)} `, true],
  ])('message of %j: %s', (m, want) => {
    expect(messageValid(m)).toBe(want);
  });
  it.each([
    ['', true],
    ['a@b.cz', true],
    [' a@b.co ', true],
    ['a@b.c', false],
    ['a b@c.cz', false],
    ['a@b', false],
    ['a@@b.cz', false],
  ])('address %j: %s', (e, want) => {
    expect(emailValid(e)).toBe(want);
  });
});

function payload(message: string, email = ''): FeedbackPayload {
  return buildPayload({
    type: 'bug',
    message,
    email,
    appVersion: '3.5.0',
    platform: 'linux',
    locale: 'en',
    now: new Date('2026-12-16T10:00:00Z'),
    diagnostics: null,
  });
}

describe('feedback delivery', () => {
  it('the payload: keys in order, message trimmed, an empty address as null', () => {
    const p = payload('  it broke  ', '  ');
    expect(JSON.stringify(p)).toBe(
      '{"type":"bug","message":"it broke","email":null,"metadata":{"appVersion":"3.5.0","platform":"linux","timestamp":"2026-12-16T10:00:00.000Z","locale":"en"}}',
    );
  });

  it('three failed sends queue three; the next success sends it and the three in order', async () => {
    const bodies: string[] = [];
    let up = false;
    const post = async (_url: string, body: string) => {
      bodies.push(JSON.parse(body).message);
      return up;
    };
    for (const m of ['one', 'two', 'three']) expect(await sendPayload('http://x', payload(m), post)).toBe('queued');
    expect(readQueue().map((p) => p.message)).toEqual(['one', 'two', 'three']);
    up = true;
    bodies.length = 0;
    expect(await sendPayload('http://x', payload('four'), post)).toBe('sent');
    expect(bodies).toEqual(['four', 'one', 'two', 'three']);
    expect(readQueue()).toEqual([]);
  });

  it('21 queued keep the last 20; a payload that fails again stays queued', async () => {
    const fail = async () => false;
    for (let i = 1; i <= 21; i++) await sendPayload('http://x', payload(`m${i}`), fail);
    const q = readQueue().map((p) => p.message);
    expect(q).toHaveLength(20);
    expect([q[0], q[19]]).toEqual(['m2', 'm21']);
    const post = async (_u: string, body: string) => JSON.parse(body).message !== 'm5';
    await sendPayload('http://x', payload('new'), post);
    expect(readQueue().map((p) => p.message)).toEqual(['m5']);
  });

  it('the text report', () => {
    const d = buildDiagnostics({
      appVersion: '3.5.0',
      platform: 'linux',
      osVersion: '6.1',
      locale: 'en',
      timezone: 'Europe/Prague',
      devices: [
        {
          mac: 'a',
          name: 'Hoop',
          profileId: 'hoop-v2',
          fw: '3.2.0',
          online: true,
          rssi: -61,
          syncErrUs: 420,
          batteryPct: 80,
        },
        {
          mac: 'b',
          name: 'Poi',
          profileId: null,
          fw: null,
          online: false,
          rssi: null,
          syncErrUs: null,
          batteryPct: null,
        },
      ] as never,
      net: { localPort: 5569, portConflict: { port: 5568, fallbackPort: 5569 } } as never,
      logs: [{ level: 'warn', message: 'slow', at: Date.parse('2026-12-16T09:59:00Z') }],
      screens: ['home', 'more', 'feedback'],
      screenshotMode: false,
    });
    const text = textReport(
      payload('It stopped', 'me@x.cz'),
      { type: 'Report a bug', diagnostics: 'Diagnostics' },
      'Linux',
      d,
    );
    expect(text).toBe(
      [
        '[Report a bug] Lumaforge Stagehand 3.5.0 · Linux',
        '',
        'It stopped',
        '',
        'Reply to: me@x.cz',
        '',
        '— Diagnostics —',
        'linux 6.1 · en · Europe/Prague',
        '• Hoop hoop-v2 fw 3.2.0 online rssi -61 sync 420µs bat 80%',
        '• Poi ? fw ? offline rssi - sync -µs bat -%',
        'port conflict, fallback 5569',
        'screens: home › more › feedback',
        '2026-12-16T09:59:00.000Z warn slow',
      ].join('\n'),
    );
  });

  it('the form refuses a short message, then sends to the endpoint and closes', async () => {
    await started();
    localStorage.setItem(ENDPOINT_KEY, 'http://127.0.0.1:9/fb');
    const sent: string[] = [];
    setFeedbackPostForTests(async (url, body) => {
      sent.push(`${url} ${body}`);
      return true;
    });
    render(
      <>
        <MoreScreen params={{}} routeId="more" />
        <FeedbackHost />
      </>,
    );
    fireEvent.click(screen.getByText('Report a bug'));
    fireEvent.change(screen.getByTestId('fb-message'), { target: { value: 'ab' } });
    await act(async () => void fireEvent.click(screen.getByTestId('fb-send')));
    expect(screen.getByTestId('fb-message').getAttribute('aria-invalid')).toBe('true');
    expect(sent).toEqual([]);
    fireEvent.change(screen.getByTestId('fb-message'), { target: { value: 'abc' } });
    await act(async () => void fireEvent.click(screen.getByTestId('fb-send')));
    expect(sent).toHaveLength(1);
    const body = JSON.parse(sent[0]!.slice('http://127.0.0.1:9/fb '.length));
    expect(body.type).toBe('bug');
    // a bug report attaches the diagnostics by default
    expect(body.metadata.diagnostics.screens).toBeDefined();
    expect(toasts()).toEqual(['Sent. Thank you!']);
    expect(screen.queryByTestId('feedback-sheet')).toBeNull();
  });

  it('without an endpoint the report goes to the share command, else to the clipboard; nothing queued', async () => {
    const fb = await started();
    const copied: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (s: string) => void copied.push(s) },
    });
    render(
      <>
        <MoreScreen params={{}} routeId="more" />
        <FeedbackHost />
      </>,
    );
    fireEvent.click(screen.getByText('Suggest an idea'));
    fireEvent.change(screen.getByTestId('fb-message'), { target: { value: 'More colours' } });
    await act(async () => void fireEvent.click(screen.getByTestId('fb-send')));
    expect(fb.argsOf('plugin:lf-mobile|share')).toMatchObject({
      subject: 'Lumaforge Stagehand · Idea',
      email: null,
      title: 'Feedback',
    });
    expect(copied[0]).toContain('[Idea] Lumaforge Stagehand 3.5.0 · Linux\n\nMore colours');
    expect(toasts()).toEqual(['Report copied to the clipboard.']);
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
  });
});

describe('review prompt', () => {
  const show = (o: Partial<FinishedShow> = {}): FinishedShow => ({
    playedMs: 60000,
    ending: 'user',
    worst: 'ok',
    ...o,
  });
  it.each([
    [show({ playedMs: 59999 }), false],
    [show(), true],
    [show({ ending: 'end' }), true],
    [show({ ending: 'other' }), false],
    [show({ worst: 'warn' }), true],
    [show({ worst: 'alarm' }), false],
  ])('%j counts: %s', (s, want) => {
    expect(isSuccessful(s)).toBe(want);
  });

  it('the tracker counts from the planned start, across a pause, and tells how it ended', () => {
    const t = new ShowTracker();
    t.play(0, 3000);
    t.observe('warn', 30000);
    t.leavePlay(33000);
    t.play(50000, 0);
    t.observe('ok', 88500);
    expect(t.stop(80000, 90000, false)).toEqual({ playedMs: 60000, ending: 'end', worst: 'warn' });
    t.play(0, 0);
    t.observe('ok', 70000);
    expect(t.stop(70000, 90000, true)).toEqual({ playedMs: 70000, ending: 'other', worst: 'ok' });
    expect(t.stop(80000, 90000, false)).toBeNull();
  });

  it('asks after the 1st, 5th and 11th counted show only, and never after "Great"', async () => {
    await started();
    prefs.set({ onboarded: true });
    setReviewDelayForTests((fn) => void fn());
    render(<ReviewHost />);
    const asked: number[] = [];
    for (let n = 1; n <= 12; n++) {
      await act(async () => showFinished(show()));
      if (screen.queryByTestId('review-sheet')) {
        asked.push(n);
        fireEvent.click(screen.getByText('Not now'));
      }
    }
    expect(asked).toEqual([1, 5, 11]);
    expect(toasts()).toContain('Your first show is done. Well played!');
    expect(localStorage.getItem(KEYS.deferred)).toBe('3');
  });

  it('after "Great" it never asks again', async () => {
    await started();
    prefs.set({ onboarded: true });
    setReviewDelayForTests((fn) => void fn());
    render(<ReviewHost />);
    await act(async () => showFinished(show()));
    await act(async () => void fireEvent.click(screen.getByText('Great')));
    expect(localStorage.getItem(KEYS.rated)).toBe('true');
    for (let n = 2; n <= 11; n++) await act(async () => showFinished(show()));
    expect(screen.queryByTestId('review-sheet')).toBeNull();
    expect(toasts()).toContain('Thank you for your rating!');
  });

  it('a played show reported by the transport counts once it stopped', async () => {
    await started();
    render(<ReviewHost />);
    let clock = 0;
    const { setSessionClocks } = await import('../../app/session/sessionStore');
    setSessionClocks({ monotonic: () => clock });
    act(() => session.applyTransport({ state: 'play', showTimeMs: 0, durationMs: 120000, startsInMs: 3000 }));
    clock = 62999;
    act(() => session.applyTransport({ state: 'stop' }));
    expect(localStorage.getItem(KEYS.showCount)).toBeNull();
    act(() => session.applyTransport({ state: 'play', showTimeMs: 0, durationMs: 120000, startsInMs: 3000 }));
    clock += 63000;
    act(() => session.applyTransport({ state: 'stop' }));
    expect(localStorage.getItem(KEYS.showCount)).toBe('1');
  });
});
