// The Home screen: the greeting, then either the first-start variant (no show, no prop) or the
// dashboard (readiness, next show, what needs attention, the setup checklist, quick actions),
// with the stage cards and the explore list beside it.
import { useEffect, useMemo, useState } from 'react';
import { ChevronRight } from 'lucide-react';
import { useGig } from '../../gig/gigStore';
import { useLang } from '../../i18n/current';
import { fmtShowTimeShort, plural, type Lang } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { getRoute, isPlaceholder, type ScreenProps } from '../../nav/routes';
import { intro } from '../../onboarding/intro';
import { prefs, usePrefs } from '../../onboarding/prefs';
import { useScreenshot } from '../../onboarding/screenshot';
import { readCount } from '../../onboarding/storage';
import { doneCount, phaseOf, PLEDGE_ITEMS, timeLeftText, type Plan } from '../../pledge/model';
import { usePledge } from '../../pledge/pledgeStore';
import { badgeProgress, stats } from '../../showlog/model';
import { useShowLog } from '../../showlog/showLogStore';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Card, ProgressRing, Switch } from '../../ui/small';
import { KEYS } from '../more/review';
import { fleetReadiness, fmtSync, playGate } from '../play/readiness';
import { PropPicture, useShown } from '../props/parts';
import '../props/props.css';
import { DemoPreview } from './DemoPreview';
import {
  attentionProps,
  checklist,
  checklistShown,
  CRITICAL_BATTERY_PCT,
  exploreEntries,
  fleetSummary,
  greetingKey,
  isFirstStart,
  mss,
  nextShow,
  statusLine,
  SYNC_WARN_US,
  type ChecklistItem,
  type StatusTone,
} from './model';
import './home.css';

const MINUTE_MS = 60_000;
const TONE_COLOR: Record<StatusTone, string> = {
  danger: 'var(--danger)',
  warning: 'var(--warning)',
  success: 'var(--success)',
};

/** The current time, refreshed every `periodMs` while the screen is shown. */
function useNow(periodMs: number, active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(id);
  }, [periodMs, active]);
  return now;
}

/** The simulator as an explore entry, once it is more than a placeholder. */
const simulatorRoute = () => {
  const r = getRoute('explore.simulator');
  return r && !isPlaceholder(r) ? r : undefined;
};

function Header() {
  const t = useT();
  const shot = useScreenshot((s) => s.on);
  const hour = new Date().getHours();
  return (
    <header className="home-header">
      <img className="home-icon" src="./brand-mark.svg" alt="" width={40} height={40} />
      <div>
        <div className="kicker">{t(greetingKey(hour, shot))}</div>
        <h1 className="screen-title" tabIndex={-1}>
          {t('home.title')}
        </h1>
      </div>
    </header>
  );
}

// ---- First start ---------------------------------------------------------------------------------

function DemoSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const [sound, setSound] = useState(false);
  const [time, setTime] = useState<[number, number]>([0, 0]);
  return (
    <Sheet open={open} onClose={onClose} title={t('home.demo.title')} testId="demo-sheet">
      {open && <DemoPreview playing sound={sound} onTime={(a, b) => setTime([a, b])} height={220} />}
      <div className="home-demo-row">
        <Switch checked={sound} onChange={setSound} label={t('home.demo.sound')} />
        <span className="mono muted" data-testid="demo-time">
          {mss(time[0])} / {mss(time[1])}
        </span>
      </div>
      <p className="muted">{t('ob.payoff.body')}</p>
    </Sheet>
  );
}

