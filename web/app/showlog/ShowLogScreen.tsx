// The Show log screen: the summary figures, the badges with their progress, the history by month
// and the entry sheet with the card art, figures, Delete and Share card.
import { useEffect, useRef, useState } from 'react';
import { pushToast } from '../errors/toasts';
import { localeTag, type Lang } from '../i18n/i18n';
import { usePair } from '../i18n/useT';
import { nav } from '../nav/navStore';
import type { ScreenProps } from '../nav/routes';
import { Button } from '../ui/Button';
import { Confirm } from '../ui/Confirm';
import { Sheet } from '../ui/Sheet';
import { drawCardArt } from './cardArt';
import {
  badgeProgress,
  BADGES,
  clockText,
  entryLine,
  kindName,
  stats,
  syncText,
  type BadgeProgress,
  type EntryKind,
  type LogEntry,
} from './model';
import { shareEntryCard } from './shareCard';
import { useShowLog } from './showLogStore';
import './showlog.css';

export const KIND_ICON: Record<EntryKind, string> = { show: '✦', jam: '♫', set: '☰', stick: '⚡', sim: '◎' };

export function CardArt({ entry, size = 480 }: { entry: LogEntry; size?: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (ref.current) drawCardArt(ref.current, entry, size);
  }, [entry, size]);
  return <canvas ref={ref} className="showlog-art" aria-hidden data-testid="showlog-art" />;
}

export async function shareWithToast(lang: Lang, e: LogEntry): Promise<void> {
  const out = await shareEntryCard(lang, e);
  const cs = lang === 'cs';
  if (out === 'failed') pushToast('error', cs ? 'Kartu se nepodařilo sdílet' : 'Could not share the card');
  else if (out === 'saved' || out === 'downloaded') pushToast('success', cs ? 'Karta uložena' : 'Card saved');
}

