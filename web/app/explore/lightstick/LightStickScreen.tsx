// The light stick: the screen as one more LED prop, a vertical strip showing one device's colours
// in time, from the simulator, the show open in this instance, or the virtual prop on the network.
import { errorMessage } from '../../errors/classify';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { VdevStatus } from '../../binding/api.gen';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { currentShowTime, monotonicNow, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Range, Segmented } from '../../ui/small';
import { Sheet } from '../../ui/Sheet';
import { reportStick } from '../../showlog/stickReport';
import { clampShowTimeUs, loadSharedEngine, type ShowHandle } from '../engine/engineWasm';
import { simulator } from '../sim';
import { paintGlow, paintStrip, type StripStyle } from './stripPainter';
import { decodeVdevFrame, vdevAheadMs, vdevStatusText, vdevSyncText, type VdevFrame } from './vdevFrame';
import './lightstick.css';

export type StickSource = 'sim' | 'stagehand' | 'lan';
const SOURCES: StickSource[] = ['sim', 'stagehand', 'lan'];
const STYLES: StripStyle[] = ['tube', 'dots', 'flood'];

/** The strip to paint now: its colours, the pixel count and the gain on top of the user's. */
interface StripNow {
  rgb: Uint8Array;
  pixels: number;
  gain: number;
}

type WakeLock = { release(): Promise<void> };

function useWakeLock() {
  useEffect(() => {
    let lock: WakeLock | null = null;
    let alive = true;
    const take = async () => {
      const wl = (navigator as { wakeLock?: { request(kind: 'screen'): Promise<WakeLock> } }).wakeLock;
      if (!wl || document.visibilityState !== 'visible') return;
      try {
        const l = await wl.request('screen');
        if (alive) lock = l;
        else void l.release();
      } catch {
        // no wake lock on this platform
      }
    };
    void take();
    const onVis = () => document.visibilityState === 'visible' && void take();
    document.addEventListener('visibilitychange', onVis);
    const backend = useSession.getState().backend;
    void backend?.setKeepScreenOn(true).catch(() => undefined);
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', onVis);
      void lock?.release().catch(() => undefined);
      const keep = useSession.getState().settings.keepScreenOn;
      void useSession
        .getState()
        .backend?.setKeepScreenOn(keep)
        .catch(() => undefined);
    };
  }, []);
}

