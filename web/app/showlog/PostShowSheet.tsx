// The post-show sheet the shell shows after a run was logged: what was played, the new badges,
// and the way to the log and to a share card. A run just logged waits 700 ms and then shows only
// when nothing else holds the screen.
import { useEffect, useState } from 'react';
import { usePair } from '../i18n/useT';
import { nav } from '../nav/navStore';
import { useIntro } from '../onboarding/intro';
import { screenshot } from '../onboarding/screenshot';
import { estimateShowTime, monotonicNow, useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { haptics } from '../ui/haptics';
import { overlays } from '../ui/overlay';
import { Sheet } from '../ui/Sheet';
import { BADGES, clockText, kindName, numberText, syncText } from './model';
import { shareWithToast } from './ShowLogScreen';
import { useShowLog, type JustLogged } from './showLogStore';

export const SHEET_DELAY_MS = 700;

/** Whether a run just logged is worth a sheet at all. */
export function worthShowing(j: JustLogged): boolean {
  if (j.entry.kind === 'sim' && j.badges.length === 0) return false;
  if (j.entry.kind === 'show' && j.entry.props === 0 && !j.entry.completed) return false;
  return true;
}

function screenFree(): boolean {
  const s = useSession.getState();
  const t = s.transport;
  // The run was logged once the show's position, counted on from its last report, passed the end;
  // its end is judged the same way here, not by a report a busy program may not have sent yet.
  const atEnd = t.durationMs > 0 && estimateShowTime(t, s.transportAt, monotonicNow()) >= t.durationMs;
  if (t.state !== 'stop' && !atEnd) return false;
  if (overlays.count() > 0) return false;
  return !useIntro.getState().introOpen;
}

export function PostShowHost() {
  const p = usePair();
  const just = useShowLog((s) => s.just);
  const [shown, setShown] = useState<JustLogged | null>(null);

  useEffect(() => {
    if (!just) return;
    if (screenshot.isOn() || !worthShowing(just)) {
      useShowLog.getState().dismiss();
      return;
    }
    const id = setTimeout(() => {
      if (!screenFree()) {
        useShowLog.getState().dismiss();
        return;
      }
      if (just.badges.length > 0) haptics.trigger('success');
      setShown(just);
    }, SHEET_DELAY_MS);
    return () => clearTimeout(id);
  }, [just]);

  const close = () => {
    setShown(null);
    useShowLog.getState().dismiss();
  };
  if (!shown) return null;
  const e = shown.entry;
  const figures: [string, string][] = [[p('Odehráno', 'Played'), clockText(e.playedMs)]];
  if (e.kind !== 'set') figures.push([p('Rekvizity', 'Props'), String(e.props)]);
  if (e.kind === 'show' || e.kind === 'jam') figures.push([p('Výpadky', 'Dropouts'), String(e.dropouts)]);
  if ((e.props >= 2 || e.kind === 'stick') && e.worstSyncUs !== null)
    figures.push([p('Synchronizace', 'Sync'), syncText(p.lang, e.worstSyncUs)]);
  if (e.kind === 'jam') figures.push([p('Scény', 'Scenes'), String(e.scenes ?? 0)]);
  if (e.kind === 'set') figures.push([p('Show', 'Shows'), String(e.items ?? 0)]);
  const badges = BADGES.filter((b) => shown.badges.includes(b.id));
  return (
    <Sheet
      open
      onClose={close}
      kicker={`${kindName(p.lang, e.kind)} ${numberText(p.lang, e.number)} · ${p('zapsáno', 'logged')}`}
      title={e.name || kindName(p.lang, e.kind)}
      testId="postshow-sheet"
      footer={
        <div className="showlog-buttons">
          <Button
            variant="secondary"
            onClick={() => {
              close();
              nav.push('showlog');
            }}
          >
            {p('Deník', 'Log')}
          </Button>
          <Button variant="primary" onClick={() => void shareWithToast(p.lang, e)} data-testid="postshow-share">
            {p('Sdílet kartu', 'Share card')}
          </Button>
        </div>
      }
    >
      <dl className="showlog-sheet-figures">
        {figures.map(([k, v]) => (
          <div key={k} style={{ display: 'contents' }}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      {badges.length > 0 && (
        <div data-testid="postshow-badges">
          <h3>{badges.length === 1 ? p('Nový odznak!', 'New badge!') : p('Nové odznaky!', 'New badges!')}</h3>
          <ul>
            {badges.map((b) => (
              <li key={b.id}>{b.title[p.lang]}</li>
            ))}
          </ul>
        </div>
      )}
    </Sheet>
  );
}
