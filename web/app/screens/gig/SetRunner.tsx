// The set runner, shown instead of the list while a set runs: the phase, the current and the next
// item, GO / NEXT / Previous, the items to jump to and "End set". The back end runs the set; this
// view sends commands and draws the run it mirrors, refreshed every 100 ms while something counts.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, Music, Waves, X } from 'lucide-react';
import type { SetListRun } from '../../binding/api.gen';
import {
  countdownSeconds,
  gig,
  goLabelKey,
  nextNeedsConfirm,
  PHASE_TONE,
  runBusy,
  runCountdownMs,
  useGig,
} from '../../gig/gigStore';
import { fmtNumber, fmtShowTimeShort } from '../../i18n/i18n';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { countdownRemaining, currentShowTime, session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Confirm } from '../../ui/Confirm';
import { Card } from '../../ui/small';
import { SlideToStop, transportCommand } from '../play/Transport';
import { Chip } from '../props/parts';
import { signedMs } from './SetEditor';
import { useTicker } from './ticker';

export const RUN_REFRESH_MS = 100;

/** Ends jam mode; the back end then moves the set on. */
async function endJam(): Promise<void> {
  await session.run((b) => b.invoke('jam_end', {}));
}

export function SetRunner({ run }: { run: SetListRun }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const runAt = useGig((s) => s.runAt);
  const transport = useSession((s) => s.transport);
  const transportAt = useSession((s) => s.transportAt);
  const cueMs = useSession((s) => s.cueMs);
  const playing = run.phase === 'playing' && (transport.state === 'play' || transport.state === 'pause');
  const counting = run.phase === 'countdown' && run.countdownMs !== null;
  const now = useTicker(RUN_REFRESH_MS, counting || playing);
  const [asking, setAsking] = useState<number | null>(null);
  const [ending, setEnding] = useState(false);

  // The jam screen comes up once each time the run enters its jam phase.
  const lastPhase = useRef(run.phase);
  useEffect(() => {
    if (run.phase === 'jamming' && lastPhase.current !== 'jamming') nav.push('jam');
    lastPhase.current = run.phase;
  }, [run.phase]);

  const cur = run.items[run.index];
  const next = run.items[run.index + 1];
  const busy = runBusy(run.phase);
  const countdown = runCountdownMs(run, runAt, now);
  const seconds = countdownSeconds(countdown);
  const isJam = cur?.kind === 'jam';

  const goTo = (index: number) => {
    if (nextNeedsConfirm(run.phase)) setAsking(index);
    else void send(index);
  };
  const send = (index: number) => (index === run.index + 1 ? gig.next() : gig.jump(index));

  const position = currentShowTime({ transport, transportAt, cueMs }, now);
  const leadIn = countdownRemaining(transport, transportAt, now);
  const total = (cur && cur.durationMs > 0 ? cur.durationMs : transport.durationMs) || 1;

  return (
    <div className="gig-runner" data-testid="set-runner">
      <header className="gig-run-head">
        <div className="gig-grow">
          <h2 className="t-h3">{run.name}</h2>
          {run.notes && <p className="muted gig-notes">{run.notes}</p>}
        </div>
        <span className="mono" data-testid="run-position">
          {run.index + 1} / {run.count}
        </span>
        <Chip tone={PHASE_TONE[run.phase] === 'accent' ? 'info' : PHASE_TONE[run.phase]} testId="run-phase">
          {t(`run.phase.${run.phase}`, { s: seconds })}
        </Chip>
      </header>

      {cur && (
        <Card className="gig-now">
          <div data-testid="run-current">
            <div className="t-caption">
              {t('run.now')}
              {isJam && <span className="pill lumen gig-ml">{t('run.jam')}</span>}
            </div>
            <div className="t-title">{cur.name}</div>
            {cur.notes && <div className="gig-accent">{cur.notes}</div>}
            <div className="gig-meta t-caption muted">
              {!isJam && <span className="mono">{fmtShowTimeShort(cur.durationMs)}</span>}
              {cur.brightness !== null && (
                <span>
                  {t('run.brightness')} {Math.round(cur.brightness * 100)} %
                </span>
              )}
              {cur.latencyAdjustMs !== 0 && (
                <span>
                  {t('run.ledDelay')} {signedMs(cur.latencyAdjustMs)}
                </span>
              )}
            </div>
            {playing && (
              <div className="gig-progress">
                <progress max={total} value={Math.min(total, position)} aria-label={cur.name} />
                <div className="gig-row mono t-caption">
                  <span data-testid="run-time">
                    {leadIn > 0 ? `-${fmtNumber(leadIn / 1000, lang, 1)}` : fmtShowTimeShort(position)}
                  </span>
                  <span>-{fmtShowTimeShort(Math.max(0, total - position))}</span>
                </div>
              </div>
            )}
            {!playing && run.prepare && (
              <div className="t-caption muted">
                {t('pf.counts', { up: run.prepare.uploaded, skip: run.prepare.skipped, fail: run.prepare.failed })}
              </div>
            )}
            {run.message && (
              <div className="gig-warn t-caption" data-testid="run-message">
                <AlertTriangle size={14} aria-hidden="true" /> {run.message}
              </div>
            )}
          </div>
        </Card>
      )}

      {counting && (
        <div className="gig-countdown" data-testid="run-countdown">
          <span>{t('run.nextIn')}</span> <span className="t-display mono">{seconds}</span>
        </div>
      )}

      <div className="gig-main-control">
        {run.phase === 'jamming' ? (
          <>
            <Button size="lg" block variant="primary" onClick={() => nav.push('jam')}>
              {t('run.openJam')}
            </Button>
            <Button size="lg" block onClick={() => void endJam()}>
              {t('run.endJam')}
            </Button>
          </>
        ) : run.phase === 'playing' ? (
          <SlideToStop onStop={() => void transportCommand((b) => b.stop())} />
        ) : (
          <Button
            size="xl"
            block
            variant="play"
            busy={busy}
            disabled={run.phase === 'finished' || run.phase === 'error'}
            onClick={() => void gig.go()}
            data-testid="run-go"
          >
            {t(goLabelKey(run))}
          </Button>
        )}
      </div>

      <div className="gig-actions gig-run-row">
        <Button disabled={run.index === 0 || busy} onClick={() => void gig.prev()} data-testid="run-prev">
          {t('run.prev')}
        </Button>
        <Button variant="primary" disabled={!next || busy} onClick={() => goTo(run.index + 1)} data-testid="run-next">
          {t('run.next')}
        </Button>
        <Button variant="ghost" onClick={() => nav.tab('play')}>
          {t('run.openPlay')}
        </Button>
      </div>

      {next && cur && (
        <Card className="gig-next">
          <div data-testid="run-next-card">
            <div className="t-caption">{t('run.nextCard')}</div>
            <div>{next.name}</div>
            {next.notes && <div className="muted t-caption">{next.notes}</div>}
            <div className="t-caption">
              {cur.after === 'auto' ? t('run.autoAfter', { s: Math.round(cur.gapMs / 1000) }) : t('run.waitGo')}
            </div>
          </div>
        </Card>
      )}

      <h3 className="t-caption muted">{t('run.items')}</h3>
      <ol className="gig-run-items">
        {run.items.map((it, i) => {
          const current = i === run.index;
          const mark =
            it.status === 'done' ? (
              <Check size={14} aria-label={t('run.done')} />
            ) : it.missing ? (
              <X size={14} className="gig-danger" aria-label={t('run.missing')} />
            ) : it.kind === 'jam' ? (
              <Waves size={14} aria-label={t('run.jam')} />
            ) : (
              <Music size={14} aria-hidden="true" />
            );
          return (
            <li key={it.id}>
              <button
                type="button"
                className={`row-item gig-run-item${current ? ' current' : ''}`}
                aria-current={current ? 'step' : undefined}
                disabled={busy || current}
                onClick={() => goTo(i)}
                data-testid="run-item"
              >
                <span className="mono">{i + 1}</span>
                {mark}
                <span className="gig-grow">
                  {it.name}
                  {it.notes && <span className="muted t-caption"> — {it.notes}</span>}
                </span>
                <span className="mono t-caption">
                  {current && it.kind === 'jam' && run.jamming
                    ? t('run.jamming')
                    : it.kind === 'jam'
                      ? t('run.jam')
                      : fmtShowTimeShort(it.durationMs)}
                </span>
              </button>
            </li>
          );
        })}
      </ol>

      <Button block variant="ghost" onClick={() => setEnding(true)} data-testid="run-end">
        {t('run.end')}
      </Button>

      <Confirm
        open={asking !== null}
        title={t('run.nextAsk', { name: asking !== null ? (run.items[asking]?.name ?? '') : '' })}
        confirmText={t('run.next')}
        danger
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          const target = asking;
          setAsking(null);
          if (target !== null) void send(target);
        }}
        testId="run-next-ask"
      />
      <Confirm
        open={ending}
        title={t('run.endAsk')}
        confirmText={t('run.end')}
        onCancel={() => setEnding(false)}
        onConfirm={() => {
          setEnding(false);
          void gig.endSet();
        }}
        testId="run-end-ask"
      />
    </div>
  );
}
