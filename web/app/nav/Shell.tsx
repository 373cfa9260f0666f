// The shell layout: the status banners, the visited tabs' top screens (or the master-detail
// split on very wide windows), and the dock or side rail with the play button.
import { Suspense, lazy, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { ChevronLeft, Home, Library, MoreHorizontal, Pause, Play, Sparkles } from 'lucide-react';
import { useLang } from '../i18n/current';
import { fmtShowTimeShort, translate } from '../i18n/i18n';
import { SafetyBanners } from '../safety/SafetyBanners';
import { useScreenshot } from '../onboarding/screenshot';
import { session, useSession } from '../session/sessionStore';
import { haptics } from '../ui/haptics';
import { Skeleton } from '../ui/small';
import { nav, useNav, type Entry } from './navStore';
import { getRoute, SLOT_LABEL, SLOTS, type Route, type ScreenProps, type Slot } from './routes';
import { wifiMismatch } from './wifi';

export const WIDE_PX = 1024;
export const RAIL_PX = 768;

export function useWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

const lazyCache = new Map<string, ComponentType<ScreenProps>>();
function screenOf(route: Route): ComponentType<ScreenProps> {
  let c = lazyCache.get(route.id);
  if (!c) {
    c = lazy(route.load);
    lazyCache.set(route.id, c);
  }
  return c;
}

function DelayedSkeleton() {
  const [show, setShow] = useState(false);
  useEffect(() => {
    const h = setTimeout(() => setShow(true), 200);
    return () => clearTimeout(h);
  }, []);
  if (!show) return null;
  return (
    <div style={{ display: 'grid', gap: 12, padding: 16 }} aria-hidden>
      <Skeleton h={34} w="50%" />
      <Skeleton h={96} />
      <Skeleton h={96} />
      <Skeleton h={96} />
    </div>
  );
}

const scrollMemory = new Map<number, number>();

function ScreenFrame({
  entry,
  isRoot,
  active,
  focusOnShow,
}: {
  entry: Entry;
  isRoot: boolean;
  active: boolean;
  focusOnShow: number;
}) {
  const lang = useLang((s) => s.lang);
  const route = getRoute(entry.id);
  const ref = useRef<HTMLDivElement>(null);
  const [scrolled, setScrolled] = useState(false);
  const [seen, setSeen] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && active) el.scrollTop = scrollMemory.get(entry.key) ?? 0;
  }, [entry.key, active]);
  useEffect(() => {
    const h = setTimeout(() => setSeen(true), 900);
    return () => clearTimeout(h);
  }, []);
  useEffect(() => {
    if (!active || !focusOnShow) return;
    const h = requestAnimationFrame(() =>
      ref.current?.querySelector<HTMLElement>('h1')?.focus({ preventScroll: true }),
    );
    return () => cancelAnimationFrame(h);
  }, [active, focusOnShow]);
  if (!route) return null;
  const Screen = screenOf(route);
  return (
    <div
      ref={ref}
      className={`screen-frame${seen ? ' seen' : ''}`}
      hidden={!active}
      data-route={entry.id}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        scrollMemory.set(entry.key, top);
        setScrolled(top > 56);
      }}
    >
      {route.backBar && !isRoot && (
        <div className="backbar glass">
          <button type="button" className="linkbtn" onClick={() => nav.back()}>
            <ChevronLeft size={20} aria-hidden /> {translate(lang, 'shell.back')}
          </button>
          {scrolled && <span className="t-title">{route.title(lang)}</span>}
        </div>
      )}
      <div className="screen-body">
        <Suspense fallback={<DelayedSkeleton />}>
          <Screen params={entry.params} routeId={entry.id} />
        </Suspense>
      </div>
      {route.chrome !== 'immersive' && <div className="bottom-spacer" aria-hidden />}
    </div>
  );
}

const ICONS: Record<Exclude<Slot, 'play'>, typeof Home> = {
  home: Home,
  shows: Library,
  props: Sparkles,
  more: MoreHorizontal,
};