function FirstStart() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [demo, setDemo] = useState(false);
  const sim = simulatorRoute();
  const learn = getRoute('explore.learn');
  const cards: { id: string; title: string; body: string; go: () => void }[] = [
    {
      id: 'laptop',
      title: t('home.card.laptop'),
      body: t('home.card.laptopBody'),
      go: () => {
        intro.requestImport('scan');
        nav.tab('shows');
      },
    },
    { id: 'find', title: t('home.card.find'), body: t('home.card.findBody'), go: () => nav.push('pair') },
    {
      id: 'build',
      title: t('home.card.build'),
      body: t('home.card.buildBody'),
      go: () => (getRoute('explore') ? nav.push('explore') : nav.push('pair')),
    },
  ];
  return (
    <div className="home-main" data-testid="home-first">
      <Card className="home-hero">
        <div className="kicker">{t('home.hero.kicker')}</div>
        <h2 className="t-h2">{t('home.hero.title')}</h2>
        <p className="muted">{t('home.hero.body')}</p>
        {sim ? (
          <Button variant="primary" onClick={() => nav.push(sim.id)} data-testid="hero-sim">
            {sim.title(lang)}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => setDemo(true)} data-testid="hero-demo">
            {t('home.hero.demo')}
          </Button>
        )}
      </Card>
      <div className="home-cards">
        {cards.map((c) => (
          <button key={c.id} type="button" className="card home-card" onClick={c.go} data-testid={`home-card-${c.id}`}>
            <span className="t-h3">{c.title}</span>
            <span className="muted t-caption">{c.body}</span>
          </button>
        ))}
        {learn && (
          <button
            type="button"
            className="card home-card"
            onClick={() => nav.push(learn.id)}
            data-testid="home-card-learn"
          >
            <span className="t-h3">{learn.title(lang)}</span>
          </button>
        )}
      </div>
      <DemoSheet open={demo} onClose={() => setDemo(false)} />
    </div>
  );
}

// ---- Dashboard -----------------------------------------------------------------------------------

function Readiness() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const devices = useSession((s) => s.devices);
  const show = useSession((s) => s.session);
  const devicesByMac = useSession((s) => s.devicesByMac);
  const uploads = useSession((s) => s.uploads);
  const fw = useSession((s) => s.info?.firmwareVersion);
  const playing = useSession((s) => s.transport.state === 'play');
  const shows = useSession((s) => s.library.length);
  const summary = useMemo(() => fleetSummary(devices), [devices]);
  const open = useMemo(() => {
    if (!show) return null;
    const fleet = fleetReadiness(show, devicesByMac, uploads, fw, lang);
    return { fleet, gate: playGate(fleet) };
  }, [show, devicesByMac, uploads, fw, lang]);
  const line = statusLine(summary, open);
  const online = devices.filter((d) => d.online);
  const shown = online.slice(0, 8);
  const syncWarn = summary.worstSyncUs !== null && summary.worstSyncUs > SYNC_WARN_US;
  return (
    <Card className="home-ready">
      <div className="home-ready-top">
        <ProgressRing
          value={summary.total > 0 ? summary.online / summary.total : 0}
          size={64}
          thickness={6}
          color={TONE_COLOR[line.tone]}
          label={t('home.props')}
        />
        <div>
          <div className="kicker">{t('home.props')}</div>
          <div className="t-h2" data-testid="home-online">
            {summary.online} / {summary.total}{' '}
            <span className="t-body muted">
              {t(plural(lang, summary.online, 'home.online.one', 'home.online.few', 'home.online.many'))}
            </span>
          </div>
          <div className={`home-status ${line.tone}`} data-testid="home-status">
            {t(line.key, line.params)}
          </div>
        </div>
      </div>
      {online.length > 0 && (
        <div className="home-pics" aria-hidden>
          {shown.map((d) => (
            <PropPicture key={d.mac} mac={d.mac} profileId={d.profileId} name={d.name} lit={playing} size={32} />
          ))}
          {online.length > 8 && <span className="muted">+{online.length - 8}</span>}
        </div>
      )}
      <div className="home-figs">
        <div className={summary.lowBattery > 0 ? 'warn' : ''} data-testid="fig-battery">
          <div className="t-caption muted">{t('home.fig.battery')}</div>
          <div className="t-h3 mono">{summary.avgBattery === null ? '–' : `${summary.avgBattery} %`}</div>
          {summary.minBattery !== null && (
            <div className="t-caption muted">{t('home.fig.lowest', { v: `${summary.minBattery} %` })}</div>
          )}
        </div>
        <div className={syncWarn ? 'warn' : ''} data-testid="fig-sync">
          <div className="t-caption muted">{t('home.fig.sync')}</div>
          <div className="t-h3 mono">{summary.worstSyncUs === null ? '–' : fmtSync(summary.worstSyncUs, lang)}</div>
        </div>
        <div data-testid="fig-shows">
          <div className="t-caption muted">{t('home.fig.shows')}</div>
          <div className="t-h3 mono">{shows}</div>
        </div>
      </div>
    </Card>
  );
}

