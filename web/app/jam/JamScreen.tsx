// The jam screen: header, set banner, learn bar, start card, now/next strip, the pad grid with its
// Stop row, the dock and the hand-off sheet. Pads act on pointer down (primary button) or on
// Enter/Space; while MIDI learning a pad or Stop becomes the learn target instead.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import type { JamBank, JamState, ManifestScene } from '../binding/api.gen';
import { useLang } from '../i18n/current';
import { plural } from '../i18n/i18n';
import { useT } from '../i18n/useT';
import { nav } from '../nav/navStore';
import type { ScreenProps } from '../nav/routes';
import { useSession } from '../session/sessionStore';
import { gig, useGig } from '../showctl/gigLink';
import { Button } from '../ui/Button';
import { Sheet } from '../ui/Sheet';
import { Range, Segmented } from '../ui/small';
import { jam, useJam } from './jamStore';
import { useMidiAccess, midiAccess } from './midi/accessStore';
import { labelOf, midiMap, targetKey, useMidiMap, type MidiTarget } from './midi/mapStore';
import { MidiSheet, targetLabel } from './midi/MidiSheet';
import {
  bannerEndKey,
  beatDots,
  columnsOf,
  createStopPress,
  DIP_CHOICES,
  dipChoice,
  masterValue,
  nowNext,
  offersRejoin,
  padColors,
  padMix,
  padState,
  parseBpm,
  QUANTIZES,
  tempoOf,
  type Column,
  type PadState,
} from './model';
import './jam.css';

const isPress = (e: KeyboardEvent) => (e.key === 'Enter' || e.key === ' ') && !e.repeat;

/** Press handlers: the primary button's pointer down, or Enter/Space. */
function pressProps(act: () => void) {
  return {
    onPointerDown: (e: PointerEvent) => {
      if (e.button !== 0) return;
      act();
    },
    onKeyDown: (e: KeyboardEvent) => {
      if (!isPress(e)) return;
      e.preventDefault();
      act();
    },
  };
}

/** A button that sends on while held and off when released or the pointer is lost. */
function HoldButton({ label, on, testId }: { label: string; on: (held: boolean) => void; testId: string }) {
  const held = useRef(false);
  const [down, setDown] = useState(false);
  const set = (v: boolean) => {
    if (held.current === v) return;
    held.current = v;
    setDown(v);
    on(v);
  };
  return (
    <button
      type="button"
      className={`btn secondary md jam-hold${down ? ' held' : ''}`}
      aria-pressed={down}
      data-testid={testId}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        set(true);
      }}
      onPointerUp={() => set(false)}
      onPointerCancel={() => set(false)}
      onLostPointerCapture={() => set(false)}
      onKeyDown={(e) => {
        if (!isPress(e)) return;
        e.preventDefault();
        set(true);
      }}
      onKeyUp={(e) => {
        if (e.key === 'Enter' || e.key === ' ') set(false);
      }}
      onBlur={() => set(false)}
    >
      {label}
    </button>
  );
}

function StopButton() {
  const t = useT();
  const press = useMemo(
    () =>
      createStopPress(
        (now) => void jam.call('jam_stop', { lane: null, quantize: now ? 'none' : useJam.getState().quantize }),
        { set: (fn, ms) => window.setTimeout(fn, ms), clear: (id) => window.clearTimeout(id as number) },
      ),
    [],
  );
  useEffect(() => () => press.cancel(), [press]);
  return (
    <button
      type="button"
      className="btn danger md jam-stop"
      title={t('jam.stopHint')}
      data-testid="jam-stop-all"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        press.press();
      }}
      onPointerUp={() => press.release()}
      onPointerCancel={() => press.cancel()}
      onKeyDown={(e) => {
        if (!isPress(e)) return;
        e.preventDefault();
        void jam.call('jam_stop', { lane: null, quantize: useJam.getState().quantize });
      }}
    >
      {t('jam.stopAll')}
    </button>
  );
}

