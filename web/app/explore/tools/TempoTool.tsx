// Tap tempo and metronome: taps set the tempo from the median interval (folded into 60..200 BPM),
// −1 / +1 nudge it, and the metronome clicks it on the audio clock with a sine click, lighting the
// beat dots and the tap button and vibrating on every beat when asked. The tempo is kept on this
// device.
import { useEffect, useRef, useState } from 'react';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { exploreStore } from '../../onboarding/explore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Segmented, Switch } from '../../ui/small';
import { ClickScheduler, type AudioClock, type ClickVoice } from '../practice/metronome';
import { readTempo, TEMPO_KEY } from './stored';
import { addTap, barMs, beatMs, formatBpm, nudgeTempo, readTaps } from './tempo';

/** The first click sounds this long after the metronome starts (s). */
const START_AHEAD_S = 0.08;
/** How long the tap button stays lit on a beat (ms). */
const FLASH_MS = 100;

type Metre = '4' | '3';

/**
 * The metronome's click: a sine tone, 1760 Hz on accents and 1175 Hz otherwise, rising to 0.5
 * (accent) or 0.3 in 2 ms and dying away by 50 ms.
 */
export function sineClick(ctx: BaseAudioContext, out: AudioNode = ctx.destination): ClickVoice {
  return {
    click(when, accent) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = accent ? 1760 : 1175;
      gain.gain.setValueAtTime(0.0001, when);
      gain.gain.exponentialRampToValueAtTime(accent ? 0.5 : 0.3, when + 0.002);
      gain.gain.exponentialRampToValueAtTime(0.0001, when + 0.05);
      osc.connect(gain).connect(out);
      osc.start(when);
      osc.stop(when + 0.06);
    },
  };
}

interface Beat {
  index: number;
  accent: boolean;
}