function NextShowCard() {
  const t = useT();
  const run = useGig((s) => s.run);
  const sets = useGig((s) => s.sets);
  const library = useSession((s) => s.library);
  const open = useSession((s) => s.session);
  const [busy, setBusy] = useState(false);
  const next = nextShow({ run, sets, library, session: open });
  if (!next) return null;
  const isOpen = next.entryId !== null && open?.entry?.id === next.entryId;
  const where = next.from === 'open' ? t('home.next.open') : next.setName ? `${next.setName} ${next.position}` : null;
  return (
    <Card className="home-next">
      <div className="kicker">{t('home.next')}</div>
      <div className="home-next-row">
        <div>
          <div className="t-h3" data-testid="next-name">
            {next.name}
          </div>
          <div className="muted t-caption" data-testid="next-where">
            <span className="mono">{fmtShowTimeShort(next.durationMs)}</span>
            {where && <> · {where}</>}
          </div>
        </div>
        <Button
          variant="play"
          busy={busy}
          disabled={!isOpen && next.entryId === null}
          data-testid="next-play"
          onClick={async () => {
            if (isOpen || next.from === 'open') {
              nav.tab('play');
              return;
            }
            setBusy(true);
            await session.openShow(next.entryId as string);
            setBusy(false);
          }}
        >
          {t('home.next.play')}
        </Button>
      </div>
    </Card>
  );
}

function Attention() {
  const t = useT();
  const devices = useSession((s) => s.devices);
  const list = attentionProps(devices);
  if (list.length === 0) return null;
  return (
    <Card className="home-attention">
      <h2 className="t-h3">{t('home.attention')}</h2>
      {list.map((d) => (
        <button
          key={d.mac}
          type="button"
          className={`row-item home-row ${(d.batteryPct as number) <= CRITICAL_BATTERY_PCT ? 'danger' : 'warning'}`}
          onClick={() => nav.tab('props')}
          data-testid="attention-row"
        >
          <span>{d.name || d.mac}</span>
          <span className="t-caption">{t('home.attention.battery', { v: `${d.batteryPct} %` })}</span>
        </button>
      ))}
    </Card>
  );
}

function goTo(item: ChecklistItem) {
  if ('tab' in item.to) nav.tab(item.to.tab);
  else nav.push(item.to.route);
}

