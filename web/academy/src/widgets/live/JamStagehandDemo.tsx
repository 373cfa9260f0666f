// Jam mode in small: looped scenes launched on the next beat or bar, per lane or on all lanes, with
// the beat grid, a log of launches and the two lanes' strips.
import { useRef, useState } from 'react';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice, Stat, Stats } from '../controls';
import { WidgetCard } from '../WidgetCard';
import { useFrame } from './anim';
import { nextBoundaryMs, sceneShowTime, type Quantisation } from './jam';
import { barBeat, JAM_BEATS_PER_BAR, JAM_LANES, JAM_PIXELS, JAM_SCENES, jamLightness, jamLogLine } from './rules';
import './live.css';

interface Lane {
  scene: number | null;
  launch: number;
}

interface Pending {
  /** The lane, or null for all lanes. */
  lane: number | null;
  /** The scene, or null to stop. */
  scene: number | null;
  at: number;
}

const LOG_LINES = 4;

export function JamStagehandDemo() {
  const l = useL();
  const lang = useLang();
  const [bpm, setBpmState] = useState(124);
  const [quant, setQuant] = useState<Quantisation>('bar');
  const anchor = useRef(performance.now());
  const [now, setNow] = useState(() => performance.now());
  const [lanes, setLanes] = useState<Lane[]>(() => JAM_LANES.map(() => ({ scene: null, launch: 0 })));
  const [pending, setPending] = useState<Pending[]>([]);
  const [log, setLog] = useState<string[]>([]);
  const beatMs = 60000 / bpm;

  const pendingRef = useRef<Pending[]>([]);
  const updatePending = (list: Pending[]) => {
    pendingRef.current = list;
    setPending(list);
  };
  useFrame((t) => {
    setNow(t);
    const list = pendingRef.current;
    const due = list.filter((p) => p.at <= t);
    if (due.length === 0) return;
    setLanes((ls) =>
      ls.map((lane, i) => {
        let next = lane;
        for (const p of due) if (p.lane === null || p.lane === i) next = { scene: p.scene, launch: p.at };
        return next;
      }),
    );
    updatePending(list.filter((p) => p.at > t));
  });

  const setBpm = (v: number) => {
    // A new tempo keeps the beat position.
    const t = performance.now();
    const beats = (t - anchor.current) / beatMs;
    anchor.current = t - beats * (60000 / v);
    setBpmState(v);
  };

  const press = (lane: number | null, scene: number | null) => {
    const t = performance.now();
    const at = nextBoundaryMs(t, anchor.current, bpm, JAM_BEATS_PER_BAR, quant);
    updatePending([
      ...pendingRef.current.filter((p) => !(p.lane === lane || lane === null || p.lane === null)),
      { lane, scene, at },
    ]);
    const line = jamLogLine(
      scene === null ? null : JAM_SCENES[scene]!.name[lang],
      lane === null ? null : JAM_LANES[lane]![lang],
      barBeat(at, anchor.current, bpm),
      at - t,
      { stop: 'STOP', all: l('vše', 'all'), bar: l('takt', 'bar'), in: l('za', 'in') },
    );
    setLog((x) => [line, ...x].slice(0, LOG_LINES));
  };

  const isPending = (lane: number | null, scene: number | null) =>
    pending.some((p) => p.lane === lane && p.scene === scene);
  const blink = Math.floor(now / 150) % 2 === 0 ? 1 : 0.35;
  const beats = (now - anchor.current) / beatMs;
  const beatInBar = ((Math.floor(beats) % JAM_BEATS_PER_BAR) + JAM_BEATS_PER_BAR) % JAM_BEATS_PER_BAR;
  const bar = Math.floor(beats / JAM_BEATS_PER_BAR) + 1;

  const button = (lane: number | null, scene: number | null, label: string, hue?: number) => {
    const active =
      scene !== null && (lane === null ? lanes.every((x) => x.scene === scene) : lanes[lane]!.scene === scene);
    const waiting = isPending(lane, scene);
    return (
      <button
        key={`${lane}-${scene}`}
        type="button"
        className="demo-btn lv-btn"
        aria-pressed={active}
        aria-label={`${label} → ${lane === null ? l('vše', 'all') : JAM_LANES[lane]![lang]}`}
        style={{
          opacity: waiting ? blink : 1,
          borderColor: hue === undefined ? undefined : active ? `hsl(${hue}, 90%, 60%)` : undefined,
          background: active && hue !== undefined ? `hsl(${hue}, 60%, 22%)` : undefined,
        }}
        onClick={() => press(lane, scene)}
      >
        {lane === null ? label : '▶'}
      </button>
    );
  };

  return (
    <WidgetCard title={l('Jam: spouštění scén na dobu', 'Jam: launching scenes on the beat')} wide>
      <ControlGrid>
        <RangeControl
          label={l('Tempo', 'Tempo')}
          value={bpm}
          min={70}
          max={180}
          unit="BPM"
          defaultValue={124}
          onChange={setBpm}
        />
        <SegmentedChoice
          label={l('Kvantizace', 'Quantisation')}
          value={quant}
          options={[
            { value: 'now', label: l('hned', 'now') },
            { value: 'beat', label: l('doba', 'beat') },
            { value: 'bar', label: l('takt', 'bar') },
            { value: '2bars', label: l('2 takty', '2 bars') },
            { value: '4bars', label: l('4 takty', '4 bars') },
          ]}
          onChange={setQuant}
        />
      </ControlGrid>
      <div className="lv-jam" role="group" aria-label={l('Spouštěcí mřížka', 'Launch grid')}>
        <span />
        <span className="lv-note">{l('Vše', 'All')}</span>
        {JAM_LANES.map((x) => (
          <span key={x.en} className="lv-note">
            {x[lang]}
          </span>
        ))}
        {JAM_SCENES.map((s, i) => (
          <div key={s.name.en} style={{ display: 'contents' }}>
            <span className="lv-note" style={{ alignSelf: 'center' }}>
              {s.name[lang]}
            </span>
            {button(null, i, s.name[lang], s.hue)}
            {JAM_LANES.map((_, k) => button(k, i, s.name[lang], s.hue))}
          </div>
        ))}
        <span className="lv-note" style={{ alignSelf: 'center' }}>
          STOP
        </span>
        {button(null, null, '■ STOP')}
        {JAM_LANES.map((_, k) => button(k, null, '■ STOP'))}
      </div>
      {JAM_LANES.map((name, i) => {
        const lane = lanes[i]!;
        const scene = lane.scene === null ? null : JAM_SCENES[lane.scene]!;
        const b = scene ? sceneShowTime(now, lane.launch, 0, scene.bars * JAM_BEATS_PER_BAR * beatMs) / beatMs : 0;
        return (
          <div key={name.en} className="lv-lane">
            <span className="lv-note">{name[lang]}</span>
            <div
              className="lv-cells"
              style={{ gridTemplateColumns: `repeat(${JAM_PIXELS}, 1fr)` }}
              role="img"
              aria-label={`${name[lang]}: ${scene ? scene.name[lang] : 'STOP'}`}
            >
              {Array.from({ length: JAM_PIXELS }, (_, n) => (
                <span
                  key={n}
                  className="lv-cell"
                  style={{
                    background:
                      scene && lane.launch <= now
                        ? `hsl(${scene.hue}, 90%, ${jamLightness(scene.look, n, b)}%)`
                        : '#15171c',
                  }}
                />
              ))}
            </div>
          </div>
        );
      })}
      <div className="lv-dots" role="img" aria-label={`${l('takt', 'bar')} ${bar}`}>
        {Array.from({ length: JAM_BEATS_PER_BAR }, (_, k) => (
          <span
            key={k}
            className="lv-dot"
            style={{ background: k === beatInBar ? (k === 0 ? '#ff5263' : '#ffd02a') : undefined }}
          />
        ))}
        <span className="lv-note">
          {l('takt', 'bar')} {bar}
        </span>
      </div>
      <Stats>
        <Stat label={l('Doba', 'Beat')} value={`${beatInBar + 1} / ${JAM_BEATS_PER_BAR}`} />
        <Stat
          label={l('Délka taktu', 'Bar length')}
          value={`${fmtNumber(lang, JAM_BEATS_PER_BAR * beatMs)} ms`}
          tone="accent"
        />
      </Stats>
      <pre className="lv-log" role="log" aria-label={l('Záznam spuštění', 'Launch log')}>
        {log.length > 0 ? log.join('\n') : l('Stiskněte scénu.', 'Press a scene.')}
      </pre>
    </WidgetCard>
  );
}
