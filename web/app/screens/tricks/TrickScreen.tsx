// One trick: the mannequin doing it in 3D at an adjustable tempo with its beat dots and a practice
// click, the prop type, parameters, facts, the LED look and the transitions both ways.
import { useEffect, useMemo, useRef, useState } from 'react';
import { ClickScheduler, squareClick } from '../../explore/practice/metronome';
import { StageView, type StageTime } from '../../explore/stage/StageView';
import { catalogue } from '../../explore/tricks/catalogue';
import { getTrick } from '../../explore/tricks/lookup';
import type { TrickDef } from '../../explore/tricks/trick';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { Button } from '../../ui/Button';
import { Range, Switch } from '../../ui/small';
import {
  accentEvery,
  beatDots,
  beatsKey,
  cycleBeatsOf,
  familyName,
  fmtBeats,
  isApproximate,
  LoopClock,
  propTypeName,
  sliderSpec,
  startTempo,
  tempoWarning,
  trickName,
  trickStage,
  viaName,
} from './model';
import { TrickThumb } from './TrickThumb';
import './tricks.css';

type ParamValue = number | string | boolean;

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!active) return;
    let raf = 0;
    const loop = () => {
      setNow(performance.now());
      raf = requestAnimationFrame(loop);
    };
    raf = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(raf);
  }, [active]);
  return now;
}