function EntrySheet({ entry, onClose }: { entry: LogEntry | null; onClose: () => void }) {
  const p = usePair();
  if (!entry) return <Sheet open={false} onClose={onClose} />;
  const e = entry;
  const figures: [string, string][] = [
    [
      p('Odehráno', 'Played'),
      e.lengthMs > 0 ? `${clockText(e.playedMs)} / ${clockText(e.lengthMs)}` : clockText(e.playedMs),
    ],
    [p('Rekvizity', 'Props'), String(e.props)],
    [p('Výpadky', 'Dropouts'), String(e.dropouts)],
    [p('Poplachy', 'Alarms'), String(e.alarms)],
  ];
  if (e.worstSyncUs !== null)
    figures.push([p('Nejhorší synchronizace', 'Worst sync'), syncText(p.lang, e.worstSyncUs)]);
  if (e.bestSyncUs !== null && e.bestSyncUs !== e.worstSyncUs)
    figures.push([p('Nejlepší synchronizace', 'Best sync'), syncText(p.lang, e.bestSyncUs)]);
  if (e.batteryUsedPct !== null)
    figures.push([p('Spotřeba baterie', 'Battery used'), `${e.batteryUsedPct.toLocaleString(localeTag(p.lang))} %`]);
  if (e.kind === 'jam') {
    figures.push([p('Spuštění scén', 'Scene launches'), String(e.scenes ?? 0)]);
    if (e.bpm != null) figures.push(['BPM', e.bpm.toLocaleString(localeTag(p.lang))]);
  }
  return (
    <Sheet
      open
      onClose={onClose}
      title={e.name || kindName(p.lang, e.kind)}
      // Not in capitals: "µs" would read as "MS".
      kicker={<span className="showlog-line">{entryLine(p.lang, e)}</span>}
      testId="showlog-entry"
      footer={
        <div className="showlog-buttons">
          <Button
            variant="danger"
            onClick={() => {
              useShowLog.getState().remove(e.id);
              onClose();
            }}
          >
            {p('Smazat', 'Delete')}
          </Button>
          <Button variant="primary" onClick={() => void shareWithToast(p.lang, e)} data-testid="showlog-share">
            {p('Sdílet kartu', 'Share card')}
          </Button>
        </div>
      }
    >
      <CardArt entry={e} />
      {e.interrupted && (
        <p>
          {p(
            'Aplikace se během tohoto přehrání zavřela; čísla platí do posledního uloženého okamžiku.',
            'The app closed during this run; the numbers are up to the last saved moment.',
          )}
        </p>
      )}
      <dl className="showlog-sheet-figures">
        {figures.map(([k, v]) => (
          <div key={k} style={{ display: 'contents' }}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </Sheet>
  );
}

function BadgeSheet({
  badge,
  earnedAt,
  onClose,
}: {
  badge: BadgeProgress | null;
  earnedAt?: number;
  onClose: () => void;
}) {
  const p = usePair();
  if (!badge) return <Sheet open={false} onClose={onClose} />;
  const b = badge.badge;
  return (
    <Sheet open onClose={onClose} title={b.title[p.lang]} testId="showlog-badge-sheet">
      <p>{b.body[p.lang]}</p>
      <p>
        {earnedAt !== undefined
          ? `${p('Získáno', 'Earned')} ${new Date(earnedAt).toLocaleDateString(localeTag(p.lang), { day: 'numeric', month: 'long', year: 'numeric' })}`
          : `${badge.have} / ${b.goal}`}
      </p>
    </Sheet>
  );
}

export default function ShowLogScreen(_props: ScreenProps) {
  const p = usePair();
  const doc = useShowLog((s) => s.doc);
  const [open, setOpen] = useState<string | null>(null);
  const [badge, setBadge] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const s = stats(doc.entries);
  const progress = badgeProgress(doc.entries);
  const earned = BADGES.filter((b) => b.id in doc.badges).length;
  const locale = localeTag(p.lang);
  const hours = Math.floor(s.onStageMs / 3_600_000);
  const mins = Math.floor((s.onStageMs % 3_600_000) / 60_000);

  const months: { key: string; label: string; entries: LogEntry[] }[] = [];
  for (const e of doc.entries) {
    const d = new Date(e.startedAt);
    const key = `${d.getFullYear()}-${d.getMonth()}`;
    let m = months[months.length - 1];
    if (!m || m.key !== key) {
      m = { key, label: d.toLocaleDateString(locale, { month: 'long', year: 'numeric' }), entries: [] };
      months.push(m);
    }
    m.entries.push(e);
  }
  const openEntry = doc.entries.find((e) => e.id === open) ?? null;
  const openBadge = progress.find((b) => b.badge.id === badge) ?? null;

  return (
    <div className="showlog-screen" data-testid="screen-showlog">
      <header>
        <h1 className="screen-title" tabIndex={-1}>
          {p('Deník show', 'Show log')}
        </h1>
        <p>
          {p(
            'Každá show, jam i zkouška, kterou odehrajete – uložené jen v tomto zařízení.',
            'Every show, jam and rehearsal you play – kept on this device only.',
          )}
        </p>
      </header>
      <section className="showlog-figures">
        {[
          [p('Show s rekvizitami', 'Shows with props'), String(s.showsWithProps)],
          [p('Na pódiu', 'On stage'), hours > 0 ? `${hours} h ${mins} min` : `${mins} min`],
          [p('Bez chyby', 'Flawless'), String(s.flawless)],
          [p('Největší sestava', 'Biggest rig'), String(s.biggestRig)],
        ].map(([k, v]) => (
          <div className="card showlog-figure" key={k}>
            <span>{k}</span>
            <span className="value">{v}</span>
          </div>
        ))}
      </section>
      <section aria-labelledby="showlog-badges-h">
        <h2 id="showlog-badges-h">
          {p('Odznaky', 'Badges')} {earned}/{BADGES.length}
        </h2>
        <div className="showlog-badges">
          {progress.map((b) => {
            const got = b.badge.id in doc.badges;
            return (
              <button
                key={b.badge.id}
                type="button"
                className="showlog-badge"
                data-earned={got}
                data-testid={`badge-${b.badge.id}`}
                onClick={() => setBadge(b.badge.id)}
              >
                <strong>{b.badge.title[p.lang]}</strong>
                {got ? (
                  <span>✓</span>
                ) : (
                  <>
                    <progress max={b.badge.goal} value={b.have} aria-label={b.badge.title[p.lang]} />
                    <span>
                      {b.have} / {b.badge.goal}
                    </span>
                  </>
                )}
              </button>
            );
          })}
        </div>
      </section>
      <section aria-labelledby="showlog-history-h">
        <h2 id="showlog-history-h">{p('Historie', 'History')}</h2>
        {doc.entries.length === 0 ? (
          <div className="card showlog-figure" data-testid="showlog-empty">
            <p>{p('Zatím tu nic není', 'Nothing here yet')}</p>
            <div className="showlog-buttons">
              <Button variant="secondary" onClick={() => nav.push('explore.simulator')}>
                {p('Otevřít simulátor', 'Open the simulator')}
              </Button>
              <Button variant="secondary" onClick={() => nav.push('explore.lightstick')}>
                {p('Telefon jako světelná hůlka', 'Phone as a light stick')}
              </Button>
            </div>
          </div>
        ) : (
          <>
            {months.map((m) => (
              <div className="showlog-month" key={m.key}>
                <h3>{m.label}</h3>
                {m.entries.map((e) => (
                  <button
                    key={e.id}
                    type="button"
                    className="showlog-row"
                    data-testid={`entry-${e.id}`}
                    data-kind={e.kind}
                    onClick={() => setOpen(e.id)}
                  >
                    <span aria-hidden>{KIND_ICON[e.kind]}</span>
                    <span>
                      <div>{e.name || kindName(p.lang, e.kind)}</div>
                      <div className="line">{entryLine(p.lang, e)}</div>
                    </span>
                    <span className="when">
                      <div>{new Date(e.startedAt).toLocaleDateString(locale, { day: 'numeric', month: 'short' })}</div>
                      <div>
                        {e.interrupted
                          ? p('přerušeno', 'interrupted')
                          : e.kind === 'show' && e.completed
                            ? p('celé', 'complete')
                            : ''}
                      </div>
                    </span>
                  </button>
                ))}
              </div>
            ))}
            <Button variant="ghost" onClick={() => setConfirm(true)} data-testid="showlog-clear">
              {p('Smazat historii', 'Clear history')}
            </Button>
          </>
        )}
      </section>
      <EntrySheet entry={openEntry} onClose={() => setOpen(null)} />
      <BadgeSheet badge={openBadge} earnedAt={badge ? doc.badges[badge] : undefined} onClose={() => setBadge(null)} />
      <Confirm
        open={confirm}
        danger
        title={
          <>
            {p('Smazat historii show?', 'Clear the show history?')}
            <p>
              {p(
                'Záznamy se z tohoto zařízení odstraní. Získané odznaky zůstanou.',
                'The entries are removed from this device. Earned badges stay.',
              )}
            </p>
          </>
        }
        cancelText={p('Zrušit', 'Cancel')}
        confirmText={p('Smazat', 'Clear')}
        onCancel={() => setConfirm(false)}
        onConfirm={() => {
          useShowLog.getState().clear();
          setConfirm(false);
        }}
      />
    </div>
  );
}
