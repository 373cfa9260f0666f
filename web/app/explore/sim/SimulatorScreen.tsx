// The pocket simulator: a show on the 3D stage with its music, a scrubber with the show's
// sections, tabs for shows, cues, the virtual rig and the view, and the record sheet.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { getLibraryPalette } from '../../authoring/library/palettes';
import { STARTER_TEMPLATES, templateLengthMs } from '../../authoring/starter/templates';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { ProgressRing, Range, Segmented, Stepper, Switch } from '../../ui/small';
import { StageView, type StageViewHandle } from '../stage/StageView';
import { fpsColour } from '../stage/stageMath';
import type { StageStats } from '../stage/stageRenderer';
import { simulator } from '.';
import { RecordSheet } from './RecordSheet';
import { recentShows, sectionAt, sectionLoop, sourceFromParam, timeText } from './simScreenModel';
import type { SimSource } from './simShow';
import type { SimCamera } from './simStore';
import { clampCounts, RIG_KINDS, RIG_PRESETS, rigKey, totalProps, type RigCounts } from './virtualRig';
import './sim.css';

type Tab = 'shows' | 'cues' | 'rig' | 'view';
const CAMERAS: SimCamera[] = ['audience', 'hero', 'top', 'side'];
const TEMPLATE_IDS = STARTER_TEMPLATES.map((x) => x.id);

function useClock() {
  const clock = simulator().clock;
  const sub = useCallback((l: () => void) => clock.subscribe(l), [clock]);
  useSyncExternalStore(sub, () => `${clock.playing}|${clock.durationMs}|${JSON.stringify(clock.loop)}`);
  return clock;
}

/** The show time, refreshed every animation frame while shown. */
function useFrameTime(): number {
  const clock = simulator().clock;
  const [ms, setMs] = useState(() => clock.nowMs());
  useEffect(() => {
    let raf = 0;
    const loop = () => {
      setMs(clock.nowMs());
      raf = requestAnimationFrame(loop);
    };
    raf = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(raf);
  }, [clock]);
  return ms;
}

function gradientOf(ids: readonly string[]): string {
  const colours = ids.flatMap((id) => getLibraryPalette(id)?.stops.map((s) => s.color) ?? []).slice(0, 4);
  return colours.length > 1 ? `linear-gradient(135deg, ${colours.join(', ')})` : 'var(--s3)';
}

