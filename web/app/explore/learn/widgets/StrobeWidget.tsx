// The strobe widget: flashes per beat at 120 BPM, judged by the strobe assessment of the tools;
// the preview lamp stands for the strobe but never blinks faster than twice a second.
import { useRef, useState } from 'react';
import { fmtNumber, plural } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { reducedMotion } from '../../../ui/prefs';
import { Figure, SliderField } from '../../tools/parts';
import { useFrames, useSolvedOnce } from './frames';
import { lampHz, STROBE_BPM, STROBE_RANGE, strobeHz, strobeSafe, strobeSolved } from './rules';
import type { WidgetProps } from './types';

/** The Czech word for a number of flashes: a fraction takes the genitive singular. */
export function flashesCs(n: number): string {
  if (!Number.isInteger(n)) return 'záblesku';
  return plural('cs', n, 'záblesk', 'záblesky', 'záblesků');
}

export default function StrobeWidget({ color, onSolved }: WidgetProps) {
  const p = usePair();
  const [perBeat, setPerBeat] = useState<number>(STROBE_RANGE.initial);
  const lamp = useRef<HTMLSpanElement>(null);
  const phase = useRef(0);
  const live = useRef(perBeat);
  live.current = perBeat;
  const solved = strobeSolved(perBeat);
  useSolvedOnce(solved, onSolved);
  const still = reducedMotion();

  useFrames((dt) => {
    if (!lamp.current) return;
    phase.current = (phase.current + (dt / 1000) * lampHz(live.current)) % 1;
    lamp.current.dataset.on = still || phase.current < 0.5 ? '1' : '0';
  });

  const hz = strobeHz(perBeat);
  const safe = strobeSafe(perBeat);
  return (
    <div className="learn-widget" data-testid="widget-strobe" data-solved={solved ? '1' : '0'}>
      <div className="learn-strobe-lamp-row">
        <span
          ref={lamp}
          className="learn-strobe-lamp"
          style={{ ['--lamp' as string]: color }}
          data-on="1"
          aria-hidden="true"
        />
        <span className="tool-note">
          {p('Náhled bliká nejvýš dvakrát za sekundu.', 'The preview blinks no more than twice a second.')}
        </span>
      </div>
      <SliderField
        id="strobe-per-beat"
        label={p('Záblesků na dobu', 'Flashes per beat')}
        valueText={fmtNumber(perBeat, p.lang, 0, 2)}
        value={perBeat}
        min={STROBE_RANGE.min}
        max={STROBE_RANGE.max}
        step={STROBE_RANGE.step}
        onChange={setPerBeat}
      />
      <Figure
        id="strobe-rate"
        label={p(`Při ${STROBE_BPM} BPM`, `At ${STROBE_BPM} BPM`)}
        value={p(`${fmtNumber(hz, 'cs', 0, 1)} ${flashesCs(hz)}/s`, `${fmtNumber(hz, 'en', 0, 1)} flashes/s`)}
        warn={!safe}
      />
      <p className={`learn-verdict ${safe ? 'ok' : 'no'}`} role="status" data-testid="strobe-verdict">
        {safe
          ? p('Bezpečné: nejvýš 3 záblesky za sekundu.', 'Safe: at most 3 flashes per second.')
          : p(
              'Riskantní: víc než 3 záblesky za sekundu mohou u fotosenzitivních diváků vyvolat záchvat.',
              'Risky: more than 3 flashes per second can trigger seizures in photosensitive viewers.',
            )}
      </p>
    </div>
  );
}