function Setup() {
  const t = useT();
  const library = useSession((s) => s.library);
  const devices = useSession((s) => s.devices);
  const fw = useSession((s) => s.info?.firmwareVersion);
  const permissions = useSession((s) => s.permissions);
  const dismissed = usePrefs((s) => s.heroDismissed);
  const shot = useScreenshot((s) => s.on);
  const items = checklist({
    library,
    devices,
    firmwareVersion: fw,
    successfulShows: readCount(KEYS.showCount),
    permissions,
  });
  if (!checklistShown(items, dismissed, shot)) return null;
  const done = items.filter((i) => i.done).length;
  return (
    <Card className="home-setup">
      <div className="home-setup-head">
        <h2 className="t-h3">{t('home.setup.title')}</h2>
        <span className="mono muted" data-testid="setup-count">
          {done}/{items.length}
        </span>
        <Button size="sm" variant="ghost" onClick={() => prefs.set({ heroDismissed: true })} data-testid="setup-hide">
          {t('home.setup.hide')}
        </Button>
      </div>
      <ul className="home-setup-list">
        {items.map((i) => (
          <li key={i.id}>
            <button type="button" className={`row-item home-row${i.done ? ' done' : ''}`} onClick={() => goTo(i)}>
              <span className={`home-tick${i.done ? ' on' : ''}`} aria-hidden>
                {i.done ? '✓' : ''}
              </span>
              <span>{t(`home.setup.${i.id}`)}</span>
              {i.done && <span className="home-sr">{t('home.setup.done')}</span>}
            </button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function Quick() {
  const t = useT();
  const actions: [string, string, () => void][] = [
    [
      'import',
      'home.quick.import',
      () => {
        intro.requestImport('scan');
        nav.tab('shows');
      },
    ],
    ['gig', 'home.quick.gig', () => nav.push('gig')],
    ['pair', 'home.quick.pair', () => nav.push('pair')],
    ['box', 'home.quick.box', () => nav.push('box')],
  ];
  return (
    <section className="home-quick" aria-labelledby="home-quick-title">
      <h2 className="t-h3" id="home-quick-title">
        {t('home.quick')}
      </h2>
      <div className="home-quick-row">
        {actions.map(([id, key, go]) => (
          <Button key={id} onClick={go} data-testid={`quick-${id}`}>
            {t(key)}
          </Button>
        ))}
      </div>
    </section>
  );
}

function Dashboard() {
  return (
    <div className="home-main" data-testid="home-dashboard">
      <Readiness />
      <NextShowCard />
      <Attention />
      <Setup />
      <Quick />
    </div>
  );
}

// ---- Right column --------------------------------------------------------------------------------

function dayCard(plan: Plan, lang: Lang, t: ReturnType<typeof useT>, now: number) {
  const phase = phaseOf(plan, now);
  if (plan.showAt !== null && phase !== 'none' && phase !== 'over') {
    const head = phase === 'live' ? t('home.day.live') : plan.title || t('home.day.next');
    return {
      title: phase === 'live' ? head : `${head}${t('home.day.in')}${timeLeftText(lang, plan.showAt - now)}`,
      sub: t('home.day.pledge', { done: doneCount(plan), total: PLEDGE_ITEMS.length }),
    };
  }
  return { title: t('home.day.title'), sub: t('home.day.empty') };
}

function Side({ firstStart, shown }: { firstStart: boolean; shown: boolean }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const now = useNow(MINUTE_MS, shown);
  const plan = usePledge((s) => s.pledge);
  const entries = useShowLog((s) => s.doc.entries);
  const day = dayCard(plan, lang, t, now);
  const progress = badgeProgress(entries);
  const withProps = stats(entries).showsWithProps;
  const explore = exploreEntries(firstStart);
  return (
    <aside className="home-side">
      <h2 className="t-h3">{t('home.stage')}</h2>
      <button type="button" className="card home-card" onClick={() => nav.push('pledge')} data-testid="home-day">
        <span className="t-h3">{day.title}</span>
        <span className="muted t-caption">{day.sub}</span>
      </button>
      <button type="button" className="card home-card" onClick={() => nav.push('showlog')} data-testid="home-log">
        <span className="t-h3">{t('home.log.title')}</span>
        <span className="muted t-caption">
          {entries.length === 0
            ? t('home.log.empty')
            : `${t(plural(lang, withProps, 'home.log.shows.one', 'home.log.shows.few', 'home.log.shows.many'), { n: withProps })} · ${t('home.log.badges', { earned: progress.filter((p) => p.met).length, total: progress.length })}`}
        </span>
      </button>
      <div className="home-side-head">
        <h2 className="t-h3">{t('home.explore')}</h2>
        {getRoute('explore') && (
          <Button size="sm" variant="ghost" onClick={() => nav.push('explore')} data-testid="explore-all">
            {t('home.explore.all')}
          </Button>
        )}
      </div>
      <ul className="home-explore" data-testid="home-explore">
        {explore.map((e) => (
          <li key={e.route.id}>
            <button
              type="button"
              className="row-item home-row"
              onClick={() => nav.push(e.route.id)}
              data-route={e.route.id}
            >
              <span className="home-dot" style={{ background: e.color }} aria-hidden />
              <span>{e.route.title(lang)}</span>
              <ChevronRight size={16} aria-hidden />
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}

export default function HomeScreen(_props: ScreenProps) {
  const ready = useSession((s) => s.ready);
  const library = useSession((s) => s.library);
  const devices = useSession((s) => s.devices);
  const shown = useShown('home');
  const first = isFirstStart(library, devices);
  return (
    <section className="home-screen" data-testid="screen-home">
      <Header />
      {ready && (
        <div className="home-grid">
          {first ? <FirstStart /> : <Dashboard />}
          <Side firstStart={first} shown={shown} />
        </div>
      )}
    </section>
  );
}