function NowNextStrip({ bank, status }: { bank: JamBank; status: JamState | null }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const nn = nowNext(status);
  const dots = beatDots(status);
  const name = (id: string | null) => bank.scenes.find((s) => s.id === id)?.name ?? id ?? '—';
  const tempo = tempoOf(status, bank);
  let next: string | null = null;
  if (nn.next) next = nn.next.kind === 'stop' ? t('jam.nextStop') : nn.next.kind === 'random' ? '?' : name(nn.next.id);
  const beats = nn.beats ?? 0;
  return (
    <div className="jam-nownext card" data-testid="jam-nownext">
      <div className="jam-dots" aria-hidden>
        {Array.from({ length: dots.count }, (_, i) => (
          <span key={i} className={`jam-dot${dots.lit === i ? (i === 0 ? ' one' : ' lit') : ''}`} />
        ))}
      </div>
      <div className="jam-nn-text">
        <span>
          {t('jam.now')}: <strong data-testid="jam-now">{nn.now ? name(nn.now) : '—'}</strong>
        </span>
        {next !== null && (
          <span data-testid="jam-next">
            {' · '}
            {t('jam.next')}: <strong>{next}</strong>{' '}
            {t(plural(lang, beats, 'jam.inBeats.one', 'jam.inBeats.few', 'jam.inBeats.many'), { n: beats })}
          </span>
        )}
      </div>
      <div className="jam-tempo" data-testid="jam-tempo">
        {tempo !== null ? t('jam.bpm', { bpm: tempo.toFixed(1) }) : ''}
      </div>
    </div>
  );
}

/** One pad; memoised on its own state so that a status re-renders only the pads it changes. */
const Pad = memo(function Pad({
  scene,
  col,
  kind,
  inherited,
  progress,
  loops,
}: {
  scene: ManifestScene;
  col: Column;
} & PadState) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const mapping = useMidiMap((s) => s.mapping);
  const learning = useMidiMap((s) => s.learning);
  const learnKey = useMidiMap((s) => (s.learnTarget ? targetKey(s.learnTarget) : null));
  const p: PadState = { kind, inherited, progress, loops };
  const target: MidiTarget = { kind: 'pad', lane: col.id, scene: scene.id };
  const label = labelOf(mapping, target);
  const disabled = p.kind === 'unavailable';
  const act = () => {
    if (learning) midiMap.setLearnTarget(target);
    else void jam.call('jam_launch', { lane: col.id, scene: scene.id, quantize: useJam.getState().quantize });
  };
  const bars = Math.max(1, scene.bars);
  const colors = padColors(scene.color, padMix(p));
  return (
    <button
      type="button"
      className={`jam-pad ${p.kind}${p.inherited ? ' inherited' : ''}${learnKey === targetKey(target) ? ' target' : ''}`}
      style={{ background: colors.background, color: colors.text }}
      disabled={disabled}
      aria-pressed={p.kind === 'playing'}
      data-testid={`pad-${col.id ?? 'all'}-${scene.id}`}
      data-state={p.kind}
      {...pressProps(act)}
    >
      <span className="jam-pad-name">{scene.name}</span>
      <span className="jam-pad-meta">
        {t(plural(lang, bars, 'jam.bars.one', 'jam.bars.few', 'jam.bars.many'), { n: bars })}
        {p.kind === 'playing' && p.loops > 0 && <> · {t('jam.loops', { n: p.loops })}</>}
        {p.kind !== 'playing' && scene.follow !== 'none' && scene.followAfter > 0 && (
          <> · → {t(`jam.follow.${scene.follow}`)}</>
        )}
      </span>
      {label && <span className="jam-pad-midi">{label}</span>}
      {p.kind === 'playing' && (
        <span className="jam-progress" aria-hidden>
          <span style={{ width: `${Math.round(p.progress * 100)}%` }} />
        </span>
      )}
    </button>
  );
});