function PlayButton({ rail }: { rail: boolean }) {
  const lang = useLang((s) => s.lang);
  const transport = useSession((s) => s.transport);
  const slot = useNav((s) => s.slot);
  const state = transport?.state ?? 'stop';
  const [, tick] = useState(0);
  useEffect(() => {
    if (state !== 'play') return;
    const h = setInterval(() => tick((x) => x + 1), 500);
    return () => clearInterval(h);
  }, [state]);
  const label = state !== 'stop' ? fmtShowTimeShort(transport?.showTimeMs ?? 0) : translate(lang, 'nav.play');
  return (
    <button
      type="button"
      className={`play-btn ${state}${rail ? ' in-rail' : ''}`}
      aria-current={slot === 'play' ? 'page' : undefined}
      aria-label={state !== 'stop' ? `${translate(lang, 'nav.play')} ${label}` : label}
      data-testid="tab-play"
      onClick={() => {
        haptics.trigger('medium');
        nav.tab('play');
      }}
    >
      {state === 'pause' ? <Pause size={24} aria-hidden /> : <Play size={24} aria-hidden />}
      <span className="play-label">{label}</span>
    </button>
  );
}

function TabBar({ rail }: { rail: boolean }) {
  const lang = useLang((s) => s.lang);
  const slot = useNav((s) => s.slot);
  const online = useSession((s) => s.devices.filter((d) => d.online).length);
  const bar = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState<{ x: number; w: number } | null>(null);
  useLayoutEffect(() => {
    if (rail) return;
    const measure = () => {
      const el = bar.current?.querySelector<HTMLElement>(`[data-slot="${slot}"]`);
      const host = bar.current;
      // The Play button is its own mark: no pill while the Play tab is on top.
      if (!el || !host) {
        setPill(null);
        return;
      }
      const w = Math.min(64, el.offsetWidth - 8);
      setPill({ x: el.offsetLeft + (el.offsetWidth - w) / 2, w });
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [slot, rail]);
  return (
    <nav className={rail ? 'rail' : 'dock glass'} aria-label={translate(lang, 'nav.main')}>
      {rail && (
        <img className="rail-logo" src="/brand-mark.svg" alt={translate(lang, 'app.name')} width={48} height={48} />
      )}
      <div className="tabs" ref={bar}>
        {!rail && pill && (
          <span className="dock-pill" style={{ transform: `translateX(${pill.x}px)`, width: pill.w }} aria-hidden />
        )}
        {SLOTS.map((s) => {
          if (s === 'play') return <PlayButton key={s} rail={rail} />;
          const Icon = ICONS[s];
          return (
            <button
              key={s}
              type="button"
              className="tab"
              data-slot={s}
              data-testid={`tab-${s}`}
              aria-current={slot === s ? 'page' : undefined}
              onClick={() => {
                haptics.trigger('selection');
                nav.tab(s);
              }}
            >
              <Icon size={22} aria-hidden />
              <span>{translate(lang, SLOT_LABEL[s])}</span>
              {s === 'props' && online > 0 && <span className="badge">{online}</span>}
            </button>
          );
        })}
      </div>
    </nav>
  );
}

function PortBanner() {
  const lang = useLang((s) => s.lang);
  const net = useSession((s) => s.net);
  const [busy, setBusy] = useState(false);
  const c = net?.portConflict;
  if (!c) return null;
  return (
    <div className="banner warning" data-testid="banner-port">
      <strong>{translate(lang, 'port.title', { port: c.port ?? net?.localPort ?? '' })}</strong>
      <p>{translate(lang, 'port.body', { fallback: c.fallbackPort ?? '' })}</p>
      {c.message && <p className="mono t-caption">{c.message}</p>}
      <button
        type="button"
        className="btn secondary sm"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          const st = await session.run((b) => b.netRestart());
          if (st) useSession.setState({ net: st });
          setBusy(false);
        }}
      >
        {translate(lang, 'port.retry')}
      </button>
    </div>
  );
}

interface DiagIface {
  name?: string;
  address?: string;
  ip?: string;
  netmask?: string;
  loopback?: boolean;
  ssid?: string | null;
}

