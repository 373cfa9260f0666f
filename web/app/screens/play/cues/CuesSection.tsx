// The Play screen's "Performer cues": for a show whose bundle carries stage data, the performers
// (lit while on stage) with the next entrance or exit, the "Who am I" choice, and that performer's
// now, next and full cue list at the show position, refreshed while the show plays.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Compass, Link2, LogIn, LogOut, Move, Music, Sparkles, Users, type LucideIcon } from 'lucide-react';
import type { ShowSummary } from '../../../binding/api.gen';
import type { CueKind, SimCueModel } from '../../../explore/choreo/cues';
import { stageNow } from '../../../explore/choreo/cues';
import { useLang } from '../../../i18n/current';
import { fmtShowTimeShort } from '../../../i18n/i18n';
import { useT } from '../../../i18n/useT';
import { nav } from '../../../nav/navStore';
import { currentShowTime, monotonicNow, useSession } from '../../../session/sessionStore';
import { Button } from '../../../ui/Button';
import { Card } from '../../../ui/small';
import { choosePerformer, chosenPerformer, countdownText, cuePanel, stageModel } from './stage';
import './cues.css';

export const CUE_REFRESH_MS = 125;

const KIND_ICON: Record<CueKind, LucideIcon> = {
  enter: LogIn,
  exit: LogOut,
  move: Move,
  formation: Users,
  trick: Sparkles,
  face: Compass,
  groove: Music,
  relation: Link2,
};

/** The show position for the cues: every 125 ms while playing, else on each transport change. */
function useShowTime(): number {
  const transport = useSession((s) => s.transport);
  const transportAt = useSession((s) => s.transportAt);
  const cueMs = useSession((s) => s.cueMs);
  const playing = transport.state === 'play';
  const [, tick] = useState(0);
  useEffect(() => {
    if (!playing) return;
    const id = setInterval(() => tick((n) => n + 1), CUE_REFRESH_MS);
    return () => clearInterval(id);
  }, [playing]);
  return currentShowTime({ transport, transportAt, cueMs }, monotonicNow());
}

function Cues({ model, show }: { model: SimCueModel; show: ShowSummary }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const now = useShowTime();
  const showKey = show.showId;
  const [me, setMe] = useState<string | null>(() => chosenPerformer(showKey));
  useEffect(() => setMe(chosenPerformer(showKey)), [showKey]);
  const { sheets, evaluator, project } = model;
  const tempo = project.tempo;
  const stage = stageNow(tempo, evaluator, sheets, now);
  const on = new Set(stage.on);
  const sheet = sheets.find((s) => s.actorId === me);
  const panel = useMemo(() => (sheet ? cuePanel(sheet.cues, now, tempo) : null), [sheet, now, tempo]);
  const nameOf = (id: string) => sheets.find((s) => s.actorId === id)?.name ?? id;
  const list = useRef<HTMLOListElement>(null);
  const focus = panel?.focus ?? -1;
  useEffect(() => {
    const row = list.current?.children[focus] as HTMLElement | undefined;
    if (row && list.current) list.current.scrollTop = row.offsetTop - list.current.offsetTop;
  }, [focus, me]);

  const next = panel?.next;
  const NextIcon = next ? KIND_ICON[next.kind] : null;
  return (
    <Card className="cues-card">
      <div className="cues-head">
        <h2 className="t-h3">{t('cues.title')}</h2>
        <Button
          size="sm"
          onClick={() =>
            nav.push('explore.simulator', { show: `lib:${show.entry?.id ?? showKey}`, tab: 'cues', play: '0' })
          }
          data-testid="cues-rehearse"
        >
          {t('cues.rehearse')}
        </Button>
      </div>
      <ul className="cues-strip" data-testid="cues-strip">
        {sheets.map((s) => (
          <li key={s.actorId} className={on.has(s.actorId) ? 'on' : ''} style={{ ['--c' as string]: s.color }}>
            <span className="cues-dot" aria-hidden />
            {s.name}
            <span className="cues-sr">{t(on.has(s.actorId) ? 'cues.onStage' : 'cues.offstage')}</span>
          </li>
        ))}
      </ul>
      {stage.next && (
        <p className="cues-next-move" data-testid="cues-next-move">
          {nameOf(stage.next.actorId)} {t(stage.next.kind === 'enter' ? 'cues.entersFrom' : 'cues.exitsTo')}{' '}
          {stage.next.spot?.[lang] ?? '–'} {countdownText(lang, stage.next.counts)}
        </p>
      )}
      <div className="cues-who" role="group" aria-label={t('cues.whoami')}>
        <span className="t-caption muted">{t('cues.whoami')}</span>
        {sheets.map((s) => (
          <button
            key={s.actorId}
            type="button"
            className={`cues-me${me === s.actorId ? ' on' : ''}`}
            aria-pressed={me === s.actorId}
            data-testid={`cues-me-${s.actorId}`}
            onClick={() => {
              choosePerformer(showKey, s.actorId);
              setMe(s.actorId);
            }}
          >
            {s.name}
          </button>
        ))}
      </div>
      {!sheet || !panel ? (
        <p className="muted">{t('cues.pick')}</p>
      ) : (
        <div className="cues-panel" data-testid="cues-panel">
          <div className="cues-now">
            <span className="t-caption muted">{t('cues.now')}</span>
            <span data-testid="cues-now">
              {panel.now.length > 0
                ? panel.now.map((c) => c.text[lang]).join(' · ')
                : t(on.has(sheet.actorId) ? 'cues.onStage' : 'cues.offstage')}
            </span>
          </div>
          {next && NextIcon && (
            <div className="cues-next" data-testid="cues-next">
              <NextIcon size={28} aria-hidden />
              <div>
                <div className="t-caption muted">
                  {t('cues.next')} · <span data-testid="cues-countdown">{countdownText(lang, panel.nextIn ?? 0)}</span>
                </div>
                <div className="t-h3">{next.text[lang]}</div>
                <div className="muted t-caption">{next.detail[lang]}</div>
                <div className="mono t-caption">
                  {next.count} · {fmtShowTimeShort(next.t)}
                </div>
              </div>
            </div>
          )}
          {sheet.props.length > 0 && (
            <div className="t-caption">
              {t('cues.props')}
              {sheet.props.join(', ')}
            </div>
          )}
          <ol className="cues-list" ref={list} aria-label={t('cues.list')} tabIndex={0} data-testid="cues-list">
            {panel.rows.map(({ cue, state }) => {
              const Icon = KIND_ICON[cue.kind];
              return (
                <li key={cue.id} className={`cues-row ${state}`} data-state={state}>
                  <Icon size={16} aria-hidden />
                  <span className="mono">{cue.count}</span>
                  <span>{cue.text[lang]}</span>
                </li>
              );
            })}
          </ol>
        </div>
      )}
    </Card>
  );
}

/** The section, once the open show's stage data is read; nothing for a show without it. */
export function CuesSection({ show }: { show: ShowSummary }) {
  const backend = useSession((s) => s.backend);
  const entryId = show.entry?.id ?? null;
  const [model, setModel] = useState<{ id: string; m: SimCueModel | null } | null>(null);
  useEffect(() => {
    if (!backend || !entryId) return;
    let live = true;
    void stageModel(backend, entryId).then((m) => live && setModel({ id: entryId, m }));
    return () => {
      live = false;
    };
  }, [backend, entryId]);
  if (!model || model.id !== entryId || !model.m) return null;
  return <Cues model={model.m} show={show} />;
}
