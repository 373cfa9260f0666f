// The brightness widget: a linear and a gamma ramp of 48 steps in amber under the master
// brightness, and how many distinct 8-bit levels the strip has left.
import { useState } from 'react';
import { fmtNumber, fmtPercent } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { SliderField, Warn } from '../../tools/parts';
import { useSolvedOnce } from './frames';
import { brightnessSolved, distinctLevels, FEW_LEVELS, GAMMA_RANGE, MASTER_RANGE, ramps } from './rules';
import type { WidgetProps } from './types';

const AMBER = [255, 176, 0] as const;
const amber = (level: number) => `rgb(${AMBER.map((c) => Math.round((c * level) / 255)).join(',')})`;

function Ramp({ id, label, levels }: { id: string; label: string; levels: number[] }) {
  return (
    <div className="learn-ramp" data-testid={`ramp-${id}`}>
      <span className="learn-ramp-label">{label}</span>
      <div className="learn-ramp-steps" role="img" aria-label={label}>
        {levels.map((l, i) => (
          <span key={i} style={{ background: amber(l) }} />
        ))}
      </div>
    </div>
  );
}

export default function BrightnessWidget({ onSolved }: WidgetProps) {
  const p = usePair();
  const [master, setMaster] = useState<number>(MASTER_RANGE.initial);
  const [gamma, setGamma] = useState<number>(GAMMA_RANGE.initial);
  const solved = brightnessSolved(master);
  useSolvedOnce(solved, onSolved);
  const { linear, curved } = ramps(gamma, master);
  const levels = distinctLevels(gamma, master);
  return (
    <div className="learn-widget" data-testid="widget-brightness" data-solved={solved ? '1' : '0'}>
      <Ramp id="linear" label={p('Lineárně', 'Linear')} levels={linear} />
      <Ramp
        id="gamma"
        label={p(`Gama ${fmtNumber(gamma, 'cs', 1)}`, `Gamma ${fmtNumber(gamma, 'en', 1)}`)}
        levels={curved}
      />
      <SliderField
        id="master"
        label={p('Celkový jas', 'Master brightness')}
        valueText={fmtPercent(master, p.lang)}
        value={master}
        min={MASTER_RANGE.min}
        max={MASTER_RANGE.max}
        step={MASTER_RANGE.step}
        onChange={setMaster}
      />
      <SliderField
        id="gamma"
        label={p('Gama', 'Gamma')}
        valueText={fmtNumber(gamma, p.lang, 1)}
        value={gamma}
        min={GAMMA_RANGE.min}
        max={GAMMA_RANGE.max}
        step={GAMMA_RANGE.step}
        onChange={(v) => setGamma(Math.round(v * 10) / 10)}
      />
      <p className={`learn-levels ${levels < FEW_LEVELS ? 'warn' : ''}`} role="status" data-testid="levels-text">
        {p(`Různé úrovně: ${levels} z 256`, `Distinct levels: ${levels} of 256`)}
      </p>
      {levels < FEW_LEVELS && (
        <Warn id="levels">
          {p(
            'Málo úrovní: pomalé přechody budou ve tmě skákat po schodech.',
            'Few levels left: slow fades will show steps in the dark.',
          )}
        </Warn>
      )}
    </div>
  );
}
