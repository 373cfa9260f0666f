// The pieces every tool screen is made of: a labelled slider with its value, a figure tile and
// a warning line.
import type { ReactNode } from 'react';
import { Range } from '../../ui/small';

export function SliderField(props: {
  id: string;
  label: string;
  valueText: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  note?: string;
  onChange: (v: number) => void;
}) {
  return (
    <div className="tool-field" data-testid={`field-${props.id}`}>
      <div className="tool-field-head">
        <span>{props.label}</span>
        <output data-testid={`value-${props.id}`}>{props.valueText}</output>
      </div>
      <Range
        label={props.label}
        value={props.value}
        min={props.min}
        max={props.max}
        step={props.step}
        onChange={props.onChange}
      />
      {props.note && <p className="tool-field-note">{props.note}</p>}
    </div>
  );
}

export function Figure(props: { id: string; label: string; value: ReactNode; sub?: ReactNode; warn?: boolean }) {
  return (
    <div className={`tool-figure ${props.warn ? 'warn' : ''}`} data-testid={`fig-${props.id}`}>
      <span className="tool-figure-label">{props.label}</span>
      <span className="tool-figure-value">{props.value}</span>
      {props.sub && <span className="tool-figure-sub">{props.sub}</span>}
    </div>
  );
}

export function Warn({ id, children }: { id: string; children: ReactNode }) {
  return (
    <p className="tool-warn" role="note" data-testid={`warn-${id}`}>
      {children}
    </p>
  );
}

export function SelectField<T extends string>(props: {
  id: string;
  label: string;
  value: T;
  options: { value: T; label: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <label className="tool-field tool-select" data-testid={`field-${props.id}`}>
      <span className="tool-field-head">
        <span>{props.label}</span>
      </span>
      <select
        value={props.value}
        onChange={(e) => props.onChange(e.target.value as T)}
        data-testid={`select-${props.id}`}
      >
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}