function Facts({ trick }: { trick: TrickDef }) {
  const t = useT();
  const rows: [string, string][] = [
    [t('trick.difficulty'), `${trick.difficulty} / 5`],
    [t('trick.hands'), t(`trick.hands.${trick.hands}`)],
  ];
  if (trick.hands === 'pair' && trick.pair) {
    const tm = trick.pair.timing;
    rows.push([
      t('trick.timing'),
      typeof tm === 'object'
        ? t('trick.apart', { deg: tm.phaseDeg })
        : t(tm === 'together' ? 'trick.together' : 'trick.split'),
    ]);
    rows.push([t('trick.direction'), t(trick.pair.direction === 'same' ? 'trick.same' : 'trick.opposite')]);
  }
  return (
    <dl className="trick-facts" data-testid="trick-facts">
      {rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

function Params({
  trick,
  values,
  onChange,
}: {
  trick: TrickDef;
  values: Record<string, ParamValue>;
  onChange: (v: Record<string, ParamValue>) => void;
}) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const entries = Object.entries(trick.params);
  if (!entries.length) return null;
  return (
    <section className="trick-section" data-testid="trick-params">
      <h2>{t('trick.params')}</h2>
      {entries.map(([name, p]) => {
        const label = lang === 'cs' ? (p.labelCs ?? p.label) : p.label;
        const v = values[name] ?? p.default;
        if (p.kind === 'bool')
          return (
            <label key={name} className="trick-param">
              <span>{label}</span>
              <Switch checked={v === true} onChange={(x) => onChange({ ...values, [name]: x })} label={label} />
            </label>
          );
        if (p.kind === 'enum' || p.kind === 'plane') {
          const opts = p.options ?? (p.kind === 'plane' ? ['wall', 'wheel', 'floor'] : []);
          return (
            <div key={name} className="trick-param">
              <span>{label}</span>
              <div className="tricks-chips" role="group" aria-label={label}>
                {opts.map((o) => (
                  <button
                    key={o}
                    type="button"
                    className={`tricks-chip ${v === o ? 'on' : ''}`}
                    aria-pressed={v === o}
                    onClick={() => onChange({ ...values, [name]: o })}
                  >
                    {p.kind === 'plane' ? t(`trick.plane.${o}`) : o}
                  </button>
                ))}
              </div>
            </div>
          );
        }
        const s = sliderSpec(p);
        const num = typeof v === 'number' ? v : Number(p.default);
        return (
          <label key={name} className="trick-param">
            <span>
              {label} <output>{num.toFixed(s.decimals)}</output>
            </span>
            <input
              type="range"
              min={s.min}
              max={s.max}
              step={s.step}
              value={num}
              aria-label={label}
              onChange={(e) => onChange({ ...values, [name]: Number(e.target.value) })}
            />
          </label>
        );
      })}
      <Button size="sm" variant="ghost" onClick={() => onChange({})} data-testid="trick-defaults">
        {t('trick.defaults')}
      </Button>
    </section>
  );
}

function Transitions({ trick }: { trick: TrickDef }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const into = trick.transitions ?? [];
  const from = useMemo(
    () =>
      catalogue().flatMap((o) =>
        (o.transitions ?? []).filter((x) => x.to === trick.id).map((x) => ({ ...x, to: o.id })),
      ),
    [trick],
  );
  const list = (title: string, items: { to: string; via?: string; note?: string }[], testId: string) =>
    items.length > 0 && (
      <div data-testid={testId}>
        <h3>{title}</h3>
        <ul className="trick-links">
          {items.map((x) => {
            const other = getTrick(x.to);
            const via = viaName(x.via, lang);
            return (
              <li key={x.to + (x.via ?? '')}>
                <button
                  type="button"
                  className="link"
                  onClick={() => other && nav.push('explore.trick', { trick: other.id })}
                >
                  {other ? trickName(other, lang) : x.to}
                </button>
                {via && <span className="muted"> · {t('trick.via', { how: via })}</span>}
                {x.note && <span className="muted"> · {x.note}</span>}
              </li>
            );
          })}
        </ul>
      </div>
    );
  if (!into.length && !from.length) return null;
  return (
    <section className="trick-section">
      {list(t('trick.continueInto'), into, 'trick-into')}
      {list(t('trick.comingFrom'), from, 'trick-from')}
    </section>
  );
}

function TrickPage({ trick }: { trick: TrickDef }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [bpm, setBpm] = useState(() => startTempo(trick));
  const [propType, setPropType] = useState(trick.propTypes[0]!);
  const [params, setParams] = useState<Record<string, ParamValue>>({});
  const [trails, setTrails] = useState(true);
  const [practice, setPractice] = useState(false);
  const [first, setFirst] = useState(false);
  const clock = useRef(new LoopClock(bpm, performance.now()));
  const [paused, setPaused] = useState(false);
  const now = useNow(!paused);
  const beats = useMemo(() => cycleBeatsOf(trick, params), [trick, params]);
  const stage = useMemo(() => trickStage(trick, propType, bpm, params), [trick, propType, bpm, params]);
  const time = useMemo<StageTime>(
    () => ({ getShowTimeUs: () => clock.current.showMs(performance.now()) * 1000, playing: true }),
    [],
  );
  const getColors = useMemo(
    () => (id: string, _t: number, out: Uint8Array) => {
      const c = stage.colours.get(id);
      if (c) out.set(c.subarray(0, out.length));
    },
    [stage],
  );
  // The practice click follows the loop clock's beats.
  const click = useRef<ClickScheduler | null>(null);
  useEffect(() => {
    if (!practice || paused) return;
    const Ctx = globalThis.AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const s = new ClickScheduler({
      clock: ctx,
      voice: squareClick(ctx),
      bpm: clock.current.tempo,
      accentEvery: accentEvery(beats),
      beatsNow: () => clock.current.beats(performance.now()),
    });
    click.current = s;
    s.start();
    return () => {
      s.stop();
      click.current = null;
      void ctx.close();
    };
  }, [practice, paused, beats]);
  const changeTempo = (v: number) => {
    clock.current.setTempo(v, performance.now());
    click.current?.setTempo(v);
    setBpm(v);
  };
  const warn = tempoWarning(trick, bpm);
  const dots = beatDots(beats, clock.current.beats(now));
  const desc = lang === 'cs' ? (trick.descriptionCs ?? trick.description) : trick.description;
  const note = lang === 'cs' ? (trick.led?.noteCs ?? trick.led?.note) : trick.led?.note;
  const chips = (s: string | undefined) => (s ? s.split(/[,;]\s*/).filter(Boolean) : []);
  return (
    <section className="trick-screen" data-testid="screen-explore.trick" data-trick={trick.id}>
      <header className="tricks-header">
        <div className="kicker">{familyName(trick.family, lang)}</div>
        <h1 className="screen-title" tabIndex={-1} data-testid="trick-title">
          {trickName(trick, lang)}
        </h1>
      </header>
      <div
        className="trick-stage"
        data-testid="trick-stage"
        data-devices={stage.devices.map((d) => `${d.id}:${d.stage.bindTo}`).join(' ')}
        data-ready={first ? '1' : '0'}
      >
        {!first && (
          <div className="trick-stage-thumb">
            <TrickThumb trick={trick} size={160} />
          </div>
        )}
        <StageView
          devices={stage.devices}
          performers={stage.performers}
          choreo={stage.evaluator}
          getColors={getColors}
          time={time}
          bpm={bpm}
          quality="medium"
          trails={trails ? 'eye' : 'off'}
          camera="hero"
          lighting="stage"
          stageLight={1.6}
          onFirstFrame={() => setFirst(true)}
          testId="trick-stage-view"
          ariaLabel={t('trick.stage')}
        />
        <div className="trick-overlay">
          <span data-testid="trick-overlay">
            {t(beatsKey('trick.overlay', beats, lang), { bpm, beats: fmtBeats(beats, lang) })}
          </span>
          {isApproximate(trick) && <span className="pill warning">{t('trick.approx')}</span>}
          <span className="trick-beats" data-testid="trick-beats">
            {Array.from({ length: dots.count }, (_, i) => (
              <span
                key={i}
                className={`${i === 0 ? 'accent' : ''} ${i === dots.current ? 'now' : ''}`}
                style={
                  i === dots.current
                    ? { transform: `scale(${1.6 - 0.6 * dots.within})`, opacity: 1 - 0.5 * dots.within }
                    : undefined
                }
              />
            ))}
          </span>
        </div>
      </div>
      <div className="trick-controls">
        <label className="trick-param">
          <span>
            {t('trick.tempo')} <output data-testid="trick-bpm">{bpm}</output> BPM
          </span>
          <Range value={bpm} min={40} max={200} step={1} onChange={changeTempo} label={t('trick.tempo')} />
        </label>
        {warn && (
          <p className="trick-warn" data-testid="trick-tempo-warn">
            {t('trick.tempoWarn', { min: warn[0], max: warn[1] })}
          </p>
        )}
        <div className="tricks-chips">
          <Button
            size="sm"
            variant="secondary"
            onClick={() => {
              const n = performance.now();
              if (paused) clock.current.resume(n);
              else clock.current.pause(n);
              setPaused(!paused);
            }}
            data-testid="trick-pause"
          >
            {paused ? t('trick.play') : t('trick.pause')}
          </Button>
          <Button
            size="sm"
            variant="ghost"
            onClick={() => clock.current.restart(performance.now())}
            data-testid="trick-restart"
          >
            {t('trick.restart')}
          </Button>
        </div>
        <label className="trick-param">
          <span>{t('trick.trails')}</span>
          <Switch checked={trails} onChange={setTrails} label={t('trick.trails')} />
        </label>
        <label className="trick-param">
          <span>{t('trick.practice')}</span>
          <Switch checked={practice} onChange={setPractice} label={t('trick.practice')} />
        </label>
        {practice && <p className="muted">{t('trick.practiceHint')}</p>}
        {trick.propTypes.length > 1 && (
          <div className="tricks-chips" role="group" aria-label={t('trick.propType')} data-testid="trick-prop-types">
            {trick.propTypes.map((p) => (
              <button
                key={p}
                type="button"
                className={`tricks-chip ${p === propType ? 'on' : ''}`}
                aria-pressed={p === propType}
                onClick={() => setPropType(p)}
              >
                {propTypeName(p, lang)}
              </button>
            ))}
          </div>
        )}
      </div>
      <Facts trick={trick} />
      {desc && <p className="trick-desc">{desc}</p>}
      {isApproximate(trick) && <p className="trick-warn">{t('trick.approxNote')}</p>}
      <Params trick={trick} values={params} onChange={setParams} />
      {(note || trick.led?.reads || trick.led?.avoid || trick.pov) && (
        <section className="trick-section" data-testid="trick-led">
          <h2>{t('trick.ledLook')}</h2>
          {note && <p>{note}</p>}
          {lang === 'en' && (
            <div className="tricks-chips">
              {chips(trick.led?.reads).map((c) => (
                <span key={c} className="pill success">
                  {c}
                </span>
              ))}
              {chips(trick.led?.avoid).map((c) => (
                <span key={c} className="pill danger">
                  {t('trick.avoid')}
                  {c}
                </span>
              ))}
            </div>
          )}
          {trick.pov && (
            <p>
              {t(trick.pov.imageFriendly ? 'trick.povGood' : 'trick.povPartly', {
                pct: Math.round(trick.pov.frontVisibility * 100),
              })}
            </p>
          )}
        </section>
      )}
      <Transitions trick={trick} />
      <p className="trick-foot muted">{t('trick.id', { id: trick.id })}</p>
    </section>
  );
}

export default function TrickScreen({ params }: ScreenProps) {
  const t = useT();
  const trick = params.trick ? getTrick(params.trick) : undefined;
  if (!trick)
    return (
      <section className="trick-screen" data-testid="screen-explore.trick">
        <h1 className="screen-title" tabIndex={-1} data-testid="trick-not-found">
          {t('trick.notFound')}
        </h1>
        <Button variant="secondary" onClick={() => nav.push('explore.tricks')}>
          {t('trick.back')}
        </Button>
      </section>
    );
  // A new trick starts its page afresh (tempo, loop, parameters).
  return <TrickPage key={trick.id} trick={trick} />;
}