export default function LightStickScreen() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const sim = simulator();
  const simShow = useStore(sim.store, (s) => s.show);
  const session = useSession((s) => s.session);
  const backend = useSession((s) => s.backend);
  const vdev = useSession((s) => s.vdev) as VdevStatus | null;
  const [source, setSource] = useState<StickSource>(() =>
    useSession.getState().session && useSession.getState().transport.state !== 'stop' ? 'stagehand' : 'sim',
  );
  const [device, setDevice] = useState<string | null>(null);
  const [style, setStyle] = useState<StripStyle>('tube');
  const [gain, setGain] = useState(1);
  const [sheet, setSheet] = useState(true);
  const [controls, setControls] = useState(true);
  const [name, setName] = useState('');
  const [lanError, setLanError] = useState<string | null>(null);
  const [lanStatus, setLanStatus] = useState<VdevStatus | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const glow = useRef<HTMLCanvasElement>(null);
  const live = useRef<{ key: string; handle: ShowHandle | null }>({ key: '', handle: null });
  useWakeLock();

  const status = vdev ?? lanStatus;
  useEffect(() => reportStick(status), [status]);
  const choices = useMemo(() => {
    if (source === 'sim') return (simShow?.devices ?? []).map((d) => ({ id: d.id, name: d.name }));
    if (source === 'stagehand') return (session?.slots ?? []).map((s) => ({ id: String(s.slot), name: s.name }));
    return [];
  }, [source, simShow, session]);
  const chosen = choices.find((c) => c.id === device) ?? choices[0] ?? null;

  // The simulator source loads the simulator's show when none is loaded.
  useEffect(() => {
    if (source === 'sim' && !sim.store.getState().show) void sim.loadSimShow(lang, false);
  }, [source, sim, lang]);

  // The network source: the virtual prop runs while this source is chosen.
  useEffect(() => {
    if (source !== 'lan' || !backend) return;
    let alive = true;
    setLanError(null);
    backend.vdevStart({ name: name.trim() || null, pixels: null }).then(
      (st) => alive && setLanStatus(st),
      (e: unknown) => alive && setLanError(errorMessage(e)),
    );
    return () => {
      alive = false;
      setLanStatus(null);
      void backend.vdevStop().catch(() => undefined);
    };
    // The name is applied by rename, not by restarting.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source, backend]);

  // The live show: the chosen slot's blob, opened once per show and slot.
  const liveKey = source === 'stagehand' && session && chosen ? `${session.showId}/${chosen.id}` : '';
  useEffect(() => {
    if (!liveKey || !backend) return;
    let alive = true;
    const slot = Number(liveKey.split('/')[1]);
    void (async () => {
      try {
        const [engine, blob] = await Promise.all([loadSharedEngine(), backend.slotLfsb(slot)]);
        if (!alive) return;
        live.current = { key: liveKey, handle: engine.openShow(blob) };
      } catch (e) {
        console.warn('light stick: cannot open the slot', e);
      }
    })();
    return () => {
      alive = false;
      live.current.handle?.close();
      live.current = { key: '', handle: null };
    };
  }, [liveKey, backend]);

  // The frame loop, every animation frame while the page is visible.
  const state = useRef({ source, chosen, style, gain, backend });
  state.current = { source, chosen, style, gain, backend };
  useEffect(() => {
    let raf = 0;
    let lastGood: VdevFrame | null = null;
    let inFlight = false;
    let rtt = 30;
    let buf = new Uint8Array(0);
    const frameNow = (): StripNow | null => {
      const s = state.current;
      if (s.source === 'lan') {
        if (!inFlight && s.backend) {
          inFlight = true;
          const sent = performance.now();
          s.backend
            .vdevFrame(vdevAheadMs(rtt))
            .then((bytes) => {
              rtt = 0.8 * rtt + 0.2 * (performance.now() - sent);
              const f = decodeVdevFrame(bytes);
              if (f) lastGood = f;
            })
            .catch(() => undefined)
            .finally(() => (inFlight = false));
        }
        return lastGood ? { rgb: lastGood.rgb, pixels: lastGood.pixels, gain: 1 } : null;
      }
      if (s.source === 'stagehand') {
        const h = live.current.handle;
        if (!h) return null;
        const ss = useSession.getState();
        const ms = Math.min(Math.max(0, currentShowTime(ss, monotonicNow())), Math.max(0, h.durationMs - 1));
        const tr = ss.transport;
        const g = tr.blackout ? 0 : tr.state === 'stop' ? 0.25 : tr.brightness;
        return { rgb: h.render8(clampShowTimeUs(ms * 1000, h.durationMs)), pixels: h.pixelCount, gain: g };
      }
      const p = sim.player();
      const show = sim.store.getState().show;
      const d = show?.devices.find((x) => x.id === s.chosen?.id) ?? show?.devices[0];
      if (!p || !d) return null;
      if (buf.length !== d.pixelCount * 3) buf = new Uint8Array(d.pixelCount * 3);
      p.getColors(d.id, sim.clock.nowMs() * 1000, buf);
      // getColors already applies the player's brightness
      return { rgb: buf, pixels: d.pixelCount, gain: 1 };
    };
    const draw = () => {
      raf = requestAnimationFrame(draw);
      if (document.visibilityState !== 'visible') return;
      const f = frameNow();
      const c = canvas.current;
      const ctx = c?.getContext('2d');
      if (!c || !ctx) return;
      const dpr = Math.min(2, globalThis.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(c.clientWidth * dpr));
      const h = Math.max(1, Math.round(c.clientHeight * dpr));
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
      }
      const s = state.current;
      const rgb = f?.rgb ?? new Uint8Array(0);
      const gainNow = s.gain * (f?.gain ?? 1);
      paintStrip(ctx, rgb, f?.pixels ?? 0, { width: w, height: h, style: s.style, gain: gainNow });
      const g = glow.current?.getContext('2d');
      if (g && s.style !== 'flood') paintGlow(g, rgb, f?.pixels ?? 0, gainNow);
    };
    raf = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(raf);
  }, [sim]);

  const pill =
    source === 'lan'
      ? [status?.name ?? '', t('ls.pill.lan')]
      : [chosen?.name ?? '', t(source === 'sim' ? 'ls.pill.sim' : 'ls.pill.stagehand')];
  const clock = sim.clock;
  const lightUp = () => {
    setSheet(false);
    setControls(false);
    if (source === 'sim' && !clock.playing) clock.play();
    void document.documentElement.requestFullscreen?.().catch(() => undefined);
  };
  const rename = () => {
    const n = name.trim().slice(0, 32);
    if (n && n !== status?.name && backend) void backend.vdevRename(n).catch(() => undefined);
  };

  return (
    <section className="ls-screen" data-testid="screen-explore.lightstick" data-source={source}>
      <canvas
        ref={glow}
        className={`ls-glow ${style === 'flood' ? 'hidden' : ''}`}
        width={32}
        height={256}
        aria-hidden
      />
      <canvas
        ref={canvas}
        className="ls-strip"
        data-testid="ls-strip"
        role="img"
        aria-label={t('ls.title')}
        onClick={() => setControls((v) => !v)}
      />
      {controls ? (
        <>
          <header className="ls-top">
            <button type="button" className="ls-btn" aria-label={t('ls.exit')} onClick={() => nav.back()}>
              ‹
            </button>
            <span className="ls-pill" data-testid="ls-pill">
              {pill.filter(Boolean).join(' · ')}
            </span>
            {source === 'sim' && (
              <button
                type="button"
                className="ls-btn"
                data-testid="ls-play"
                aria-label={clock.playing ? t('ls.pause') : t('ls.play')}
                onClick={() => clock.toggle()}
              >
                {clock.playing ? '❚❚' : '▶'}
              </button>
            )}
            <button type="button" className="ls-btn" aria-label={t('ls.settings')} onClick={() => setSheet(true)}>
              ⚙
            </button>
          </header>
          <p className="ls-hint">{t('ls.tapHint')}</p>
        </>
      ) : (
        <button type="button" className="ls-btn ls-faint" aria-label={t('ls.exit')} onClick={() => nav.back()}>
          ×
        </button>
      )}
      <Sheet
        open={sheet}
        onClose={() => setSheet(false)}
        title={t('ls.title')}
        kicker={t('ls.kicker')}
        testId="ls-sheet"
      >
        <div className="ls-form">
          <Segmented
            label={t('ls.source')}
            value={source}
            options={SOURCES.map((s) => ({ value: s, label: t(`ls.src.${s}`) }))}
            onChange={setSource}
          />
          {source === 'stagehand' && !session && <p className="muted">{t('ls.noSession')}</p>}
          {source === 'lan' && (
            <div className="ls-lan" data-testid="ls-lan">
              {lanError ? (
                <p role="alert" data-testid="ls-lan-error">
                  {t('ls.lanFailed')}: {lanError}
                </p>
              ) : (
                <>
                  <p data-testid="ls-lan-status">{vdevStatusText(t, status)}</p>
                  <p className="muted">{vdevSyncText(t, status)}</p>
                </>
              )}
              <label className="ls-field">
                <span>{t('ls.name')}</span>
                <input
                  value={name}
                  maxLength={32}
                  placeholder={status?.name ?? ''}
                  onChange={(e) => setName(e.target.value)}
                  onBlur={rename}
                  onKeyDown={(e) => e.key === 'Enter' && rename()}
                />
              </label>
              <p className="muted">{t('ls.leaveNote')}</p>
            </div>
          )}
          {choices.length > 0 && (
            <label className="ls-field">
              <span>{t('ls.playAs')}</span>
              <select value={chosen?.id ?? ''} onChange={(e) => setDevice(e.target.value)} data-testid="ls-device">
                {choices.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name || c.id}
                  </option>
                ))}
              </select>
            </label>
          )}
          <Segmented
            label={t('ls.style')}
            value={style}
            options={STYLES.map((s) => ({ value: s, label: t(`ls.style.${s}`) }))}
            onChange={setStyle}
          />
          <label className="ls-field">
            <span>
              {t('ls.gain')} {Math.round(gain * 100)} %
            </span>
            <Range
              label={t('ls.gain')}
              min={20}
              max={150}
              value={Math.round(gain * 100)}
              onChange={(v) => setGain(v / 100)}
            />
          </label>
          <Button onClick={lightUp} disabled={source === 'lan' && !!lanError} data-testid="ls-light-up">
            {t('ls.lightUp')}
          </Button>
        </div>
      </Sheet>
    </section>
  );
}