function StopCell({ col }: { col: Column }) {
  const t = useT();
  const mapping = useMidiMap((s) => s.mapping);
  const learning = useMidiMap((s) => s.learning);
  const target: MidiTarget = { kind: 'stopLane', lane: col.id };
  const label = labelOf(mapping, target);
  const act = () => {
    if (learning) midiMap.setLearnTarget(target);
    else void jam.call('jam_stop', { lane: col.id, quantize: useJam.getState().quantize });
  };
  return (
    <button type="button" className="jam-pad jam-stopcell" data-testid={`stop-${col.id ?? 'all'}`} {...pressProps(act)}>
      <span className="jam-pad-name">{t('jam.stop')}</span>
      {label && <span className="jam-pad-midi">{label}</span>}
    </button>
  );
}

function Grid({ bank, status }: { bank: JamBank; status: JamState | null }) {
  const t = useT();
  const all = t('jam.all');
  const cols = useMemo(() => columnsOf(bank, all), [bank, all]);
  return (
    <div className="jam-grid-wrap">
      <div
        className="jam-grid"
        role="group"
        aria-label={t('jam.grid')}
        style={{ gridTemplateColumns: `repeat(${cols.length}, minmax(6.5rem, 1fr))` }}
      >
        {cols.map((c) => (
          <div key={`h-${c.id ?? '*'}`} className="jam-colhead">
            <span className="jam-coldot" style={{ background: c.color }} aria-hidden />
            <span>{c.name}</span>
            {offersRejoin(status, c.id) && (
              <button
                type="button"
                className="linkbtn t-caption"
                onClick={() => void jam.call('jam_rejoin', { lane: c.id })}
              >
                {t('jam.rejoin')}
              </button>
            )}
          </div>
        ))}
        {bank.scenes.map((s) =>
          cols.map((c) => <Pad key={`${s.id}-${c.id ?? '*'}`} scene={s} col={c} {...padState(s, c.id, status)} />),
        )}
        {cols.map((c) => (
          <StopCell key={`s-${c.id ?? '*'}`} col={c} />
        ))}
      </div>
    </div>
  );
}

function Dock({ bank, status }: { bank: JamBank; status: JamState | null }) {
  const t = useT();
  const quantize = useJam((s) => s.quantize);
  const [bpm, setBpm] = useState('');
  const [master, setMaster] = useState(() => masterValue(status));
  const dip = dipChoice(status?.dipMs ?? bank.dipMs);
  const tempo = tempoOf(status, bank);
  const commitBpm = () => {
    const v = parseBpm(bpm);
    if (v !== null) void jam.call('jam_tempo', { bpm: v });
    setBpm('');
  };
  return (
    <div className="jam-dock card" role="group" aria-label={t('jam.dock')} data-testid="jam-dock">
      <Segmented
        label={t('jam.quantize')}
        value={quantize}
        options={QUANTIZES.map((q) => ({ value: q, label: t(`jam.q.${q}`) }))}
        onChange={(q) => jam.setQuantize(q)}
      />
      <div className="jam-dock-row">
        <button
          type="button"
          className="btn secondary sm"
          aria-label={t('jam.nudgeEarlier')}
          title={t('jam.nudgeEarlier')}
          onClick={() => void jam.call('jam_nudge', { ms: -10 })}
        >
          ‹
        </button>
        <input
          className="jam-bpm"
          type="text"
          inputMode="decimal"
          aria-label={t('jam.bpmField')}
          placeholder={tempo !== null ? tempo.toFixed(1) : ''}
          value={bpm}
          data-testid="jam-bpm"
          onChange={(e) => setBpm(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commitBpm();
          }}
          onBlur={commitBpm}
        />
        <button
          type="button"
          className="btn secondary sm"
          aria-label={t('jam.nudgeLater')}
          title={t('jam.nudgeLater')}
          onClick={() => void jam.call('jam_nudge', { ms: 10 })}
        >
          ›
        </button>
        <button
          type="button"
          className="btn secondary sm"
          title={t('jam.oneHint')}
          onClick={() => void jam.call('jam_downbeat')}
        >
          {t('jam.one')}
        </button>
        <button
          type="button"
          className="btn secondary md jam-tap"
          data-testid="jam-tap"
          {...pressProps(() => void jam.call('jam_tap'))}
        >
          {t('jam.tap')}
        </button>
      </div>
      <label className="jam-dock-row">
        <span>{t('jam.brightness')}</span>
        <Range
          label={t('jam.brightness')}
          min={0}
          max={1}
          step={0.01}
          value={master}
          onChange={(v) => {
            setMaster(v);
            void jam.call('jam_master', { value: v });
          }}
        />
      </label>
      <div className="jam-dock-row">
        <span>{t('jam.crossfade')}</span>
        <Segmented
          label={t('jam.crossfade')}
          value={String(dip)}
          options={DIP_CHOICES.map((ms) => ({
            value: String(ms),
            label: ms === 0 ? t('jam.cut') : t('jam.ms', { n: ms }),
          }))}
          onChange={(v) => void jam.call('jam_dip', { ms: Number(v) })}
        />
      </div>
      <div className="jam-dock-row">
        <HoldButton
          label={t('jam.blackout')}
          testId="jam-blackout"
          on={(on) => void jam.call('jam_blackout', { on })}
        />
        <HoldButton label={t('jam.strobe')} testId="jam-strobe" on={(on) => void jam.call('jam_strobe', { on })} />
        <StopButton />
      </div>
    </div>
  );
}

