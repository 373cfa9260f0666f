// The music, automatic-show and choreography widgets: the demo song analysed and drawn, curves
// baked from it, automatic shows built from it on a 3D stage, a trick lab, a mini choreography
// with its cue sheets, the pair timings and the easings of a move.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import type { AutoShowStyle } from '../../../../app/authoring/autoshow';
import { envelopeCurve } from '../../../../app/authoring/autoshow';
import { createProject } from '../../../../app/authoring/model/factories';
import type { Project } from '../../../../app/authoring/model/schema';
import { evalCurve } from '../../../../app/authoring/timeline/curve';
import { easeProgress } from '../../../../app/authoring/timeline/ease';
import { countsText } from '../../../../app/explore/choreo/cues';
import { ChoreoEvaluator } from '../../../../app/explore/choreo/evaluator';
import { choreoPropInfo } from '../../../../app/explore/rig/deviceRig';
import { stageFor } from '../../../../app/explore/sim/virtualRig';
import type { GetColors } from '../../../../app/explore/stage/stageFrame';
import { hueRun } from '../../../../app/explore/stage/stageMath';
import { StageView, type StageTime } from '../../../../app/explore/stage/StageView';
import { compileTrick } from '../../../../app/explore/tricks/trick';
import { cycleBeatsOf, isApproximate, LoopClock, trickName, trickStage } from '../../../../app/screens/tricks/model';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice, SelectChoice, Stat, Stats } from '../controls';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { TimelineView } from '../timeline/TimelineView';
import type { TimelineMarker, TimelineTrack } from '../timeline/types';
import { WidgetCard } from '../WidgetCard';
import { useAudioPlayer, type AudioPlayer } from './audio';
import {
  buildAutoShow,
  CHOREO_HUES,
  CHOREO_MS,
  CHOREO_PERFORMERS,
  countAt,
  CURVE_SOURCES,
  cueSheet,
  DEFAULT_CURVE,
  drawSeed,
  EASE_SAMPLES,
  easeAnimation,
  EASES,
  labParams,
  labPropType,
  labTricks,
  loopSection,
  loopTime,
  miniChoreoProject,
  nextCue,
  pairOf,
  planeParam,
  planXY,
  PLANES,
  STYLES,
  timelineHeight,
  TRACK_COLOURS,
  VTG_RATE,
  vtgLeft,
  type AutoShow,
  type CurveKey,
  type Direction,
  type Plane,
  type Timing,
} from './rules';
import { columnPeaks, drawWave, sectionColour, sectionName, songDurationMs, useSong, type DemoSong } from './song';
import './music.css';

// ---- shared pieces -------------------------------------------------------------------------------

/** Whether the element is on screen (always, where the platform cannot tell). */
function useOnScreen(ref: React.RefObject<Element | null>): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.isIntersecting)));
    io.observe(el);
    return () => io.disconnect();
  }, [ref]);
  return visible;
}

/** The page's clock, refreshed every display frame while `active` (or every `everyMs`). */
function useTicker(active: boolean, everyMs = 0): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!active) return;
    if (everyMs > 0) {
      const id = setInterval(() => setNow(performance.now()), everyMs);
      return () => clearInterval(id);
    }
    let raf = 0;
    const tick = () => {
      setNow(performance.now());
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [active, everyMs]);
  return now;
}

function ActionButton(props: { onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className="demo-btn mu-action" onClick={props.onClick} disabled={props.disabled}>
      {props.children}
    </button>
  );
}

