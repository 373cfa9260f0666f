// The speed widget: a dot with a short tail runs along 30 LEDs at the chosen speed beside a lamp
// that lights on every beat of 120 BPM; at 60 LEDs/s the dot starts a new pass on every beat.
import { useRef, useState } from 'react';
import { fmtNumber } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { Figure, SliderField } from '../../tools/parts';
import { fitCanvas, useFrames, useSolvedOnce } from './frames';
import { metresPerSecond, passSeconds, SPEED_BPM, SPEED_LEDS, SPEED_RANGE, SPEED_TARGET, speedSolved } from './rules';
import type { WidgetProps } from './types';

const TAIL = 3;
const BEAT_LIT_S = 0.1;

/** The brightness (0..1) of LED i with the dot's head at `head` (fractional, wrapping). */
export function chaseLevel(i: number, head: number, leds = SPEED_LEDS): number {
  const behind = (((Math.floor(head) - i) % leds) + leds) % leds;
  return behind > TAIL ? 0 : 1 - behind / (TAIL + 1);
}

export default function SpeedWidget({ color, onSolved }: WidgetProps) {
  const p = usePair();
  const [speed, setSpeed] = useState<number>(SPEED_RANGE.initial);
  const strip = useRef<HTMLCanvasElement>(null);
  const lamp = useRef<HTMLSpanElement>(null);
  const clock = useRef(0);
  const live = useRef(speed);
  live.current = speed;
  const solved = speedSolved(speed);
  useSolvedOnce(solved, onSolved);

  useFrames((dt) => {
    clock.current += dt / 1000;
    const t = clock.current;
    const beat = 60 / SPEED_BPM;
    if (lamp.current) lamp.current.dataset.on = t % beat < BEAT_LIT_S ? '1' : '0';
    const ctx = fitCanvas(strip.current);
    if (!ctx || !strip.current) return;
    const { width: w, height: h } = strip.current;
    ctx.fillStyle = '#07070c';
    ctx.fillRect(0, 0, w, h);
    const head = (t * live.current) % SPEED_LEDS;
    const pitch = w / SPEED_LEDS;
    for (let i = 0; i < SPEED_LEDS; i++) {
      const lvl = chaseLevel(i, head);
      ctx.globalAlpha = lvl > 0 ? lvl : 0.12;
      ctx.fillStyle = lvl > 0 ? color : '#555';
      ctx.beginPath();
      ctx.arc((i + 0.5) * pitch, h / 2, Math.min(pitch, h) * 0.32, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  });

  return (
    <div className="learn-widget" data-testid="widget-speed" data-solved={solved ? '1' : '0'}>
      <div className="learn-speed-row">
        <canvas
          ref={strip}
          className="learn-strip-canvas"
          width={SPEED_LEDS * 12}
          height={16}
          role="img"
          aria-label={p('Pásek se 30 LED', 'A strip of 30 LEDs')}
        />
        <span ref={lamp} className="learn-beat-lamp" data-on="0" title={p('Doba', 'Beat')} aria-hidden="true" />
      </div>
      <SliderField
        id="speed"
        label={p('Rychlost', 'Speed')}
        valueText={p(`${fmtNumber(speed, 'cs')} LED/s`, `${fmtNumber(speed, 'en')} LEDs/s`)}
        value={speed}
        min={SPEED_RANGE.min}
        max={SPEED_RANGE.max}
        step={SPEED_RANGE.step}
        note={p(
          `Cíl: ${SPEED_TARGET} LED/s – jeden průchod za dobu při ${SPEED_BPM} BPM`,
          `Target: ${SPEED_TARGET} LEDs/s – one pass per beat at ${SPEED_BPM} BPM`,
        )}
        onChange={setSpeed}
      />
      <div className="learn-figures">
        <Figure
          id="speed-pass"
          label={p('Jeden průchod', 'One pass')}
          value={`${fmtNumber(passSeconds(speed), p.lang, 2)}\u00a0s`}
        />
        <Figure
          id="speed-ms"
          label={p('Na pásku 60 LED/m', 'On a 60 LED/m strip')}
          value={`${fmtNumber(metresPerSecond(speed), p.lang, 2)}\u00a0m/s`}
        />
      </div>
      {solved && (
        <p className="learn-verdict ok" role="status" data-testid="speed-verdict">
          {p('Přesně v rytmu: jeden průchod na každou dobu.', 'Right on the beat: one pass per beat.')}
        </p>
      )}
    </div>
  );
}