function LearnBar({ bank }: { bank: JamBank | null }) {
  const t = useT();
  const target = useMidiMap((s) => s.learnTarget);
  const last = useMidiMap((s) => s.lastLearned);
  const mapping = useMidiMap((s) => s.mapping);
  let text = t('midi.hint');
  if (target) text = t('midi.moveFor', { target: targetLabel(target, bank, t) });
  else if (last)
    text = t('midi.mapped', { control: `${targetLabel(last, bank, t)} = ${labelOf(mapping, last) ?? ''}` });
  return (
    <div className="jam-learn card" role="status" data-testid="jam-learn">
      <span>{text}</span>
      <Button size="sm" variant="primary" onClick={() => midiMap.stopLearning()}>
        {t('midi.done')}
      </Button>
    </div>
  );
}

function HandoffSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const sets = useGig((s) => s.sets);
  const busy = useGig((s) => s.busy);
  const resume = useGig((s) => s.resume);
  return (
    <Sheet open={open} onClose={onClose} title={t('jam.handoff')} testId="jam-handoff">
      <p className="muted">{t('jam.handoffBody')}</p>
      {sets.length === 0 ? (
        <p>{t('jam.noSets')}</p>
      ) : (
        <div className="jam-sets">
          {sets.map((s) => {
            const index = resume && resume.setId === s.id ? resume.index : 0;
            return (
              <button
                key={s.id}
                type="button"
                className="btn secondary md jam-set"
                disabled={busy || s.items.length === 0}
                onClick={() => {
                  void gig.handoff(s.id, index).then((ok) => {
                    if (!ok) return;
                    onClose();
                    nav.push('gig');
                  });
                }}
              >
                <strong>{s.name}</strong>
                <span className="t-caption muted">
                  {t('jam.setShows', { n: s.items.length })} ·{' '}
                  {resume && resume.setId === s.id
                    ? t('jam.resumeAt', { i: resume.index + 1 })
                    : t('jam.fromItem', { i: 1 })}
                </span>
              </button>
            );
          })}
        </div>
      )}
    </Sheet>
  );
}

