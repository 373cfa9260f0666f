// The controls the widgets share, on the front end's UI kit: a labelled slider with its value, a
// choice as a segmented control or a select, a grid that lays controls out in columns, and stats.
import type { ReactNode } from 'react';
import { Range, Segmented } from '../../../app/ui/small';

/** The value text of a range control: `format` when given, else by the step; then the unit. */
export function rangeText(value: number, step = 1, unit?: string, format?: (v: number) => string): string {
  const text = format
    ? format(value)
    : Number.isInteger(step)
      ? String(Math.round(value))
      : value.toFixed(step < 0.1 ? 2 : 1);
  return unit ? `${text} ${unit}` : text;
}

export interface RangeControlProps {
  label: string;
  value: number;
  onChange: (v: number) => void;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  format?: (v: number) => string;
  /** Restored by a double click on the slider. */
  defaultValue?: number;
}

export function RangeControl(props: RangeControlProps) {
  const step = props.step ?? 1;
  const reset = props.defaultValue;
  return (
    <label className="ctl-range">
      <span className="ctl-label">{props.label}</span>
      <span className="ctl-slider" onDoubleClick={reset === undefined ? undefined : () => props.onChange(reset)}>
        <Range
          label={props.label}
          value={props.value}
          min={props.min}
          max={props.max}
          step={step}
          onChange={props.onChange}
        />
      </span>
      <output className="ctl-value">{rangeText(props.value, step, props.unit, props.format)}</output>
    </label>
  );
}

export interface ChoiceOption<T extends string> {
  value: T;
  label: ReactNode;
}

interface ChoiceProps<T extends string> {
  label: string;
  value: T;
  options: readonly ChoiceOption<T>[];
  onChange: (v: T) => void;
}

/** A choice among a few options as a segmented control. */
export function SegmentedChoice<T extends string>(props: ChoiceProps<T>) {
  return (
    <div className="ctl-choice">
      <span className="ctl-label">{props.label}</span>
      <div className="ctl-seg">
        <Segmented label={props.label} value={props.value} options={[...props.options]} onChange={props.onChange} />
      </div>
    </div>
  );
}

/** A choice among many options as a select. */
export function SelectChoice<T extends string>(props: ChoiceProps<T>) {
  return (
    <label className="ctl-choice">
      <span className="ctl-label">{props.label}</span>
      <select className="ctl-select" value={props.value} onChange={(e) => props.onChange(e.target.value as T)}>
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Controls side by side in columns (as many as fit, at least `minWidth` px each). */
export function ControlGrid({ children, minWidth = 180 }: { children: ReactNode; minWidth?: number }) {
  return (
    <div className="ctl-grid" style={{ gridTemplateColumns: `repeat(auto-fit, minmax(${minWidth}px, 1fr))` }}>
      {children}
    </div>
  );
}

export type StatTone = 'ok' | 'warn' | 'bad' | 'accent';

/** A value over its label. */
export function Stat({ label, value, tone }: { label: ReactNode; value: ReactNode; tone?: StatTone }) {
  return (
    <div className={tone ? `stat stat-${tone}` : 'stat'}>
      <span className="stat-value">{value}</span>
      <span className="stat-label">{label}</span>
    </div>
  );
}

/** A row of stats. */
export function Stats({ children }: { children: ReactNode }) {
  return <div className="stats">{children}</div>;
}