export default function SimulatorScreen({ params }: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const sim = simulator();
  const st = useStore(sim.store);
  const clock = useClock();
  const now = useFrameTime();
  const stageRef = useRef<StageViewHandle>(null);
  const [firstFrame, setFirstFrame] = useState(false);
  const [tab, setTab] = useState<Tab>(
    params.tab === 'cues' || params.tab === 'rig' || params.tab === 'view' ? params.tab : 'shows',
  );
  const [showFps, setShowFps] = useState(params.fps === '1');
  const [fpsLine, setFpsLine] = useState<StageStats | null>(null);
  const [recordOpen, setRecordOpen] = useState(false);
  const [exposure, setExposure] = useState<number | null>(null);
  const [draft, setDraft] = useState<RigCounts>(st.rig);
  const show = st.show;

  // Route parameters pick the source once; then load (autoplay unless play=0).
  useEffect(() => {
    const src = sourceFromParam(params.show, TEMPLATE_IDS);
    if (src) sim.setSimSource(src);
    void sim.loadSimShow(lang, params.play !== '0');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [params.show]);

  // A choreographed show opens on its cues.
  const version = st.version;
  useEffect(() => {
    if (show?.choreo) setTab('cues');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [version]);

  // Leaving the screen or hiding the page pauses.
  useEffect(() => {
    const onVis = () => document.visibilityState !== 'visible' && sim.clock.pause();
    document.addEventListener('visibilitychange', onVis);
    return () => {
      document.removeEventListener('visibilitychange', onVis);
      sim.clock.pause();
    };
  }, [sim]);

  useEffect(() => {
    if (!showFps) return;
    const id = setInterval(() => setFpsLine(stageRef.current?.getStats() ?? null), 500);
    return () => clearInterval(id);
  }, [showFps]);

  const getColors = useMemo(
    () => (id: string, tUs: number, out: Uint8Array) => {
      const p = sim.player();
      if (!p || !sim.store.getState().show) return void out.fill(0);
      p.getColors(id, tUs, out);
    },
    [sim],
  );

  const trails =
    exposure !== null
      ? { mode: 'camera' as const, shutterMs: exposure, gain: 3.2 }
      : st.trails
        ? { mode: 'eye' as const, tauMs: 70 }
        : ('off' as const);
  const section = show ? sectionAt(show.markers, now) : null;
  const loading = st.loading;
  const phaseText = loading ? t(`sim.phase.${loading.phase}`) : !firstFrame && show ? t('sim.phase.light') : null;

  const pick = (source: SimSource) => {
    sim.setSimSource(source);
    void sim.loadSimShow(lang, true);
  };

  return (
    <section className="sim-screen" data-testid="screen-explore.simulator">
      <StageView
        ref={stageRef}
        devices={show?.stage.devices ?? []}
        performers={show?.stage.performers ?? []}
        getColors={getColors}
        time={clock.stageTime}
        bpm={show?.bpm ?? 120}
        quality={st.quality}
        trails={trails}
        camera={st.camera}
        choreo={show?.choreo?.evaluator ?? null}
        stageLight={1.5}
        powerPreference="high-performance"
        onFirstFrame={() => setFirstFrame(true)}
        className="sim-stage"
        testId="sim-stage"
        ariaLabel={t('sim.stage')}
      />
      <header className="sim-top">
        <button type="button" className="sim-icon" aria-label={t('sim.back')} onClick={() => nav.back()}>
          ‹
        </button>
        <div className="sim-titles">
          <div className="sim-kicker">{t('sim.kicker')}</div>
          <h1 className="sim-name" data-testid="sim-name">
            {show?.name ?? ''}
          </h1>
        </div>
        <Button variant="glass" size="sm" onClick={() => setRecordOpen(true)} data-testid="sim-clip" disabled={!show}>
          {t('sim.clip')}
        </Button>
      </header>

      {(phaseText || st.error) && (
        <div
          className="sim-overlay"
          data-testid="sim-overlay"
          data-phase={st.error ? 'error' : (loading?.phase ?? 'light')}
        >
          {st.error ? (
            <div className="sim-error" role="alert">
              <strong>{t('sim.failed')}</strong>
              <p>{st.error}</p>
              <Button onClick={() => void sim.loadSimShow(lang, true)}>{t('sim.retry')}</Button>
            </div>
          ) : (
            <div className="sim-progress">
              <ProgressRing value={loading?.fraction ?? 1} size={56} label={phaseText ?? ''} />
              <span>{phaseText}</span>
            </div>
          )}
        </div>
      )}
      {section && (
        <div className="sim-chip" style={{ borderColor: section.color }} data-testid="sim-section">
          <span style={{ background: section.color }} />
          {section.label}
        </div>
      )}
      <div className="sim-corner" data-testid="sim-corner">
        {showFps && fpsLine ? (
          <span style={{ color: fpsColour(fpsLine.fps) }}>
            {Math.round(fpsLine.fps)} fps · {fpsLine.backend} · {fpsLine.quality}
          </span>
        ) : show ? (
          t(show.devices.length === 1 ? 'sim.cornerOne' : 'sim.corner', {
            n: show.devices.length,
            bpm: Math.round(show.bpm),
          })
        ) : null}
      </div>

      <div className="sim-sheet">
        <div className="sim-transport">
          <button
            type="button"
            className={`sim-icon ${clock.loop ? 'on' : ''}`}
            aria-pressed={!!clock.loop}
            aria-label={clock.loop ? t('sim.loopOff') : t('sim.loop')}
            data-testid="sim-loop"
            disabled={!show}
            onClick={() =>
              clock.setLoop(clock.loop || !show ? null : sectionLoop(show.markers, clock.nowMs(), show.durationMs))
            }
          >
            ⟲
          </button>
          <Scrubber now={now} />
          <button
            type="button"
            className="sim-icon play"
            aria-label={clock.playing ? t('sim.pause') : t('sim.play')}
            data-testid="sim-play"
            disabled={!show}
            onClick={() => clock.toggle()}
          >
            {clock.playing ? '❚❚' : '▶'}
          </button>
        </div>
        <div className="sim-times" data-testid="sim-times">
          <span>{timeText(now)}</span>
          <span>{section?.label ?? ''}</span>
          <span>{timeText(show?.durationMs ?? 0)}</span>
        </div>
        <div className="sim-tabs" role="tablist">
          {(['shows', ...(show?.choreo ? ['cues'] : []), 'rig', 'view'] as Tab[]).map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={tab === k}
              data-testid={`sim-tab-${k}`}
              onClick={() => setTab(k)}
            >
              {t(`sim.tab.${k}`)}
            </button>
          ))}
        </div>
        <div className="sim-panel" role="tabpanel">
          {tab === 'shows' && <ShowsTab onPick={pick} />}
          {tab === 'cues' && show?.choreo && <CuesTab />}
          {tab === 'rig' && <RigTab draft={draft} setDraft={setDraft} />}
          {tab === 'view' && <ViewTab showFps={showFps} setShowFps={setShowFps} />}
        </div>
      </div>
      <RecordSheet open={recordOpen} onClose={() => setRecordOpen(false)} stage={stageRef} setExposure={setExposure} />
    </section>
  );
}