function Chips<T extends string | number>(props: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <div className="mu-chips" role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          className="demo-chip mu-chip"
          aria-pressed={o.value === props.value}
          onClick={() => props.onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

const WAVE_HEIGHT = 150;

/** The song's waveform on a canvas as wide as its box, redrawn every frame while playing. */
function Waveform(props: {
  song: DemoSong | null;
  audio: AudioPlayer;
  revealMs: () => number;
  curve?: ((ms: number) => number) | null;
  onClick?: () => void;
  label: string;
}) {
  const lang = useLang();
  const canvas = useRef<HTMLCanvasElement>(null);
  const live = useRef(props);
  live.current = props;
  const peaks = useRef<{ width: number; song: DemoSong; peaks: Float32Array } | null>(null);
  const draw = useCallback(() => {
    const c = canvas.current;
    const p = live.current;
    if (!c) return;
    const width = Math.max(200, Math.round(c.clientWidth || 640));
    const dpr = globalThis.devicePixelRatio || 1;
    if (c.width !== Math.round(width * dpr)) c.width = Math.round(width * dpr);
    if (c.height !== Math.round(WAVE_HEIGHT * dpr)) c.height = Math.round(WAVE_HEIGHT * dpr);
    const ctx = c.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (!p.song) {
      ctx.fillStyle = '#07080b';
      ctx.fillRect(0, 0, width, WAVE_HEIGHT);
      return;
    }
    if (!peaks.current || peaks.current.width !== width || peaks.current.song !== p.song)
      peaks.current = { width, song: p.song, peaks: columnPeaks(p.song.pcm, width) };
    drawWave(ctx, width, WAVE_HEIGHT, p.song, peaks.current.peaks, {
      revealMs: p.revealMs(),
      playheadMs: p.audio.playing || p.audio.nowMs() > 0 ? p.audio.nowMs() : null,
      curve: p.curve ?? null,
      lang,
    });
  }, [lang]);
  useEffect(() => {
    draw();
    if (!props.audio.playing) return;
    let raf = 0;
    const tick = () => {
      draw();
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  });
  useEffect(() => {
    const c = canvas.current;
    if (!c || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => draw());
    ro.observe(c);
    return () => ro.disconnect();
  }, [draw]);
  return (
    <canvas
      ref={canvas}
      className="mu-wave"
      style={{ height: WAVE_HEIGHT }}
      role="img"
      aria-label={props.label}
      onClick={props.onClick}
    />
  );
}

// ---- BeatAnalysis ----------------------------------------------------------------------------------

export function BeatAnalysis() {
  const l = useL();
  const lang = useLang();
  const song = useSong();
  const audio = useAudioPlayer(song);
  const [reveal, setReveal] = useState(true);
  const a = song?.analysis;
  const revealMs = () => (audio.playing && reveal ? audio.nowMs() : Infinity);
  const key = a?.key ? `${a.key.tonic} ${a.key.mode === 'major' ? 'dur' : 'moll'}` : '–';
  const action = !song ? (
    <ActionButton onClick={() => {}} disabled>
      {l('Analyzuji…', 'Analysing…')}
    </ActionButton>
  ) : audio.playing ? (
    <ActionButton onClick={audio.stop}>{l('■ Zastavit', '■ Stop')}</ActionButton>
  ) : (
    <ActionButton
      onClick={() => {
        setReveal(true);
        audio.play(0);
      }}
    >
      {l('▶ Přehrát a analyzovat', '▶ Play & analyse')}
    </ActionButton>
  );
  return (
    <WidgetCard
      title={l('Analýza rytmu naživo', 'Beat analysis, live')}
      hint={l(
        'Ukázková píseň prošla stejnou analýzou jako vaše skladby: tempo, doby, takty a úseky. Kliknutím do obrázku odkryjete celou píseň.',
        'The demo song went through the same analysis as your songs: tempo, beats, bars and sections. Click the picture to reveal the whole song.',
      )}
      actions={action}
      wide
    >
      <Waveform
        song={song}
        audio={audio}
        revealMs={revealMs}
        onClick={() => setReveal(false)}
        label={l('Průběh písně s dobami a úseky', 'The song’s waveform with beats and sections')}
      />
      <Stats>
        <Stat
          tone="accent"
          value={a ? fmtNumber(lang, a.bpm, 1) : '–'}
          label={`BPM (${a ? fmtNumber(lang, a.bpmConfidence * 100) : '–'} %)`}
        />
        <Stat value={a ? fmtNumber(lang, a.beats.length) : '–'} label={l('dob', 'beats')} />
        <Stat value={a ? `${a.beatsPerBar}/4` : '–'} label={l('takt', 'metre')} />
        <Stat value={a ? fmtNumber(lang, a.sections.length) : '–'} label={l('úseků', 'sections')} />
        <Stat value={a ? key : '–'} label={l('tónina', 'key')} />
      </Stats>
    </WidgetCard>
  );
}

// ---- CurveBaker ------------------------------------------------------------------------------------

export function CurveBaker() {
  const l = useL();
  const lang = useLang();
  const song = useSong();
  const audio = useAudioPlayer(song);
  const [key, setKey] = useState<CurveKey>(DEFAULT_CURVE);
  const curve = useMemo(() => {
    if (!song) return null;
    const def = CURVE_SOURCES.find((s) => s.key === key)!;
    try {
      return envelopeCurve(song.analysis, def.source, { ...def.shaping, startMs: 0, endMs: songDurationMs(song) });
    } catch (e) {
      console.error('[academy] the curve could not be baked', e);
      return null;
    }
  }, [song, key]);
  const value = useMemo(() => (curve ? (ms: number) => evalCurve(curve, ms) : null), [curve]);
  return (
    <WidgetCard
      title={l('Křivky ze zvuku', 'Curves from audio')}
      hint={l(
        'Vyberte, co v hudbě má křivku řídit. Tyrkysová čára je křivka, kterou program uloží do show.',
        'Choose what in the music drives the curve. The cyan line is the curve the program stores in the show.',
      )}
      actions={
        audio.playing ? (
          <ActionButton onClick={audio.stop}>{l('■ Zastavit', '■ Stop')}</ActionButton>
        ) : (
          <ActionButton onClick={() => audio.play()} disabled={!song}>
            {song ? l('▶ Poslechnout', '▶ Listen') : l('Analyzuji…', 'Analysing…')}
          </ActionButton>
        )
      }
      wide
    >
      <Chips
        label={l('Zdroj křivky', 'Curve source')}
        value={key}
        options={CURVE_SOURCES.map((s) => ({ value: s.key, label: lang === 'cs' ? s.cs : s.en }))}
        onChange={setKey}
      />
      <Waveform
        song={song}
        audio={audio}
        revealMs={() => Infinity}
        curve={value}
        label={l('Průběh písně s křivkou', 'The song’s waveform with the curve')}
      />
      {curve && (
        <p className="mu-note">
          {l(
            `Křivka má ${fmtNumber(lang, curve.points.length)} bodů (zjednodušeno, aby se vešla do show).`,
            `The curve has ${fmtNumber(lang, curve.points.length)} points (simplified to fit into the show).`,
          )}
        </p>
      )}
    </WidgetCard>
  );
}

// ---- the automatic show on the stage ---------------------------------------------------------------

const EMPTY_PROJECT: Project = createProject({ id: 'empty', name: '', createdAt: '', modifiedAt: '' });

/** The rig's show for the song, rebuilt when the style or seed change; none when the build fails. */
function useAutoShow(song: DemoSong | null, style: AutoShowStyle, seed: number): AutoShow | null {
  return useMemo(() => {
    if (!song) return null;
    try {
      return buildAutoShow(song.analysis, songDurationMs(song), style, seed);
    } catch (e) {
      console.error('[academy] the automatic show could not be built', e);
      return null;
    }
  }, [song, style, seed]);
}

/** The show's props on the 3D stage, lit by the compiled show at the time source's time. */
function ShowStage(props: {
  show: AutoShow | null;
  showMs: () => number;
  autoRotate?: boolean;
  overlay?: (compileMs: number) => ReactNode;
  label: string;
  className?: string;
  style?: React.CSSProperties;
}) {
  const project = props.show?.project ?? EMPTY_PROJECT;
  const state = useDemoPlayer(project);
  const stage = useMemo(
    () => (props.show ? stageFor(project) : { devices: [], performers: [] }),
    [props.show, project],
  );
  const live = useRef(props.showMs);
  live.current = props.showMs;
  const time = useMemo<StageTime>(() => ({ getShowTimeUs: () => live.current() * 1000, playing: true }), []);
  const getColors = useMemo<GetColors>(() => state.player.getColors, [state.player]);
  return (
    <div className={props.className ?? 'mu-stage'} style={props.style}>
      <StageView
        devices={stage.devices}
        performers={stage.performers}
        getColors={state.ready ? getColors : null}
        time={time}
        bpm={project.tempo.bpm}
        quality="medium"
        trails="eye"
        camera="audience"
        lighting="stage"
        autoRotate={props.autoRotate ?? false}
        ariaLabel={props.label}
        testId="music-stage"
      />
      {props.overlay && state.info && <div className="viewport-overlay">{props.overlay(state.info.compileMs)}</div>}
    </div>
  );
}

/** The generated tracks and their clips over the song, the markers and the playhead. */
function ShowTimeline(props: {
  show: AutoShow;
  song: DemoSong;
  nowMs: number;
  onSeek: (ms: number) => void;
  label: string;
}) {
  const { project } = props.show;
  const a = props.song.analysis;
  const tracks = useMemo<TimelineTrack[]>(
    () =>
      project.tracks.map((t, i) => {
        const color = TRACK_COLOURS[i % TRACK_COLOURS.length]!;
        return {
          id: t.id,
          name: t.name,
          color,
          height: 26,
          clips: t.clips.map((c) => ({ id: c.id, start: c.start, end: c.end, color, label: c.effect })),
        };
      }),
    [project],
  );
  const markers = useMemo<TimelineMarker[]>(
    () =>
      project.markers.map((m) => ({
        id: m.id,
        t: m.t,
        ...(m.endT !== undefined ? { endT: m.endT } : {}),
        label: m.label,
        color: m.color,
      })),
    [project],
  );
  return (
    <div className="mu-timeline">
      <TimelineView
        tracks={tracks}
        durationMs={project.durationMs}
        tempo={{ bpm: a.bpm, offsetMs: a.offsetMs, beatsPerBar: a.beatsPerBar || 4 }}
        markers={markers}
        headerWidth={130}
        playheadMs={props.nowMs}
        height={timelineHeight(tracks.length)}
        onSeek={props.onSeek}
        ariaLabel={props.label}
      />
    </div>
  );
}

export function AutoShowDemo() {
  const l = useL();
  const lang = useLang();
  const song = useSong();
  const audio = useAudioPlayer(song);
  const [style, setStyle] = useState<AutoShowStyle>('energetic');
  const [seed, setSeed] = useState(7);
  const show = useAutoShow(song, style, seed);
  const section = useMemo(() => (show ? loopSection(show.plan) : null), [show]);
  const start = useRef(performance.now());
  const showMs = () =>
    audio.playing ? audio.nowMs() : section ? loopTime(section, performance.now() - start.current) : 0;
  // The playhead and the silent loop's clock move every 150 ms.
  const box = useRef<HTMLDivElement>(null);
  useTicker(useOnScreen(box) && !!show, 150);
  const styleNames: Record<AutoShowStyle, string> = {
    calm: l('Klidný', 'Calm'),
    energetic: l('Energický', 'Energetic'),
    club: l('Klub', 'Club'),
    theatrical: l('Divadelní', 'Theatrical'),
  };
  const clips = show?.plan.summary.clipsAdded ?? 0;
  const tracks = show?.plan.tracks.length ?? 0;
  return (
    <WidgetCard
      title={l('Auto-show v prohlížeči', 'Auto-show in your browser')}
      hint={l(
        'Stejný tvůrce automatických show jako v aplikaci: vyberte styl, nebo si nechte vylosovat jinou variantu.',
        'The same automatic show builder as in the app: pick a style, or draw another variant.',
      )}
      actions={
        !song ? (
          <ActionButton onClick={() => {}} disabled>
            {l('Analyzuji…', 'Analysing…')}
          </ActionButton>
        ) : audio.playing ? (
          <ActionButton onClick={audio.stop}>{l('❚❚ Pozastavit', '❚❚ Pause')}</ActionButton>
        ) : (
          <ActionButton onClick={() => audio.play()}>{l('▶ Přehrát show', '▶ Play the show')}</ActionButton>
        )
      }
      wide
    >
      <div ref={box}>
        <div className="mu-row">
          <Chips
            label={l('Styl', 'Style')}
            value={style}
            options={STYLES.map((s) => ({ value: s, label: styleNames[s] }))}
            onChange={setStyle}
          />
          <span className="demo-chip mu-chip mu-seed">
            {l('semínko', 'seed')} {seed}
          </span>
          <button type="button" className="demo-chip mu-chip" onClick={() => setSeed(drawSeed())}>
            <span aria-hidden>⚄</span> {l('Jiná varianta', 'Another variant')}
          </button>
        </div>
        <ShowStage
          show={show}
          showMs={showMs}
          label={l('Automatická show na 3D scéně', 'The automatic show on the 3D stage')}
          overlay={(ms) =>
            l(
              `${fmtNumber(lang, clips)} klipů · ${fmtNumber(lang, tracks)} stop · zkompilováno za ${fmtNumber(lang, ms)} ms`,
              `${fmtNumber(lang, clips)} clips · ${fmtNumber(lang, tracks)} tracks · compiled in ${fmtNumber(lang, ms)} ms`,
            )
          }
        />
        {show && (
          <>
            <ShowTimeline
              show={show}
              song={song!}
              nowMs={showMs()}
              onSeek={audio.seek}
              label={l('Časová osa vytvořené show', 'The timeline of the generated show')}
            />
            <div className="mu-pills">
              {show.plan.summary.sections.map((s) => (
                <span
                  key={s.index}
                  className="mu-pill"
                  style={{ borderColor: sectionColour(s.name) }}
                  title={Object.entries(s.effects)
                    .map(([track, fx]) => `${track}: ${fx.join(', ')}`)
                    .join('\n')}
                >
                  <span className="mu-swatch" style={{ background: sectionColour(s.name) }} aria-hidden />
                  {sectionName(s.name, lang)} · {l('úroveň', 'tier')} {s.tier}
                </span>
              ))}
            </div>
          </>
        )}
      </div>
    </WidgetCard>
  );
}

// ---- HeroShow --------------------------------------------------------------------------------------

const HERO_LOOP = { start: 16000, end: 36000 };

export function HeroShow() {
  const l = useL();
  const song = useSong();
  const audio = useAudioPlayer(song);
  const show = useAutoShow(song, 'energetic', 3);
  const start = useRef(performance.now());
  const showMs = () => (audio.playing ? audio.nowMs() : loopTime(HERO_LOOP, performance.now() - start.current));
  return (
    <WidgetCard
      title={l('Vaše první show hraje sama', 'Your first show plays itself')}
      hint={l(
        'Šest rekvizit ve čtyřech rukou a show, kterou program sestavil z hudby sám. Tažením scénu otočíte.',
        'Six props in four performers’ hands and a show the program built from the music by itself. Drag to turn the stage.',
      )}
      actions={
        !show ? (
          <ActionButton onClick={() => {}} disabled>
            {l('Připravuji…', 'Preparing…')}
          </ActionButton>
        ) : audio.playing ? (
          <ActionButton onClick={audio.stop}>{l('■ Zastavit', '■ Stop')}</ActionButton>
        ) : (
          <ActionButton onClick={() => audio.play()}>{l('▶ Přehrát s hudbou', '▶ Play with music')}</ActionButton>
        )
      }
      wide
    >
      <ShowStage
        show={show}
        showMs={showMs}
        autoRotate
        className="mu-stage mu-hero"
        label={l('Show na 3D scéně', 'The show on the 3D stage')}
      />
    </WidgetCard>
  );
}

// ---- TrickLab --------------------------------------------------------------------------------------

export function TrickLab(props: { trick?: unknown }) {
  const l = useL();
  const lang = useLang();
  const tricks = useMemo(() => labTricks(), []);
  const wanted = typeof props.trick === 'string' ? props.trick : 'poi.weave.3beat';
  const [id, setId] = useState(() => (tricks.some((t) => t.id === wanted) ? wanted : (tricks[0]?.id ?? '')));
  const trick = tricks.find((t) => t.id === id) ?? tricks[0];
  const [bpm, setBpm] = useState(100);
  const [plane, setPlane] = useState<Plane>('wall');
  const clock = useRef<LoopClock | null>(null);
  clock.current ??= new LoopClock(100, performance.now());
  const hasPlane = trick ? planeParam(trick) !== null : false;
  const params = useMemo(() => (trick ? labParams(trick, hasPlane ? plane : null) : {}), [trick, hasPlane, plane]);
  const stage = useMemo(() => {
    if (!trick) return null;
    try {
      return trickStage(trick, labPropType(trick), bpm, params);
    } catch (e) {
      console.error('[academy] the trick could not be staged', e);
      return null;
    }
  }, [trick, bpm, params]);
  const time = useMemo<StageTime>(
    () => ({ getShowTimeUs: () => clock.current!.showMs(performance.now()) * 1000, playing: true }),
    [],
  );
  const getColors = useMemo<GetColors>(
    () => (deviceId, _t, out) => {
      const c = stage?.colours.get(deviceId);
      if (c) out.set(c.subarray(0, out.length));
    },
    [stage],
  );
  if (!trick) return null;
  const beats = cycleBeatsOf(trick, params);
  let turns = 0;
  try {
    turns = compileTrick(trick, params).revPerSec(bpm);
  } catch {
    /* no turns for a trick that does not compile */
  }
  const pair = pairOf(trick);
  const note = lang === 'cs' ? (trick.led?.noteCs ?? trick.led?.note) : trick.led?.note;
  const changeTempo = (v: number) => {
    clock.current!.setTempo(v, performance.now());
    setBpm(v);
  };
  const planeNames: Record<Plane, string> = {
    wall: l('stěna', 'wall'),
    wheel: l('kolo', 'wheel'),
    floor: l('podlaha', 'floor'),
  };
  return (
    <WidgetCard
      title={l('Laboratoř triků', 'Trick lab')}
      hint={l(
        'Trik z knihovny na jednom účinkujícím. Změňte tempo nebo rovinu; tažením kameru otočíte.',
        'A trick from the library on one performer. Change the tempo or the plane; drag to orbit the camera.',
      )}
      wide
    >
      <div
        className="mu-stage"
        data-testid="trick-lab-stage"
        data-devices={stage?.devices.map((d) => `${d.id}:${d.stage.bindTo}`).join(' ')}
      >
        {stage && (
          <StageView
            devices={stage.devices}
            performers={stage.performers}
            choreo={stage.evaluator}
            getColors={getColors}
            time={time}
            bpm={bpm}
            quality="medium"
            trails="eye"
            camera="hero"
            lighting="stage"
            stageLight={1.6}
            ariaLabel={trickName(trick, lang)}
            testId="trick-lab-view"
          />
        )}
        {isApproximate(trick) && (
          <div className="viewport-overlay">
            <span className="mu-pill">{l('přibližný', 'approximate')}</span>
          </div>
        )}
      </div>
      <ControlGrid>
        <SelectChoice
          label={l('Trik', 'Trick')}
          value={trick.id}
          options={tricks.map((t) => ({ value: t.id, label: trickName(t, lang) }))}
          onChange={setId}
        />
        <RangeControl
          label={l('Tempo', 'Tempo')}
          value={bpm}
          min={60}
          max={160}
          unit="BPM"
          defaultValue={100}
          onChange={changeTempo}
        />
        {hasPlane && (
          <SegmentedChoice<Plane>
            label={l('Rovina', 'Plane')}
            value={plane}
            options={PLANES.map((p) => ({ value: p, label: planeNames[p] }))}
            onChange={setPlane}
          />
        )}
      </ControlGrid>
      <Stats>
        <Stat value={fmtNumber(lang, beats, 2)} label={l('dob na smyčku', 'beats per loop')} />
        <Stat tone="accent" value={fmtNumber(lang, turns, 2)} label={l('otáček za sekundu', 'turns per second')} />
        <Stat
          value={
            pair
              ? `${pair.timing === 'together' ? l('společný čas', 'together time') : l('dělený čas', 'split time')}, ${
                  pair.direction === 'same'
                    ? l('stejný směr', 'same direction')
                    : l('opačný směr', 'opposite direction')
                }`
              : l('jedna rekvizita', 'one prop')
          }
          label={l('časování a směr', 'timing and direction')}
        />
      </Stats>
      {note && (
        <p className="mu-note">
          {l('S LED: ', 'With LEDs: ')}
          {note}
        </p>
      )}
    </WidgetCard>
  );
}

// ---- MiniChoreo ------------------------------------------------------------------------------------

function choreoModel() {
  const project = miniChoreoProject();
  const stage = stageFor(project);
  const evaluator = new ChoreoEvaluator(project, { propInfo: choreoPropInfo(stage.devices) });
  const colours = new Map(
    stage.devices.map((d) => [d.id, hueRun(CHOREO_HUES[d.id] ?? 0, d.profile.pixels.count)] as const),
  );
  return { project, stage, evaluator, colours };
}

function StagePlan(props: { model: ReturnType<typeof choreoModel>; nowMs: number; label: string }) {
  const { evaluator } = props.model;
  const wings = evaluator.choreo.stage.wings;
  const [x0, y0] = planXY(-5, -8);
  const [x1, y1] = planXY(5, 0);
  return (
    <svg className="mu-plan" viewBox="0 0 100 86" role="img" aria-label={props.label}>
      <rect x={x0} y={y0} width={x1 - x0} height={y1 - y0} className="mu-plan-stage" />
      <line x1={0} x2={100} y1={y1} y2={y1} className="mu-plan-audience" />
      {wings.map((w) => {
        const [x, y] = planXY(Math.max(-6.5, Math.min(6.5, w.pos.x)), Math.max(-9.5, w.pos.z));
        return (
          <text key={w.id} x={x} y={y + 1} className="mu-plan-wing" textAnchor="middle">
            {w.id}
          </text>
        );
      })}
      {CHOREO_PERFORMERS.map((p) => {
        const present = evaluator.isPresent(p.id, props.nowMs);
        const [sx, sz] = evaluator.stageXZ(p.id, props.nowMs);
        const [x, y] = planXY(sx, sz);
        const yaw = (evaluator.yawDeg(p.id, props.nowMs) * Math.PI) / 180;
        const path: string[] = [];
        for (let t = Math.max(0, props.nowMs - 4000); t <= props.nowMs; t += 250) {
          if (!evaluator.isPresent(p.id, t)) continue;
          const [px, pz] = evaluator.stageXZ(p.id, t);
          const [qx, qy] = planXY(px, pz);
          path.push(`${qx.toFixed(2)},${qy.toFixed(2)}`);
        }
        return (
          <g key={p.id} opacity={present ? 1 : 0.25}>
            {path.length > 1 && <polyline points={path.join(' ')} stroke={p.color} className="mu-plan-path" />}
            <line
              x1={x}
              y1={y}
              x2={x + 4 * Math.sin(yaw)}
              y2={y + 4 * Math.cos(yaw)}
              stroke={p.color}
              className="mu-plan-facing"
            />
            <circle cx={x} cy={y} r={1.8} fill={p.color} />
            <text x={x} y={y - 3} className="mu-plan-name" textAnchor="middle">
              {p.name}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

export function MiniChoreo() {
  const l = useL();
  const lang = useLang();
  const model = useMemo(() => choreoModel(), []);
  const clock = useMemo(() => new DemoClock(0, true, CHOREO_MS), []);
  const box = useRef<HTMLDivElement>(null);
  useTicker(useOnScreen(box), 66);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const nowMs = clock.nowMs();
  const [actor, setActor] = useState<string>(CHOREO_PERFORMERS[2].id);
  const rows = useMemo(() => cueSheet(model.project, model.evaluator, actor, lang), [model, actor, lang]);
  const next = nextCue(rows, model.project.tempo, nowMs);
  const time = useMemo<StageTime>(() => ({ getShowTimeUs: () => clock.getShowTimeUs(), playing: true }), [clock]);
  const getColors = useMemo<GetColors>(
    () => (id, _t, out) => {
      const c = model.colours.get(id);
      if (c) out.set(c.subarray(0, out.length));
    },
    [model],
  );
  return (
    <WidgetCard
      title={l('Malá choreografie', 'A mini choreography')}
      hint={l(
        'Tři performeři, nástupy, formace, triky a odchod. Vyberte, kým jste, a sledujte svůj list pokynů.',
        'Three performers, entrances, formations, tricks and an exit. Choose who you are and follow your cue sheet.',
      )}
      wide
    >
      <div ref={box}>
        <div className="mu-choreo">
          <div className="mu-stage">
            <StageView
              devices={model.stage.devices}
              performers={model.stage.performers}
              choreo={model.evaluator}
              getColors={getColors}
              time={time}
              bpm={model.project.tempo.bpm}
              quality="medium"
              trails="eye"
              camera="audience"
              lighting="stage"
              ariaLabel={l('Choreografie na 3D scéně', 'The choreography on the 3D stage')}
              testId="mini-choreo-stage"
            />
            <div className="viewport-overlay">
              {`${fmtNumber(lang, nowMs / 1000, 1)} s · ${l('doba', 'count')} ${countAt(model.project.tempo, nowMs)}`}
            </div>
          </div>
          <StagePlan model={model} nowMs={nowMs} label={l('Plán scény shora', 'The stage plan from above')} />
        </div>
        <ControlGrid>
          <RangeControl
            label={l('Čas', 'Time')}
            value={Math.round(nowMs / 50) * 50}
            min={0}
            max={CHOREO_MS}
            step={50}
            format={(v) => `${fmtNumber(lang, v / 1000, 1)} s`}
            onChange={(v) => {
              clock.seek(v);
              redraw();
            }}
          />
          <SelectChoice
            label={l('Jsem', 'I am')}
            value={actor}
            options={CHOREO_PERFORMERS.map((p) => ({ value: p.id, label: p.name }))}
            onChange={setActor}
          />
        </ControlGrid>
        <p className="mu-next" data-testid="mini-choreo-next">
          {next
            ? `${l('Další: ', 'Next: ')}${next.row.text} ${l('za', 'in')} ${countsText(lang, next.inCounts)}`
            : l('Žádné další nástupy.', 'No more cues.')}
        </p>
        <table className="mu-cues">
          <thead>
            <tr>
              <th scope="col">{l('Doba', 'Count')}</th>
              <th scope="col">{l('Co', 'What')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} className={next?.index === i ? 'mu-cue-next' : r.t <= nowMs ? 'mu-cue-past' : undefined}>
                <td>{r.count}</td>
                <td>{r.text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </WidgetCard>
  );
}

// ---- VtgPairs --------------------------------------------------------------------------------------

const PAIRS: readonly { timing: Timing; direction: Direction; cs: string; en: string }[] = [
  { timing: 'together', direction: 'same', cs: 'např. točení ve společném čase', en: 'e.g. together-time spins' },
  { timing: 'split', direction: 'same', cs: 'např. weave a mlýnek', en: 'e.g. weaves and windmills' },
  { timing: 'together', direction: 'opposite', cs: 'např. motýlek', en: 'e.g. butterfly' },
  { timing: 'split', direction: 'opposite', cs: 'např. dělený motýlek', en: 'e.g. split butterfly' },
];

function PairFigure(props: { theta: number; timing: Timing; direction: Direction }) {
  const left = vtgLeft(props.theta, props.timing, props.direction);
  // Angles are measured from the top, clockwise as the audience sees the wall plane.
  const head = (cx: number, a: number) => [cx + 18 * Math.sin(a), 30 - 18 * Math.cos(a)] as const;
  const [lx, ly] = head(30, left);
  const [rx, ry] = head(80, props.theta);
  return (
    <svg viewBox="0 0 110 60" className="mu-pair" aria-hidden>
      <circle cx={30} cy={30} r={18} className="mu-pair-ring" />
      <circle cx={80} cy={30} r={18} className="mu-pair-ring" />
      <line x1={30} y1={30} x2={lx} y2={ly} className="mu-pair-tether" />
      <line x1={80} y1={30} x2={rx} y2={ry} className="mu-pair-tether" />
      <circle cx={lx} cy={ly} r={4} fill="#20e0ff" />
      <circle cx={rx} cy={ry} r={4} fill="#ff4f7a" />
      <circle cx={30} cy={30} r={2} className="mu-pair-hand" />
      <circle cx={80} cy={30} r={2} className="mu-pair-hand" />
    </svg>
  );
}

export function VtgPairs() {
  const l = useL();
  const box = useRef<HTMLDivElement>(null);
  const now = useTicker(useOnScreen(box));
  const start = useRef(now);
  const theta = (((now - start.current) / 1000) * VTG_RATE) % (2 * Math.PI);
  const timingName = (t: Timing) =>
    t === 'together' ? l('společný čas', 'together time') : l('dělený čas', 'split time');
  const dirName = (d: Direction) =>
    d === 'same' ? l('stejný směr', 'same direction') : l('opačný směr', 'opposite direction');
  return (
    <WidgetCard
      title={l('Časování a směr dvojice (VTG)', 'Pair timing and direction (VTG)')}
      hint={l(
        'Pravé poi (červené) je vztažné, levé (tyrkysové) ho následuje podle časování a směru.',
        'The right poi (red) is the reference; the left one (cyan) follows it by the timing and direction.',
      )}
      wide
    >
      <div className="mu-pairs" ref={box}>
        {PAIRS.map((p) => (
          <figure key={`${p.timing}-${p.direction}`} className="mu-figure">
            <PairFigure theta={theta} timing={p.timing} direction={p.direction} />
            <figcaption>
              <strong>
                {timingName(p.timing)}, {dirName(p.direction)}
              </strong>
              <span>{l(p.cs, p.en)}</span>
            </figcaption>
          </figure>
        ))}
      </div>
    </WidgetCard>
  );
}

// ---- EaseCurves ------------------------------------------------------------------------------------

function EaseFigure(props: { ease: (typeof EASES)[number]['ease']; progress: number }) {
  const pts = useMemo(
    () =>
      Array.from({ length: EASE_SAMPLES }, (_, i) => {
        const u = i / (EASE_SAMPLES - 1);
        return `${(8 + 84 * u).toFixed(2)},${(92 - 60 * easeProgress(props.ease, u)).toFixed(2)}`;
      }),
    [props.ease],
  );
  const v = easeProgress(props.ease, props.progress);
  return (
    <svg viewBox="0 0 100 100" className="mu-ease" aria-hidden>
      <line x1={8} x2={92} y1={12} y2={12} className="mu-ease-track" />
      <circle cx={8 + 84 * v} cy={12} r={3.5} className="mu-ease-dot" />
      <rect x={8} y={32} width={84} height={60} className="mu-ease-box" />
      <polyline points={pts.join(' ')} className="mu-ease-curve" />
      <circle cx={8 + 84 * props.progress} cy={92 - 60 * v} r={3} className="mu-ease-dot" />
    </svg>
  );
}

export function EaseCurves() {
  const l = useL();
  const lang = useLang();
  const box = useRef<HTMLDivElement>(null);
  const now = useTicker(useOnScreen(box));
  const start = useRef(now);
  const progress = easeAnimation(now - start.current);
  return (
    <WidgetCard
      title={l('Zrychlení a zpomalení přesunu', 'Easing of a move')}
      hint={l(
        'Horní tečka je účinkující na cestě, dolní ukazuje průběh na křivce: čas vodorovně, dráha svisle.',
        'The upper dot is the performer on the path; the lower one follows the curve: time across, distance up.',
      )}
      wide
    >
      <div className="mu-eases" ref={box}>
        {EASES.map((e) => (
          <figure key={e.en} className="mu-figure">
            <EaseFigure ease={e.ease} progress={progress} />
            <figcaption>{lang === 'cs' ? e.cs : e.en}</figcaption>
          </figure>
        ))}
      </div>
    </WidgetCard>
  );
}
