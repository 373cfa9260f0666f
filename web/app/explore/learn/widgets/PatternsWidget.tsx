// The patterns widget: the render engine plays a 60-LED generic strip scrolling the chosen library
// pattern; trying three different patterns solves it.
import { useMemo, useState } from 'react';
import { getLibraryPattern, patternLibrary } from '../../../authoring/library/patterns';
import { localizedName } from '../../../authoring/screens/names';
import { pixelsGradient, previewProject } from '../../../authoring/screens/preview';
import { PreviewStrip } from '../../../authoring/screens/PreviewStrip';
import { fmtNumber } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { SliderField } from '../../tools/parts';
import { useSolvedOnce } from './frames';
import { patternsSolved, PATTERNS_TO_SOLVE, SCROLL_RANGE, widgetPatterns } from './rules';
import type { WidgetProps } from './types';

export const STRIP_PROFILE = 'lf.generic.strip.60';

/** The one-device project that scrolls `pattern` along the generic strip at `speed` LEDs/s. */
export function scrollProject(pattern: string, speed: number) {
  return previewProject(STRIP_PROFILE, [
    { effect: 'scroll', params: { pattern, speed: { unit: 'px/s', value: speed }, smooth: true } },
  ]);
}

const swatch = (id: string) => pixelsGradient(getLibraryPattern(id)?.pixels ?? []);

export default function PatternsWidget({ onSolved }: WidgetProps) {
  const p = usePair();
  const patterns = useMemo(() => widgetPatterns(patternLibrary), []);
  const [pattern, setPattern] = useState(patterns[0]!);
  const [speed, setSpeed] = useState<number>(SCROLL_RANGE.initial);
  const [shown, setShown] = useState<ReadonlySet<string>>(() => new Set([patterns[0]!]));
  const project = useMemo(() => scrollProject(pattern, speed), [pattern, speed]);
  const solved = patternsSolved(shown);
  useSolvedOnce(solved, onSolved);
  const name = (id: string) => {
    const pat = getLibraryPattern(id);
    return pat ? localizedName(pat, p.lang) : id;
  };
  const pick = (id: string) => {
    setPattern(id);
    setShown((s) => (s.has(id) ? s : new Set([...s, id])));
  };
  return (
    <div className="learn-widget" data-testid="widget-patterns" data-solved={solved ? '1' : '0'}>
      <PreviewStrip project={project} label={name(pattern)} length={320} thickness={16} />
      <div className="learn-chips" role="group" aria-label={p('Vzor', 'Pattern')}>
        {patterns.map((id) => (
          <button
            key={id}
            type="button"
            className={`learn-chip ${id === pattern ? 'on' : ''}`}
            aria-pressed={id === pattern}
            onClick={() => pick(id)}
            data-testid="pattern-chip"
            data-pattern={id}
          >
            <span className="learn-chip-swatch" style={{ background: swatch(id) }} aria-hidden="true" />
            {name(id)}
          </button>
        ))}
      </div>
      <SliderField
        id="scroll-speed"
        label={p('Rychlost posunu', 'Scroll speed')}
        valueText={p(`${fmtNumber(speed, 'cs')} LED/s`, `${fmtNumber(speed, 'en')} LEDs/s`)}
        value={speed}
        min={SCROLL_RANGE.min}
        max={SCROLL_RANGE.max}
        step={SCROLL_RANGE.step}
        onChange={setSpeed}
      />
      <p className={`learn-verdict ${solved ? 'ok' : ''}`} role="status" data-testid="patterns-count">
        {p(
          `Vyzkoušené vzory: ${Math.min(shown.size, PATTERNS_TO_SOLVE)} z ${PATTERNS_TO_SOLVE}`,
          `Patterns tried: ${Math.min(shown.size, PATTERNS_TO_SOLVE)} of ${PATTERNS_TO_SOLVE}`,
        )}
      </p>
    </div>
  );
}