function Scrubber({ now }: { now: number }) {
  const t = useT();
  const sim = simulator();
  const show = useStore(sim.store, (s) => s.show);
  const clock = sim.clock;
  const ref = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const dur = Math.max(1, show?.durationMs ?? 1);
  const pos = drag ?? now;
  const at = (clientX: number) => {
    const r = ref.current!.getBoundingClientRect();
    return Math.min(dur, Math.max(0, ((clientX - r.left) / Math.max(1, r.width)) * dur));
  };
  const pct = (ms: number) => `${(100 * ms) / dur}%`;
  const markers = show?.markers ?? [];
  return (
    <div
      ref={ref}
      className="sim-scrub"
      role="slider"
      tabIndex={0}
      aria-label={t('sim.position')}
      aria-valuemin={0}
      aria-valuemax={Math.round(dur / 1000)}
      aria-valuenow={Math.round(pos / 1000)}
      aria-valuetext={timeText(pos)}
      data-testid="sim-scrub"
      onKeyDown={(e) => {
        if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
          e.preventDefault();
          clock.seek(clock.nowMs() + (e.key === 'ArrowRight' ? 5000 : -5000));
        }
      }}
      onPointerDown={(e) => {
        if (!show) return;
        (e.target as Element).setPointerCapture?.(e.pointerId);
        setDrag(at(e.clientX));
      }}
      onPointerMove={(e) => {
        if (drag === null) return;
        const next = at(e.clientX);
        if (sectionAt(markers, next) !== sectionAt(markers, drag)) haptics.trigger('selection');
        setDrag(next);
      }}
      onPointerUp={() => {
        if (drag !== null) clock.seek(drag);
        setDrag(null);
      }}
    >
      {markers.map((m, i) => {
        const end = m.endT ?? markers.filter((x) => x.t > m.t).reduce((a, x) => Math.min(a, x.t), dur);
        return (
          <span key={`s${i}`} className="span" style={{ left: pct(m.t), width: pct(end - m.t), background: m.color }} />
        );
      })}
      {clock.loop && (
        <span
          className="loop"
          style={{ left: pct(clock.loop.startMs), width: pct(clock.loop.endMs - clock.loop.startMs) }}
        />
      )}
      {markers.map((m, i) => (
        <span key={`t${i}`} className="tick" style={{ left: pct(m.t) }} />
      ))}
      <span className="knob" style={{ left: pct(pos) }} />
      {drag !== null && (
        <span className="drag" style={{ left: pct(drag) }}>
          {timeText(drag)}
        </span>
      )}
    </div>
  );
}

function ShowsTab({ onPick }: { onPick: (s: SimSource) => void }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const library = useSession((s) => s.library);
  const sim = simulator();
  const source = useStore(sim.store, (s) => s.source);
  const shows = recentShows(library);
  const on = (s: SimSource) => JSON.stringify(s) === JSON.stringify(source);
  return (
    <div className="sim-list" data-testid="sim-shows">
      {shows.map((e) => (
        <button
          key={e.id}
          type="button"
          className={`sim-card ${on({ kind: 'library', id: e.id }) ? 'on' : ''}`}
          onClick={() => onPick({ kind: 'library', id: e.id })}
        >
          <strong>{e.name}</strong>
          <span>
            {e.deviceCount} · {timeText(e.durationMs)}
          </span>
        </button>
      ))}
      {source.kind === 'custom' && sim.customSimShow(source.key) && (
        <button type="button" className="sim-card on" onClick={() => onPick(source)}>
          <strong>{sim.customSimShow(source.key)!.name}</strong>
          <span>{t('sim.custom')}</span>
        </button>
      )}
      <button
        type="button"
        className={`sim-card ${on({ kind: 'demo' }) ? 'on' : ''}`}
        data-testid="sim-pick-demo"
        onClick={() => onPick({ kind: 'demo' })}
      >
        <strong>{t('sim.demo')}</strong>
        <span>{t('sim.demoMeta')}</span>
      </button>
      {STARTER_TEMPLATES.map((x) => (
        <button
          key={x.id}
          type="button"
          className={`sim-card tpl ${on({ kind: 'template', id: x.id }) ? 'on' : ''}`}
          style={{ backgroundImage: gradientOf(x.preview.palettes) }}
          data-testid={`sim-pick-${x.id}`}
          onClick={() => onPick({ kind: 'template', id: x.id })}
        >
          <strong>{x.name[lang]}</strong>
          <span>
            {x.bpm} BPM · {timeText(templateLengthMs(x))}
            {x.tags[0] ? ` · ${x.tags[0][lang]}` : ''}
          </span>
        </button>
      ))}
    </div>
  );
}

