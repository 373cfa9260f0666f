// The transport card: the position, the timeline with its sections, bar lines and loop, the
// buttons by state (PLAY held, the gate, RESUME, Pause, slide to STOP) and the loop chips.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ShowSummary } from '../../binding/api.gen';
import type { Backend } from '../../binding/backend';
import { fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { currentShowTime, monotonicNow, session, useSession, type Transport } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Confirm } from '../../ui/Confirm';
import { HoldToConfirm } from '../../ui/HoldToConfirm';
import { HoldController } from '../../ui/hold';
import { Card, Pill } from '../../ui/small';
import type { FleetReadiness, Gate } from './readiness';
import { barLines, markerSections, type Section } from './timeline';

export const PLAY_HOLD_MS = 1400;
export const SLIDE_STOP_AT = 0.85;
export const SLIDE_KEY_HOLD_MS = 1000;
const THUMB_PX = 56;

/** Sends a transport command and applies its answer; a failure is a toast and changes nothing. */
export async function transportCommand(fn: (b: Backend) => Promise<Transport>): Promise<void> {
  const t = await session.run(fn);
  if (t) session.applyTransport(t);
}

export const playFromCue = () => transportCommand((b) => b.play(useSession.getState().cueMs));
const stopShow = () => {
  session.setCue(0);
  return transportCommand((b) => b.stop());
};