function WifiBanner() {
  const lang = useLang((s) => s.lang);
  const devices = useSession((s) => s.devices);
  const watch = devices.length > 0 && !devices.some((d) => d.online);
  const [mismatch, setMismatch] = useState<ReturnType<typeof wifiMismatch>>(null);
  useEffect(() => {
    if (!watch) {
      setMismatch(null);
      return;
    }
    let alive = true;
    const check = async () => {
      const api = useSession.getState().backend;
      const d = (await api?.diagnostics().catch(() => null)) as { interfaces?: DiagIface[] } | null;
      if (!alive || !d) return;
      const ifaces = (d.interfaces ?? []).map((i) => ({ ...i, address: i.address ?? i.ip ?? null }));
      setMismatch(wifiMismatch(ifaces, useSession.getState().devices));
    };
    void check();
    const h = setInterval(() => void check(), 5000);
    return () => {
      alive = false;
      clearInterval(h);
    };
  }, [watch]);
  if (!mismatch) return null;
  return (
    <div className="banner warning" data-testid="banner-wifi">
      <strong>{translate(lang, 'wifi.title')}</strong>
      <p>
        {translate(lang, 'wifi.body', {
          ip: mismatch.localIp,
          ssid: mismatch.ssid ? ` · ${mismatch.ssid}` : '',
          props: mismatch.propsNet,
        })}
      </p>
    </div>
  );
}

function DemoStrip() {
  const lang = useLang((s) => s.lang);
  const kind = useSession((s) => s.backend?.kind);
  // Store screenshots show the demo as the real thing.
  const shooting = useScreenshot((s) => s.on);
  if (kind !== 'demo' || shooting) return null;
  return (
    <div className="demo-strip">
      <span className="pill accent">{translate(lang, 'common.demo')}</span> {translate(lang, 'common.demoHint')}
    </div>
  );
}

export function Shell() {
  const { slot, stacks } = useNav();
  const width = useWidth();
  const wide = width >= WIDE_PX;
  const rail = width >= RAIL_PX;
  const [visited, setVisited] = useState<Set<Slot>>(() => new Set([slot]));
  const seq = useNav((s) => s.seq);
  useEffect(() => {
    // Start-up time, for measurements: from the page's start to the first screen on show.
    if (performance.getEntriesByName('lf-first-screen').length === 0) performance.mark('lf-first-screen');
  }, []);
  useEffect(() => {
    setVisited((v) => (v.has(slot) ? v : new Set(v).add(slot)));
  }, [slot]);
  const stack = stacks[slot];
  const top = stack[stack.length - 1] as Entry;
  const topRoute = getRoute(top.id);
  const immersive = topRoute?.chrome === 'immersive';
  const split = wide && slot !== 'play' && stack.length > 1 && !immersive;
  const focus = seq;
  const panes = useMemo(() => SLOTS.filter((s) => visited.has(s) || s === slot), [visited, slot]);
  return (
    <div
      className={`shell${rail && !immersive ? ' with-rail' : ''}${immersive ? ' immersive' : ''}`}
      data-testid="shell"
    >
      {!immersive && rail && <TabBar rail />}
      <main className="shell-main">
        {!immersive && (
          <div className="banners">
            <DemoStrip />
            <PortBanner />
            <WifiBanner />
            <SafetyBanners />
          </div>
        )}
        {split ? (
          <div className="split">
            <div className="split-master">
              <ScreenFrame entry={stack[0] as Entry} isRoot active focusOnShow={0} />
            </div>
            <div className="split-detail">
              <ScreenFrame key={top.key} entry={top} isRoot={false} active focusOnShow={focus} />
            </div>
          </div>
        ) : (
          panes.map((s) => {
            const st = stacks[s];
            const e = st[st.length - 1] as Entry;
            return (
              <ScreenFrame key={e.key} entry={e} isRoot={st.length === 1} active={s === slot} focusOnShow={focus} />
            );
          })
        )}
      </main>
      {!immersive && !rail && <TabBar rail={false} />}
    </div>
  );
}