export default function TempoTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [bpm, setBpm] = useState<number>(readTempo);
  const [taps, setTaps] = useState<number[]>([]);
  const [metre, setMetre] = useState<Metre>('4');
  const [vibrate, setVibrate] = useState(false);
  const [sound, setSound] = useState(true);
  const [running, setRunning] = useState(false);
  const [beat, setBeat] = useState<Beat | null>(null);
  const [flash, setFlash] = useState(false);
  useEffect(() => exploreStore.write(TEMPO_KEY, bpm), [bpm]);

  // The running metronome reads these through refs, so a change applies from the next beat.
  const soundRef = useRef(sound);
  const vibrateRef = useRef(vibrate);
  const bpmRef = useRef(bpm);
  const metreRef = useRef(metre);
  soundRef.current = sound;
  vibrateRef.current = vibrate;
  bpmRef.current = bpm;
  metreRef.current = metre;
  const scheduler = useRef<ClickScheduler | null>(null);

  useEffect(() => {
    if (!running) return;
    const Ctx = globalThis.AudioContext;
    if (!Ctx) {
      setRunning(false);
      return;
    }
    const ctx = new Ctx();
    const sine = sineClick(ctx);
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, fn: () => void) => {
      const id = setTimeout(() => {
        timers.delete(id);
        fn();
      }, ms);
      timers.add(id);
    };
    let index = -1;
    const voice: ClickVoice = {
      click(when, accent) {
        if (soundRef.current) sine.click(when, accent);
        index = accent ? 0 : index + 1;
        const at = { index, accent };
        later(Math.max(0, (when - ctx.currentTime) * 1000), () => {
          setBeat(at);
          setFlash(true);
          if (vibrateRef.current) haptics.trigger(accent ? 'heavy' : 'light');
          later(FLASH_MS, () => setFlash(false));
        });
      },
    };
    const clock: AudioClock = ctx;
    const s = new ClickScheduler({
      clock,
      voice,
      bpm: bpmRef.current,
      accentEvery: Number(metreRef.current),
      beatsNow: () => (-START_AHEAD_S * bpmRef.current) / 60,
    });
    scheduler.current = s;
    s.start();
    return () => {
      s.stop();
      scheduler.current = null;
      for (const id of timers) clearTimeout(id);
      setBeat(null);
      setFlash(false);
      void ctx.close();
    };
  }, [running]);
  useEffect(() => scheduler.current?.setTempo(bpm), [bpm]);
  useEffect(() => {
    if (scheduler.current) scheduler.current.accentEvery = Number(metre);
  }, [metre]);

  const tap = () => {
    const next = addTap(taps, performance.now());
    setTaps(next);
    const r = readTaps(next);
    if (r.bpm !== null) setBpm(r.bpm);
  };
  const reading = readTaps(taps);
  const beats = Number(metre);
  const ms = (v: number) => fmtNumber(Math.round(v), lang);
  const lit = flash && beat ? (beat.accent ? 'var(--lumen, var(--accent))' : 'var(--tool-colour)') : undefined;
  return (
    <div className="tool-body" data-testid="tool-tempo">
      <div className="tool-inputs">
        <div className="tool-figure" data-testid="fig-bpm">
          <span className="tool-figure-label">{t('tools.tempo.tempo')}</span>
          <span className="tool-figure-value" data-testid="tempo-bpm">
            {formatBpm(bpm)} BPM
          </span>
          <span className="tool-figure-sub" data-testid="tempo-taps">
            {reading.steadiness === null
              ? t('tools.tempo.atLeast3')
              : t('tools.tempo.taps', {
                  n: reading.taps,
                  p: fmtNumber(Math.round(reading.steadiness * 100), lang),
                })}
          </span>
        </div>
        <Button
          variant="primary"
          size="xl"
          block
          haptic="none"
          onClick={tap}
          data-testid="tempo-tap"
          style={lit ? { outline: `3px solid ${lit}`, outlineOffset: 2 } : undefined}
        >
          {t('tools.tempo.tap')}
        </Button>
        <div style={{ display: 'flex', gap: 8 }}>
          <Button onClick={() => setBpm((b) => nudgeTempo(b, -1))} data-testid="tempo-minus" aria-label="−1 BPM">
            −1
          </Button>
          <Button onClick={() => setBpm((b) => nudgeTempo(b, 1))} data-testid="tempo-plus" aria-label="+1 BPM">
            +1
          </Button>
        </div>
        <p className="tool-note" data-testid="tempo-lengths">
          {t('tools.tempo.lengths', { beat: ms(beatMs(bpm)), bar: ms(barMs(bpm, beats)) })}
        </p>
      </div>
      <div className="tool-results">
        <div
          role="img"
          aria-label={t('tools.tempo.dots', { n: beats })}
          data-testid="tempo-dots"
          style={{ display: 'flex', gap: 12, justifyContent: 'center', padding: '8px 0' }}
        >
          {Array.from({ length: beats }, (_, i) => {
            const on = beat?.index === i;
            return (
              <span
                key={i}
                data-on={on ? '1' : '0'}
                style={{
                  width: 22,
                  height: 22,
                  borderRadius: '50%',
                  border: '2px solid var(--line2)',
                  background: on ? (i === 0 ? 'var(--lumen, var(--accent))' : 'var(--tool-colour)') : 'transparent',
                }}
              />
            );
          })}
        </div>
        <Segmented<Metre>
          label={t('tools.tempo.metre')}
          value={metre}
          options={[
            { value: '4', label: '4/4' },
            { value: '3', label: '3/4' },
          ]}
          onChange={setMetre}
        />
        <div className="tool-field-head" style={{ alignItems: 'center' }}>
          <span>{t('tools.tempo.vibrate')}</span>
          <Switch label={t('tools.tempo.vibrate')} checked={vibrate} onChange={setVibrate} />
        </div>
        <div className="tool-field-head" style={{ alignItems: 'center' }}>
          <span>{t('tools.tempo.sound')}</span>
          <Switch label={t('tools.tempo.sound')} checked={sound} onChange={setSound} />
        </div>
        <Button
          variant={running ? 'danger' : 'play'}
          onClick={() => setRunning((r) => !r)}
          aria-pressed={running}
          data-testid="tempo-run"
        >
          {running ? t('tools.tempo.stop') : t('tools.tempo.start')}
        </Button>
      </div>
    </div>
  );
}