/** The show position, refreshed on animation frames (at most every 33 ms) while playing. */
export function useShowTime(): number {
  const transport = useSession((s) => s.transport);
  const at = useSession((s) => s.transportAt);
  const cue = useSession((s) => s.cueMs);
  const [now, setNow] = useState(() => monotonicNow());
  useEffect(() => {
    setNow(monotonicNow());
    if (transport.state !== 'play') return;
    let raf = 0;
    let last = 0;
    const tick = (ts: number) => {
      if (ts - last >= 33) {
        last = ts;
        setNow(monotonicNow());
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [transport, at]);
  return currentShowTime({ transport, transportAt: at, cueMs: cue }, now);
}

const range = (a: number, b: number) => `${fmtShowTimeShort(a)}–${fmtShowTimeShort(b)}`;

function Timeline({
  durationMs,
  sections,
  show,
  position,
  onSeek,
  disabled,
}: {
  durationMs: number;
  sections: Section[];
  show: ShowSummary;
  position: number;
  onSeek: (ms: number, final: boolean) => void;
  disabled: boolean;
}) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const lines = useMemo(() => barLines(show.meta, durationMs), [show.meta, durationMs]);
  const transport = useSession((s) => s.transport);
  const pct = (ms: number) => `${durationMs > 0 ? (100 * ms) / durationMs : 0}%`;
  const at = (clientX: number) => {
    const r = ref.current?.getBoundingClientRect();
    if (!r || r.width === 0) return 0;
    return Math.round(Math.min(1, Math.max(0, (clientX - r.left) / r.width)) * durationMs);
  };
  const { loopStartMs: la, loopEndMs: lb } = transport;
  const loop = la !== null && lb !== null && lb > la ? { a: la, b: lb } : null;
  return (
    <div
      ref={ref}
      className={`timeline${disabled ? ' disabled' : ''}`}
      role="slider"
      tabIndex={disabled ? -1 : 0}
      aria-label={t('show.timeline')}
      aria-disabled={disabled || undefined}
      aria-valuemin={0}
      aria-valuemax={durationMs}
      aria-valuenow={Math.round(position)}
      aria-valuetext={fmtShowTimeShort(position)}
      data-testid="timeline"
      onPointerDown={(e) => {
        if (disabled) return;
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        onSeek(at(e.clientX), false);
      }}
      onPointerMove={(e) => {
        if (dragging.current && !disabled) onSeek(at(e.clientX), false);
      }}
      onPointerUp={(e) => {
        if (!dragging.current || disabled) return;
        dragging.current = false;
        onSeek(at(e.clientX), true);
      }}
      onKeyDown={(e) => {
        if (disabled) return;
        const step = e.shiftKey ? 10000 : 1000;
        const to =
          e.key === 'ArrowRight'
            ? position + step
            : e.key === 'ArrowLeft'
              ? position - step
              : e.key === 'Home'
                ? 0
                : null;
        if (to === null) return;
        e.preventDefault();
        onSeek(Math.min(durationMs, Math.max(0, to)), true);
      }}
    >
      {sections.map((s, i) => (
        <div
          key={i}
          className="tl-section"
          style={{ left: pct(s.startMs), width: pct(s.endMs - s.startMs), background: s.color || 'var(--s5)' }}
        >
          <span>{s.label}</span>
        </div>
      ))}
      {lines.map((l) => (
        <div key={l.ms} className={`tl-bar${l.major ? ' major' : ''}`} style={{ left: pct(l.ms) }} />
      ))}
      {loop && <div className="tl-loop" style={{ left: pct(loop.a), width: pct(loop.b - loop.a) }} />}
      <div className="tl-pos" style={{ left: pct(position) }} />
    </div>
  );
}

/** A track whose thumb must be dragged past 85 % to stop; Enter or Space held 1 s does the same. */
export function SlideToStop({ onStop }: { onStop: () => void }) {
  const t = useT();
  const track = useRef<HTMLDivElement>(null);
  const start = useRef<number | null>(null);
  const [dx, setDx] = useState(0);
  const stopRef = useRef(onStop);
  stopRef.current = onStop;
  const keyHold = useRef<HoldController | null>(null);
  keyHold.current ??= new HoldController(SLIDE_KEY_HOLD_MS, { onCommit: () => stopRef.current() });
  useEffect(() => () => keyHold.current?.dispose(), []);
  const room = () => Math.max(1, (track.current?.getBoundingClientRect().width ?? 0) - THUMB_PX);
  const fracAt = (x: number) => (start.current === null ? 0 : Math.min(1, Math.max(0, (x - start.current) / room())));
  return (
    <div
      ref={track}
      className="slide-stop"
      role="button"
      tabIndex={0}
      aria-label={t('show.slideStop')}
      data-testid="slide-stop"
      onKeyDown={(e) => {
        if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) {
          e.preventDefault();
          keyHold.current?.press();
        }
      }}
      onKeyUp={(e) => {
        if (e.key === 'Enter' || e.key === ' ') keyHold.current?.release();
      }}
    >
      <span className="slide-label">{t('show.slideStop')}</span>
      <span
        className="slide-thumb"
        data-testid="slide-thumb"
        style={{ transform: `translateX(${dx}px)` }}
        onPointerDown={(e) => {
          start.current = e.clientX;
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (start.current !== null) setDx(fracAt(e.clientX) * room());
        }}
        onPointerUp={(e) => {
          const f = fracAt(e.clientX);
          start.current = null;
          setDx(0);
          if (f > SLIDE_STOP_AT) onStop();
        }}
        onPointerCancel={() => {
          start.current = null;
          setDx(0);
        }}
      />
    </div>
  );
}

export function TransportCard({
  show,
  fleet,
  gate,
  anyOnline,
}: {
  show: ShowSummary;
  fleet: FleetReadiness;
  gate: Gate;
  anyOnline: boolean;
}) {
  const t = useT();
  const transport = useSession((s) => s.transport);
  const at = useSession((s) => s.transportAt);
  const position = useShowTime();
  const [drag, setDrag] = useState<number | null>(null);
  const [asking, setAsking] = useState(false);
  const durationMs = show.durationMs || transport.durationMs;
  const sections = useMemo(() => markerSections(show.meta?.markers, durationMs), [show.meta, durationMs]);
  const state = transport.state;
  const countingDown = state === 'play' && transport.startsInMs > monotonicNow() - at;
  const loop =
    transport.loopStartMs !== null && transport.loopEndMs !== null
      ? [transport.loopStartMs, transport.loopEndMs]
      : null;
  const shown = drag ?? position;
  const bad = fleet.total - fleet.green - fleet.amber;

  const seek = (ms: number, final: boolean) => {
    setDrag(final ? null : ms);
    if (!final) return;
    if (state === 'stop') session.setCue(ms);
    else if (state === 'pause') void transportCommand((b) => b.seek(ms));
  };

  return (
    <Card className="transport-card">
      <div className="transport-chips">
        {state === 'play' && !countingDown && <Pill tone="success">{t('show.onAir')}</Pill>}
        {state === 'pause' && <Pill tone="warning">{t('show.paused')}</Pill>}
        {transport.blackout && <Pill tone="danger">{t('show.blackoutOn')}</Pill>}
        {loop && <Pill tone="accent">{range(loop[0] as number, loop[1] as number)}</Pill>}
      </div>
      <div className="t-timer transport-time" data-testid="show-time">
        {fmtShowTimeShort(shown, true)}
      </div>
      <div className="muted t-caption" data-testid="show-remaining">
        −{fmtShowTimeShort(Math.max(0, durationMs - shown))} · {fmtShowTimeShort(durationMs)}
      </div>
      <Timeline
        durationMs={durationMs}
        sections={sections}
        show={show}
        position={shown}
        onSeek={seek}
        disabled={state === 'play'}
      />
      <div className="transport-buttons">
        {state === 'stop' && gate === 'ready' && (
          <HoldToConfirm tone="play" holdMs={PLAY_HOLD_MS} onCommit={() => void playFromCue()} data-testid="play-hold">
            <span className="play-word">{t('show.play')}</span>{' '}
            <span className="t-caption">{t('show.holdToStart')}</span>
          </HoldToConfirm>
        )}
        {state === 'stop' && gate !== 'ready' && (
          <div className="gate" data-testid="gate">
            <div className="warnbox">
              {!anyOnline
                ? t('show.noneOnline')
                : gate === 'none'
                  ? t('show.noneReady', { n: fleet.total })
                  : t('show.partReady', { ok: fleet.green + fleet.amber, n: fleet.total })}
              {!anyOnline && (
                <Button size="sm" onClick={() => nav.tab('props')}>
                  {t('show.findProps')}
                </Button>
              )}
            </div>
            <Button variant="play" size="lg" block disabled={gate === 'none'} onClick={() => setAsking(true)}>
              {t('show.play')}
            </Button>
            {gate === 'none' && (
              <button type="button" className="linkbtn" onClick={() => setAsking(true)} data-testid="play-anyway">
                {t('show.playAnyway')}
              </button>
            )}
          </div>
        )}
        {state === 'pause' && (
          <Button variant="play" size="lg" block onClick={() => void transportCommand((b) => b.play(null))}>
            {t('show.resume')}
          </Button>
        )}
        {state === 'play' && (
          <Button size="lg" block onClick={() => void transportCommand((b) => b.pause())} data-testid="pause">
            {t('show.pause')}
          </Button>
        )}
        {state !== 'stop' && <SlideToStop onStop={() => void stopShow()} />}
      </div>
      {sections.length > 0 && (
        <div className="loop-chips" role="group" aria-label={t('show.loop')}>
          <button
            type="button"
            className={`chip${loop ? '' : ' on'}`}
            aria-pressed={!loop}
            onClick={() => void transportCommand((b) => b.setLoop(null, null))}
          >
            {t('show.noLoop')}
          </button>
          {sections.map((s, i) => {
            const on = loop !== null && loop[0] === s.startMs && loop[1] === s.endMs;
            return (
              <button
                key={i}
                type="button"
                className={`chip${on ? ' on' : ''}`}
                aria-pressed={on}
                onClick={() =>
                  void transportCommand((b) => (on ? b.setLoop(null, null) : b.setLoop(s.startMs, s.endMs)))
                }
              >
                {s.label || range(s.startMs, s.endMs)}
              </button>
            );
          })}
        </div>
      )}
      <Confirm
        open={asking}
        title={t('show.playAnywayAsk', { bad, n: fleet.total })}
        confirmText={t('show.playAnyway')}
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          void playFromCue();
        }}
        testId="confirm-play"
      />
    </Card>
  );
}
