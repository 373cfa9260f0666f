// The POV widget: one LED column sweeps back and forth across a picture; the canvas fades by the
// eye's memory every frame, so a slow sweep leaves a moving column and a fast one the picture.
import { useRef, useState } from 'react';
import { fmtNumber } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { SliderField } from '../../tools/parts';
import { fitCanvas, useFrames, useSolvedOnce } from './frames';
import {
  holdsSweep,
  passedColumns,
  POV_COLUMNS,
  POV_MEMORY,
  POV_ROWS,
  POV_SPEED,
  povFade,
  povSolved,
  sweepPosition,
} from './rules';
import type { WidgetProps } from './types';

/** The picture's colour at a column and row: a heart in a rainbow over a few stars; null is dark. */
export function povPixel(col: number, row: number): string | null {
  const x = ((col + 0.5) / POV_COLUMNS) * 2 - 1; // −1..1 over the width
  const y = 1 - ((row + 0.5) / POV_ROWS) * 2; // 1..−1 from the top
  const hx = x * 2.6;
  const hy = y * 1.35 + 0.15;
  const heart = (hx * hx + hy * hy - 1) ** 3 - hx * hx * hy ** 3 <= 0;
  if (heart) return `hsl(${Math.round(300 + (col / POV_COLUMNS) * 120) % 360} 100% 60%)`;
  const star = (col * 7 + row * 13) % 53 === 0;
  return star ? '#ffffff' : null;
}

const PICTURE: (string | null)[][] = Array.from({ length: POV_COLUMNS }, (_, c) =>
  Array.from({ length: POV_ROWS }, (_, r) => povPixel(c, r)),
);

export default function PovWidget({ onSolved }: WidgetProps) {
  const p = usePair();
  const [speed, setSpeed] = useState<number>(POV_SPEED.initial);
  const [memory, setMemory] = useState<number>(POV_MEMORY.initial);
  const canvas = useRef<HTMLCanvasElement>(null);
  const clock = useRef(0);
  const live = useRef({ speed, memory });
  live.current = { speed, memory };
  useSolvedOnce(povSolved(speed), onSolved);

  useFrames((dt) => {
    const ctx = fitCanvas(canvas.current);
    if (!ctx || !canvas.current) return;
    const { width: w, height: h } = canvas.current;
    const { speed: v, memory: m } = live.current;
    const s0 = clock.current;
    const s1 = s0 + dt / 1000;
    clock.current = s1;
    ctx.globalAlpha = 1;
    ctx.fillStyle = `rgba(0,0,0,${povFade(dt, m)})`;
    ctx.fillRect(0, 0, w, h);
    const cw = w / POV_COLUMNS;
    const rh = h / POV_ROWS;
    for (const col of passedColumns(s0, s1, v, POV_COLUMNS)) {
      const column = PICTURE[col];
      if (!column) continue;
      ctx.fillStyle = '#000';
      ctx.fillRect(col * cw, 0, cw + 0.5, h);
      column.forEach((colour, row) => {
        if (!colour) return;
        ctx.fillStyle = colour;
        ctx.fillRect(col * cw, row * rh, cw + 0.5, rh + 0.5);
      });
    }
    // The stick itself, faintly, where the column is now.
    ctx.fillStyle = 'rgba(255,255,255,0.18)';
    ctx.fillRect(Math.round(sweepPosition(s1, v, POV_COLUMNS)) * cw, 0, Math.max(1, cw), h);
  });

  const holds = holdsSweep(speed, memory);
  return (
    <div className="learn-widget" data-testid="widget-pov" data-solved={povSolved(speed) ? '1' : '0'}>
      <canvas
        ref={canvas}
        className="learn-pov-canvas"
        width={POV_COLUMNS * 4}
        height={POV_ROWS * 4}
        role="img"
        aria-label={p('Obrázek kreslený jedním sloupcem LED', 'A picture drawn by one column of LEDs')}
      />
      <SliderField
        id="pov-speed"
        label={p('Rychlost máchnutí', 'Sweep speed')}
        valueText={p(`${fmtNumber(speed, 'cs', 1)} máchnutí/s`, `${fmtNumber(speed, 'en', 1)} sweeps/s`)}
        value={speed}
        min={POV_SPEED.min}
        max={POV_SPEED.max}
        step={POV_SPEED.step}
        onChange={setSpeed}
      />
      <SliderField
        id="pov-memory"
        label={p('Paměť oka', 'Eye memory')}
        valueText={`${fmtNumber(memory, p.lang)}\u00a0ms`}
        value={memory}
        min={POV_MEMORY.min}
        max={POV_MEMORY.max}
        step={POV_MEMORY.step}
        onChange={setMemory}
      />
      <p className={`learn-verdict ${holds ? 'ok' : 'no'}`} role="status" data-testid="pov-verdict">
        {holds
          ? p('Oko udrží celé máchnutí – vidíte obrázek.', 'Your eye holds a whole sweep – you see the picture.')
          : p(
              'Máchnutí je pomalejší než paměť oka – vidíte jen pohyblivý sloupec.',
              'The sweep is slower than your eye’s memory – you only see a moving column.',
            )}
      </p>
    </div>
  );
}