function Header({ bank, name, onMidi }: { bank: JamBank | null; name: string; onMidi: () => void }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const running = useJam((s) => s.running);
  const connected = useMidiAccess((s) => s.openId !== null);
  const n = bank?.scenes.length ?? 0;
  return (
    <header className="jam-header">
      <Button size="sm" variant="ghost" onClick={() => nav.push('show')}>
        {t('jam.back')}
      </Button>
      <div className="jam-title">
        <h1 className="screen-title" tabIndex={-1}>
          {t('jam.title')} · {name}
        </h1>
        {bank && (
          <div className="t-caption muted" data-testid="jam-source">
            {t(`jam.source.${bank.source}`)} ·{' '}
            {t(plural(lang, n, 'jam.scenes.one', 'jam.scenes.few', 'jam.scenes.many'), { n })}
          </div>
        )}
      </div>
      <div className="jam-header-actions">
        <Button size="sm" variant="secondary" data-testid="jam-midi" onClick={onMidi}>
          {connected && <span className="jam-midi-dot" aria-hidden />}
          {t('midi.button')}
        </Button>
        {running && (
          <Button size="sm" variant="danger" data-testid="jam-end" onClick={() => void jam.end()}>
            {t('jam.end')}
          </Button>
        )}
      </div>
    </header>
  );
}

export default function JamScreen(_props: ScreenProps) {
  const t = useT();
  const show = useSession((s) => s.session);
  const backend = useSession((s) => s.backend);
  const bank = useJam((s) => s.bank);
  const bankError = useJam((s) => s.bankError);
  const running = useJam((s) => s.running);
  const status = useJam((s) => s.status);
  const busy = useJam((s) => s.busy);
  const learning = useMidiMap((s) => s.learning);
  const run = useGig((s) => s.run);
  const [midiOpen, setMidiOpen] = useState(false);
  const [handoff, setHandoff] = useState(false);
  const showId = show?.showId ?? null;

  useEffect(() => {
    if (showId) void jam.load();
  }, [showId]);
  useEffect(() => {
    void midiAccess.start(backend);
  }, [backend]);

  if (!show)
    return (
      <section className="jam-screen jam-empty" data-testid="screen-jam">
        <p>{t('jam.noShow')}</p>
        <Button variant="primary" onClick={() => nav.tab('shows')}>
          {t('jam.shows')}
        </Button>
      </section>
    );

  const inSet = running && run !== null && run.jamming;
  return (
    <section className="jam-screen" data-testid="screen-jam">
      <Header bank={bank} name={show.name} onMidi={() => setMidiOpen(true)} />
      {inSet && run && (
        <div className="jam-banner card" data-testid="jam-banner">
          <span>{t('jam.banner', { name: run.name, i: run.index + 1, n: run.count })}</span>
          <Button size="sm" variant="secondary" onClick={() => nav.push('gig')}>
            {t('jam.backToSet')}
          </Button>
          <Button size="sm" variant="primary" onClick={() => void jam.end()}>
            {t(bannerEndKey(run))}
          </Button>
        </div>
      )}
      {!inSet && running && (
        <div>
          <Button size="sm" variant="ghost" data-testid="jam-handoff-open" onClick={() => setHandoff(true)}>
            {t('jam.handoff')}
          </Button>
        </div>
      )}
      {learning && <LearnBar bank={bank} />}
      {bankError && <p className="jam-error">{bankError}</p>}
      {bank && !running && (
        <div className="jam-start card">
          <p>{t('jam.startHint')}</p>
          <Button variant="primary" size="lg" disabled={busy} data-testid="jam-start" onClick={() => void jam.start()}>
            {t('jam.start')}
          </Button>
        </div>
      )}
      {bank && running && (
        <>
          <NowNextStrip bank={bank} status={status} />
          <Grid bank={bank} status={status} />
          <Dock bank={bank} status={status} />
        </>
      )}
      <MidiSheet open={midiOpen} onClose={() => setMidiOpen(false)} bank={bank} />
      <HandoffSheet open={handoff} onClose={() => setHandoff(false)} />
    </section>
  );
}
