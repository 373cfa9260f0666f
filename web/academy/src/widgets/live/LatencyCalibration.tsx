// The live page's latency game: a click track through a speaker with a hidden delay, and a virtual
// LED the reader shifts until it flashes with the click they hear.
import { useEffect, useRef, useState } from 'react';
import { ClickScheduler, type ClickVoice } from '../../../../app/explore/practice/metronome';
import { useL } from '../../lang';
import { RangeControl } from '../controls';
import { WidgetCard } from '../WidgetCard';
import { useFrame } from './anim';
import { CLICK_BEATS, CLICK_BPM, CLICK_RATE, clickSamples, latencyVerdict, ledLevel, speakerDelayMs } from './rules';
import './live.css';

const LEAD_S = 0.2;

/** The click track's voice: the two click sounds as buffers at 22050 Hz, played at their beat. */
function bufferVoice(ctx: AudioContext, onBeat: () => void): ClickVoice {
  const make = (accent: boolean) => {
    const samples = clickSamples(accent, CLICK_RATE);
    const b = ctx.createBuffer(1, samples.length, CLICK_RATE);
    b.getChannelData(0).set(samples);
    return b;
  };
  const accent = make(true);
  const plain = make(false);
  return {
    click(when, isAccent) {
      const src = ctx.createBufferSource();
      src.buffer = isAccent ? accent : plain;
      src.connect(ctx.destination);
      src.start(when);
      onBeat();
    },
  };
}

interface Running {
  ctx: AudioContext;
  scheduler: ClickScheduler;
  /** Audio time of the grid's first beat before any delay. */
  start: number;
}

export function LatencyCalibration() {
  const l = useL();
  const [speakerMs] = useState(() => speakerDelayMs());
  const [userMs, setUserMs] = useState(0);
  const [running, setRunning] = useState(false);
  const [shown, setShown] = useState(false);
  const [noAudio, setNoAudio] = useState(false);
  const run = useRef<Running | null>(null);
  const led = useRef<HTMLDivElement>(null);
  const user = useRef(userMs);
  user.current = userMs;

  const stop = () => {
    const r = run.current;
    run.current = null;
    if (r) {
      r.scheduler.stop();
      void r.ctx.close().catch(() => {});
    }
    setRunning(false);
  };
  useEffect(() => () => stop(), []);

  const start = () => {
    const Ctx = typeof AudioContext === 'undefined' ? undefined : AudioContext;
    if (!Ctx) {
      setNoAudio(true);
      return;
    }
    stop();
    const ctx = new Ctx();
    const lead = LEAD_S + speakerMs / 1000;
    let beats = 0;
    const voice = bufferVoice(ctx, () => {
      if (++beats >= CLICK_BEATS) run.current?.scheduler.stop();
    });
    const scheduler = new ClickScheduler({
      clock: ctx,
      voice,
      bpm: CLICK_BPM,
      accentEvery: 4,
      // The first beat sounds `lead` seconds from now.
      beatsNow: () => (-lead * CLICK_BPM) / 60,
    });
    run.current = { ctx, scheduler, start: ctx.currentTime + LEAD_S };
    void ctx.resume?.();
    scheduler.start();
    setRunning(true);
  };

  useFrame(() => {
    const el = led.current;
    if (!el) return;
    const r = run.current;
    const level = r ? ledLevel(r.ctx.currentTime, r.start, user.current / 1000) : 0;
    el.style.opacity = String(0.12 + 0.88 * level);
    el.style.boxShadow = level > 0 ? `0 0 ${Math.round(40 * level)}px ${Math.round(12 * level)}px #ffd02a` : 'none';
  });

  const verdict = latencyVerdict(speakerMs, userMs);
  return (
    <WidgetCard
      title={l('Kalibrace zpoždění LED proti zvuku', 'Calibrating LED delay vs audio')}
      hint={l(
        'Pusťte klikací stopu a posouvejte zpoždění, dokud LED nebliká přesně s klikem, který slyšíte.',
        'Start the click and move the delay until the LED flashes exactly with the click you hear.',
      )}
      actions={
        <>
          <button type="button" className="demo-btn lv-btn lv-btn-primary" onClick={running ? stop : start}>
            {running ? l('■ Zastavit', '■ Stop') : l('▶ Spustit klikání', '▶ Start the click')}
          </button>
          <button type="button" className="demo-btn lv-btn" onClick={() => setShown(true)}>
            {l('Jak blízko jsem?', 'How close am I?')}
          </button>
        </>
      }
    >
      <div
        ref={led}
        className="lv-led"
        role="img"
        aria-label={l('Virtuální LED', 'Virtual LED')}
        style={{ opacity: 0.12 }}
      />
      <RangeControl
        label={l('Zpoždění LED proti zvuku', 'LED delay vs audio')}
        value={userMs}
        min={-100}
        max={400}
        step={10}
        unit="ms"
        defaultValue={0}
        onChange={setUserMs}
      />
      {noAudio && (
        <p className="lv-note lv-warn">{l('Tento prohlížeč neumí přehrát zvuk.', 'This browser cannot play audio.')}</p>
      )}
      {shown && (
        <p className="lv-note" role="status">
          {l(
            `Reproduktor má ${speakerMs} ms, vy máte ${userMs} ms (rozdíl ${verdict.offMs} ms).`,
            `The speaker has ${speakerMs} ms, you have ${userMs} ms (off by ${verdict.offMs} ms).`,
          )}
          {verdict.great && (
            <strong> {l('Výborně – pod 20 ms si toho nikdo nevšimne.', 'Great – nobody notices under 20 ms.')}</strong>
          )}
        </p>
      )}
    </WidgetCard>
  );
}