function CuesTab() {
  const lang = useLang((s) => s.lang);
  const sim = simulator();
  const show = useStore(sim.store, (s) => s.show);
  if (!show?.choreo) return null;
  const beat = 60000 / (show.bpm || 120);
  const cues = show.choreo.sheets
    .flatMap((s) => s.cues.map((c) => ({ c, who: s.name, color: s.color })))
    .sort((a, b) => a.c.t - b.c.t);
  return (
    <ol className="sim-cues" data-testid="sim-cues">
      {cues.map(({ c, who, color }) => (
        <li key={`${who}-${c.id}`}>
          <button type="button" onClick={() => sim.clock.seek(Math.max(0, c.t - 4 * beat))}>
            <span className="dot" style={{ background: color }} />
            <span className="time">{timeText(c.t)}</span>
            <span>
              {who}: {c.text[lang]}
            </span>
          </button>
        </li>
      ))}
    </ol>
  );
}

function RigTab({ draft, setDraft }: { draft: RigCounts; setDraft: (r: RigCounts) => void }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const sim = simulator();
  const st = useStore(sim.store);
  const notTemplate = st.source.kind !== 'template' || st.source.id === 'choreo-demo';
  const changed = rigKey(clampCounts(draft)) !== rigKey(st.rig);
  const n = totalProps(clampCounts(draft));
  const apply = () => {
    sim.setSimRig(draft);
    if (notTemplate) sim.setSimSource({ kind: 'template', id: 'chase-showcase' });
    void sim.loadSimShow(lang, true);
  };
  return (
    <div className="sim-rig" data-testid="sim-rig">
      {notTemplate && <p className="muted">{t('sim.rigNote')}</p>}
      <div className="sim-chips" role="group" aria-label={t('sim.rigPresets')}>
        {RIG_PRESETS.map((p) => (
          <button key={p.id} type="button" className="sim-chipbtn" onClick={() => setDraft({ ...p.rig })}>
            {p.name[lang]}
          </button>
        ))}
      </div>
      {RIG_KINDS.map((k) => (
        <div key={k.id} className="sim-row">
          <span className="dot" style={{ background: k.color }} />
          <span className="grow">{k.name[lang]}</span>
          <Stepper
            label={k.name[lang]}
            value={draft[k.id] ?? 0}
            min={0}
            max={k.max}
            onChange={(v) => {
              const old = draft[k.id] ?? 0;
              const step = k.paired ? (v > old ? old + 2 : Math.max(0, old - 2)) : v;
              setDraft({ ...draft, [k.id]: Math.min(k.max, step) });
            }}
          />
        </div>
      ))}
      <Button onClick={apply} disabled={n === 0 || (!changed && !notTemplate)} data-testid="sim-rig-apply">
        {n === 0 ? t('sim.rigAdd') : changed ? t('sim.rigUse', { n }) : t('sim.rigInUse')}
      </Button>
    </div>
  );
}

function ViewTab({ showFps, setShowFps }: { showFps: boolean; setShowFps: (v: boolean) => void }) {
  const t = useT();
  const sim = simulator();
  const st = useStore(sim.store);
  const clock = sim.clock;
  return (
    <div className="sim-view" data-testid="sim-view">
      <Segmented
        label={t('sim.cam')}
        value={st.camera}
        options={CAMERAS.map((c) => ({ value: c, label: t(`sim.cam.${c}`) }))}
        onChange={(c) => sim.setSimCamera(c)}
      />
      <label className="sim-row">
        <span className="grow">
          {t('sim.brightness')} {Math.round(st.brightness * 100)} %
        </span>
        <Range
          label={t('sim.brightness')}
          min={5}
          max={100}
          value={Math.round(st.brightness * 100)}
          onChange={(v) => sim.setSimBrightness(v / 100)}
        />
      </label>
      <Segmented
        label={t('sim.quality')}
        value={st.quality}
        options={[
          { value: 'low', label: t('sim.q.low') },
          { value: 'medium', label: t('sim.q.medium') },
        ]}
        onChange={(q) => sim.setSimQuality(q)}
      />
      <div className="sim-row">
        <span className="grow">{t('sim.trails')}</span>
        <Switch label={t('sim.trails')} checked={st.trails} onChange={(v) => sim.setSimTrails(v)} />
      </div>
      <div className="sim-row">
        <span className="grow">{clock.muted ? t('sim.muted') : t('sim.music')}</span>
        <Switch label={t('sim.music')} checked={!clock.muted} onChange={(v) => clock.setMuted(!v)} />
      </div>
      <div className="sim-row">
        <span className="grow">{t('sim.fps')}</span>
        <Switch label={t('sim.fps')} checked={showFps} onChange={setShowFps} />
      </div>
      <p className="muted">{t('sim.engineNote')}</p>
    </div>
  );
}
