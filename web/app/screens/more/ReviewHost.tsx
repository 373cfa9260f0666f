// The review host: follows the transport, counts successful shows, greets the first one and asks
// for a rating after the 1st, 5th and 11th. Other screens report a show they ran themselves
// through `window.__lfShowFinished`.
import { useEffect, useState } from 'react';
import { pushToast } from '../../errors/toasts';
import { tNow } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { prefs } from '../../onboarding/prefs';
import { screenshot } from '../../onboarding/screenshot';
import { useSafety } from '../../safety/safetyStore';
import { estimateShowTime, monotonicNow, useSession } from '../../session/sessionStore';
import { haptics } from '../../ui/haptics';
import { overlays } from '../../ui/overlay';
import { Sheet } from '../../ui/Sheet';
import { feedbackSheet } from './feedbackStore';
import { openStorePage, phoneBuild, requestReview } from './mobile';
import {
  isSuccessful,
  PROMPT_DELAY_MS,
  promptDue,
  reviewState,
  ShowTracker,
  type Ending,
  type FinishedShow,
  type Health,
} from './review';
import './more.css';

declare global {
  interface Window {
    __lfShowFinished?: (playedMs: number, ending: Ending, worst: Health) => void;
  }
}

type Opened = { first: boolean } | null;
let openSheet: (o: Opened) => void = () => undefined;
let delay: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms);

export function setReviewDelayForTests(d: ((fn: () => void, ms: number) => void) | null): void {
  delay = d ?? ((fn, ms) => void setTimeout(fn, ms));
}

/** Marks the app rated; asks for the in-app review, else (phones) opens the store page and thanks. */
export async function rateApp(): Promise<void> {
  reviewState.markRated();
  if (phoneBuild() && (await requestReview())) return;
  if (phoneBuild()) await openStorePage();
  pushToast('success', tNow('review.thanks'));
}

/** Handles one finished show: counts it when successful and asks for a rating when due. */
export function showFinished(show: FinishedShow): void {
  if (!isSuccessful(show)) return;
  const count = reviewState.countSuccess();
  if (count === 1) {
    haptics.trigger('success');
    if (!screenshot.isOn()) pushToast('success', tNow('review.firstToast'));
  }
  if (!promptDue(count)) return;
  delay(async () => {
    const stopped = useSession.getState().transport.state === 'stop';
    if (!stopped || overlays.count() > 0 || !prefs.get().onboarded || screenshot.isOn()) return;
    reviewState.recordPrompt(count);
    if (reviewState.variant() === 'direct' && (await requestReview())) return;
    openSheet({ first: count === 1 });
  }, PROMPT_DELAY_MS);
}

/** Follows the session store's transport and the safety store's health; returns its stop. */
export function trackShows(): () => void {
  const tracker = new ShowTracker();
  let prev = useSession.getState().transport;
  let prevAt = useSession.getState().transportAt;
  const offSession = useSession.subscribe((s) => {
    const t = s.transport;
    if (t === prev) return;
    const level = useSafety.getState().health.level;
    // The position the previous sample had reached by now, then the new sample's own.
    if (prev.state === 'play') tracker.observe(level, estimateShowTime(prev, prevAt, monotonicNow()));
    tracker.observe(level, t.showTimeMs);
    const was = prev.state;
    prev = t;
    prevAt = s.transportAt;
    if (t.state === 'play' && was !== 'play') tracker.play(monotonicNow(), t.startsInMs);
    else if (t.state !== 'play' && was === 'play') tracker.leavePlay(monotonicNow());
    if (t.state === 'stop' && was !== 'stop') {
      const passive = useSafety.getState().ownership?.passive === true;
      const done = tracker.stop(monotonicNow(), t.durationMs || s.session?.durationMs || 0, passive);
      if (done) showFinished(done);
    }
  });
  const offSafety = useSafety.subscribe((s) => tracker.observe(s.health.level, 0));
  return () => {
    offSession();
    offSafety();
  };
}

export function ReviewHost() {
  const t = useT();
  const [opened, setOpened] = useState<Opened>(null);
  useEffect(() => {
    openSheet = setOpened;
    window.__lfShowFinished = (playedMs, ending, worst) => showFinished({ playedMs, ending, worst });
    const off = trackShows();
    return () => {
      off();
      openSheet = () => undefined;
      delete window.__lfShowFinished;
    };
  }, []);
  if (!opened) return null;
  const close = () => setOpened(null);
  const toFeedback = () => {
    close();
    feedbackSheet.open('feedback');
  };
  return (
    <Sheet
      open
      onClose={close}
      kicker={t(opened.first ? 'review.firstKicker' : 'review.kicker')}
      title={t('review.title')}
      testId="review-sheet"
    >
      {opened.first && <div className="review-trail" aria-hidden />}
      <p>{t('review.body')}</p>
      <div className="review-choices">
        <button
          type="button"
          className="btn lg review-choice"
          style={{ ['--choice' as string]: '#37d67a' }}
          onClick={() => {
            close();
            void rateApp();
          }}
        >
          {t('review.great')}
        </button>
        <button
          type="button"
          className="btn lg review-choice"
          style={{ ['--choice' as string]: '#ffc53d' }}
          onClick={toFeedback}
        >
          {t('review.ok')}
        </button>
        <button
          type="button"
          className="btn lg review-choice"
          style={{ ['--choice' as string]: '#ff5263' }}
          onClick={toFeedback}
        >
          {t('review.bad')}
        </button>
        <button
          type="button"
          className="btn ghost md"
          onClick={() => {
            reviewState.defer();
            close();
          }}
        >
          {t('review.notNow')}
        </button>
      </div>
    </Sheet>
  );
}
