// The pattern painter: sixteen cells painted with a brush, scrolled live along a poi.
import '../effects/widgets.css';
import { useMemo, useRef, useState } from 'react';
import { useL } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice } from '../controls';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile } from '../demoProject';
import { PropStage } from '../PropStage';
import { StripView } from '../StripView';
import { WidgetCard } from '../WidgetCard';
import {
  BRUSH_COLOURS,
  DEFAULT_BRUSH,
  initialCells,
  paintCell,
  PAINTER_FITS,
  PAINTER_PROFILE,
  PAINTER_SPEED,
  painterProject,
  type PainterFit,
} from './painter';

export function PatternPainter() {
  const l = useL();
  const [cells, setCells] = useState<readonly string[]>(initialCells);
  const [brush, setBrush] = useState(DEFAULT_BRUSH);
  const [fit, setFit] = useState<PainterFit>('repeat');
  const [speed, setSpeed] = useState(PAINTER_SPEED.value);
  const painting = useRef(false);
  const profile = builtinProfile(PAINTER_PROFILE);
  const project = useMemo(() => painterProject(cells, fit, speed), [cells, fit, speed]);
  const state = useDemoPlayer(project);
  const clock = useRef<DemoClock | null>(null);
  clock.current ??= new DemoClock();
  const paint = (i: number) => setCells((c) => paintCell(c, i, brush));
  const stop = () => {
    painting.current = false;
  };
  const fitLabels: Record<PainterFit, string> = {
    repeat: l('Opakovat', 'Repeat'),
    stretch: l('Roztáhnout', 'Stretch'),
    center: l('Na střed', 'Center'),
  };

  return (
    <WidgetCard
      title={l('Malíř vzorů', 'Pattern painter')}
      hint={l(
        'Vyberte barvu štětce a táhněte přes políčka. Vzor hned jede po poi efektem scroll.',
        'Pick a brush colour and drag across the cells. The pattern runs on the poi with the scroll effect at once.',
      )}
    >
      <div className="painter-brushes" role="radiogroup" aria-label={l('Barva štětce', 'Brush colour')}>
        {BRUSH_COLOURS.map((c) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={c === brush}
            aria-label={c}
            className={c === brush ? 'painter-brush active' : 'painter-brush'}
            style={{ background: c }}
            onClick={() => setBrush(c)}
          />
        ))}
      </div>
      <div
        className="painter-grid"
        style={{ gridTemplateColumns: `repeat(${cells.length}, 1fr)` }}
        onPointerUp={stop}
        onPointerLeave={stop}
        onPointerCancel={stop}
      >
        {cells.map((c, i) => (
          <button
            key={i}
            type="button"
            className="painter-cell"
            data-cell={i}
            aria-label={`${l('Políčko', 'Cell')} ${i + 1}: ${c}`}
            style={{ background: c }}
            onPointerDown={(e) => {
              // Let moves over the other cells reach them while the button is held.
              const el = e.currentTarget;
              if (el.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
              painting.current = true;
              paint(i);
            }}
            onPointerEnter={() => painting.current && paint(i)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                paint(i);
              }
            }}
          />
        ))}
      </div>
      <ControlGrid>
        <RangeControl
          label={l('Rychlost', 'Speed')}
          value={speed}
          min={PAINTER_SPEED.min}
          max={PAINTER_SPEED.max}
          unit="px/s"
          defaultValue={PAINTER_SPEED.value}
          onChange={setSpeed}
        />
        <SegmentedChoice
          label={l('Přizpůsobení', 'Fit')}
          value={fit}
          options={PAINTER_FITS.map((f) => ({ value: f, label: fitLabels[f] }))}
          onChange={setFit}
        />
      </ControlGrid>
      <PropStage profile={profile} getColors={state.player.getColors} clock={clock.current} />
      <StripView
        devices={[{ id: 'preview', label: '20 px', profile }]}
        getColors={state.player.getColors}
        clock={clock.current}
        rowHeight={26}
        labelWidth={64}
      />
      {state.error && <p className="fx-note fx-warn">{state.error}</p>}
    </WidgetCard>
  );
}
