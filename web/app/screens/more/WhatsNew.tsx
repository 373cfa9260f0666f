// The What's-new host (the release notes once after an update, or the store's update offer, each
// waiting for a quiet moment) and the What's-new screen with every release.
import { useEffect, useState } from 'react';
import { Bug, Shield, Sparkles, TrendingUp } from 'lucide-react';
import { useLang } from '../../i18n/current';
import { fmtDate, type Lang } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { useIntro } from '../../onboarding/intro';
import { screenshot } from '../../onboarding/screenshot';
import type { ScreenProps } from '../../nav/routes';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { overlays } from '../../ui/overlay';
import { Sheet } from '../../ui/Sheet';
import { checkAppUpdate, openStorePage } from './mobile';
import type { NoteItem, NoteType } from './releaseNotes';
import { FALLBACK_VERSION } from './feedbackStore';
import {
  decide,
  markSeen,
  markSkipped,
  releaseOf,
  releasesNewestFirst,
  scheduleChecks,
  WAIT_POLL_MS,
  type Decision,
} from './whatsNew';
import './more.css';

const NOTE_LOOK: Record<NoteType, { icon: typeof Sparkles; tone: string }> = {
  feature: { icon: Sparkles, tone: 'lumen' },
  improvement: { icon: TrendingUp, tone: 'success' },
  bugfix: { icon: Bug, tone: 'warning' },
  security: { icon: Shield, tone: 'select' },
};

function Notes({ items }: { items: NoteItem[] }) {
  const t = useT();
  return (
    <ul className="wn-items">
      {items.map((it) => {
        const { icon: Icon, tone } = NOTE_LOOK[it.type];
        return (
          <li key={it.title} className={`wn-item tone-${tone}`}>
            <Icon size={20} aria-hidden />
            <div>
              <div className="t-title">
                {it.title} <span className="visually-hidden">({t(`wn.type.${it.type}`)})</span>
              </div>
              <div className="t-caption muted">{it.description}</div>
            </div>
          </li>
        );
      })}
    </ul>
  );
}

/** Whether a prompt may show now: nothing running, no intro, no other sheet, no screenshots. */
export function quietMoment(): boolean {
  const s = useSession.getState();
  if (s.transport.state !== 'stop') return false;
  if (s.devices.some((d) => d.state === 'armed' || d.freewheel)) return false;
  if (useIntro.getState().introOpen) return false;
  if (overlays.count() > 0) return false;
  return !screenshot.isOn();
}

export function WhatsNewHost() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [decided, setDecided] = useState<Decision>({ kind: 'none' });
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (screenshot.isOn()) return;
    let alive = true;
    const check = async () => {
      const update = await checkAppUpdate();
      const running = useSession.getState().info?.version || FALLBACK_VERSION;
      const d = decide(running, update, Date.now());
      if (alive && d.kind !== 'none') setDecided(d);
    };
    return scheduleChecks({
      check: () => void check(),
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      onVisible: (fn) => {
        const on = () => document.visibilityState === 'visible' && fn();
        document.addEventListener('visibilitychange', on);
        return () => {
          alive = false;
          document.removeEventListener('visibilitychange', on);
        };
      },
    });
  }, []);

  useEffect(() => {
    if (decided.kind === 'none' || shown) return;
    const tryShow = () => quietMoment() && setShown(true);
    tryShow();
    const h = setInterval(tryShow, WAIT_POLL_MS);
    return () => clearInterval(h);
  }, [decided, shown]);

  const close = () => {
    if (decided.kind === 'notes') markSeen(decided.version);
    if (decided.kind === 'update') markSkipped(Date.now());
    setShown(false);
    setDecided({ kind: 'none' });
  };
  if (!shown || decided.kind === 'none') return null;
  if (decided.kind === 'update')
    return (
      <Sheet
        open
        onClose={close}
        kicker={t('wn.updateKicker')}
        title={t('wn.updateTitle')}
        testId="wn-update"
        footer={
          <>
            <Button onClick={close}>{t('wn.later')}</Button>
            <Button
              variant="primary"
              onClick={async () => {
                await openStorePage();
                close();
              }}
            >
              {t('wn.update')}
            </Button>
          </>
        }
      >
        <p>{t('wn.updateBody')}</p>
      </Sheet>
    );
  const rel = releaseOf(decided.version);
  return (
    <Sheet
      open
      onClose={close}
      kicker={t('wn.kicker', { v: decided.version })}
      title={t('wn.sheetTitle')}
      testId="wn-notes"
      footer={
        <Button variant="primary" block onClick={close} data-testid="wn-ok">
          {t('wn.ok')}
        </Button>
      }
    >
      <Notes items={rel?.items[lang] ?? []} />
    </Sheet>
  );
}

function releaseDate(date: string, lang: Lang): string {
  const d = new Date(`${date}T12:00:00`);
  return Number.isNaN(d.getTime()) ? date : fmtDate(d, lang, true);
}

export default function WhatsNewScreen(_: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  return (
    <div className="more-screen" data-testid="screen-whatsNew">
      <h1 className="screen-title" tabIndex={-1}>
        {t('wn.title')}
      </h1>
      {releasesNewestFirst().map((r) => (
        <section key={r.version} className="card wn-release" data-testid={`wn-${r.version}`}>
          <h2 className="t-h3">{t('wn.kicker', { v: r.version })}</h2>
          <div className="t-caption muted">{releaseDate(r.date, lang)}</div>
          <Notes items={r.items[lang]} />
        </section>
      ))}
    </div>
  );
}
