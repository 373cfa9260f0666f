// Small shared components: switch, segmented control, slider, stepper, pills, cards, rows,
// skeleton, progress ring, animated number and the light-trail art.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { haptics } from './haptics';
import { reducedMotion } from './prefs';

export function Switch({
  checked,
  onChange,
  label,
}: {
  checked: boolean;
  onChange: (v: boolean) => void;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className="switch"
      onClick={() => {
        haptics.trigger('selection');
        onChange(!checked);
      }}
    />
  );
}

export function Segmented<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: { value: T; label: ReactNode }[];
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          onClick={() => {
            haptics.trigger('selection');
            onChange(o.value);
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Range(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (v: number) => void;
  label: string;
}) {
  const pct = ((props.value - props.min) / (props.max - props.min || 1)) * 100;
  return (
    <input
      type="range"
      className="range"
      aria-label={props.label}
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      value={props.value}
      style={{ background: `linear-gradient(90deg, var(--accent) ${pct}%, var(--s4) ${pct}%)` }}
      onChange={(e) => {
        haptics.trigger('selection');
        props.onChange(Number(e.target.value));
      }}
    />
  );
}

export function Stepper(props: {
  value: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
  label: string;
}) {
  const set = (v: number) => props.onChange(Math.min(props.max, Math.max(props.min, v)));
  return (
    <div className="stepper" role="group" aria-label={props.label}>
      <button type="button" className="btn secondary sm" onClick={() => set(props.value - 1)} aria-label="−">
        −
      </button>
      <span aria-live="polite">{props.value}</span>
      <button type="button" className="btn secondary sm" onClick={() => set(props.value + 1)} aria-label="+">
        +
      </button>
    </div>
  );
}

export type Tone = 'accent' | 'danger' | 'success' | 'warning' | 'lumen' | 'select' | 'neutral';
export const Pill = ({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) => (
  <span className={`pill ${tone}`}>{children}</span>
);
export const Card = ({ children, className }: { children: ReactNode; className?: string }) => (
  <div className={`card ${className ?? ''}`}>{children}</div>
);

export function ListRow(props: {
  icon?: ReactNode;
  title: ReactNode;
  sub?: ReactNode;
  trailing?: ReactNode;
  chevron?: boolean;
  onClick?: () => void;
}) {
  const inner = (
    <>
      {props.icon}
      <div className="main">
        <div>{props.title}</div>
        {props.sub && <div className="t-caption muted">{props.sub}</div>}
      </div>
      {props.trailing}
      {props.chevron && <span aria-hidden>›</span>}
    </>
  );
  return props.onClick ? (
    <button
      type="button"
      className="row-item"
      style={{ width: '100%', background: 'none', border: 0, textAlign: 'left' }}
      onClick={props.onClick}
    >
      {inner}
    </button>
  ) : (
    <div className="row-item">{inner}</div>
  );
}

export const Skeleton = ({ h = 20, w = '100%' }: { h?: number; w?: number | string }) => (
  <div className="skeleton" style={{ height: h, width: w }} aria-hidden />
);

export function ProgressRing({
  value,
  size = 40,
  thickness = 4,
  color = 'var(--accent)',
  label,
}: {
  value: number;
  size?: number;
  thickness?: number;
  color?: string;
  label?: string;
}) {
  const r = size / 2 - thickness / 2 - 1;
  const c = 2 * Math.PI * r;
  return (
    <svg
      width={size}
      height={size}
      role="progressbar"
      aria-label={label}
      aria-valuenow={Math.round(value * 100)}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--s4)" strokeWidth={thickness} />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke={color}
        strokeWidth={thickness}
        strokeDasharray={c}
        strokeDashoffset={c * (1 - Math.min(1, Math.max(0, value)))}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

/** Eases to a new value over 900 ms (ease-out quartic); jumps under reduced motion. */
export function AnimatedNumber({ value, format = String }: { value: number; format?: (v: number) => string }) {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    if (reducedMotion()) {
      from.current = value;
      setShown(value);
      return;
    }
    const start = performance.now();
    const a = from.current;
    let raf = 0;
    const step = (now: number) => {
      const k = Math.min(1, (now - start) / 900);
      const v = a + (value - a) * (1 - Math.pow(1 - k, 4));
      from.current = v;
      setShown(v);
      if (k < 1) raf = requestAnimationFrame(step);
    };
    raf = requestAnimationFrame(step);
    return () => cancelAnimationFrame(raf);
  }, [value]);
  return <>{format(Math.round(shown))}</>;
}

const TRAIL_COLOURS: Record<string, [string, string]> = {
  shows: ['var(--accent)', 'var(--lumen)'],
  props: ['var(--select)', 'var(--lumen)'],
  setlist: ['var(--success)', 'var(--info)'],
  done: ['var(--success)', 'var(--info)'],
  offline: ['var(--warning)', 'var(--accent)'],
};

/** Light trails along a rose curve r = cos(kθ); drawn still under reduced motion or stage mode. */
export function TrailArt({ variant = 'shows', size = 160 }: { variant?: keyof typeof TRAIL_COLOURS; size?: number }) {
  const [a, b] = TRAIL_COLOURS[variant] ?? TRAIL_COLOURS.shows!;
  const k = variant === 'props' ? 3 : variant === 'offline' ? 2 : 5;
  const pts: string[] = [];
  for (let i = 0; i <= 360; i++) {
    const th = (i / 360) * Math.PI * 2;
    const r = Math.cos(k * th) * (size / 2 - 8);
    pts.push(`${(size / 2 + r * Math.cos(th)).toFixed(1)},${(size / 2 + r * Math.sin(th)).toFixed(1)}`);
  }
  const id = `trail-${variant}`;
  const still = reducedMotion();
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden>
      <defs>
        <linearGradient id={id}>
          <stop offset="0" stopColor={a} />
          <stop offset="1" stopColor={b} />
        </linearGradient>
      </defs>
      <polyline
        points={pts.join(' ')}
        fill="none"
        stroke={`url(#${id})`}
        strokeWidth={3}
        strokeLinecap="round"
        strokeDasharray={still ? undefined : '60 900'}
      >
        {!still && <animate attributeName="stroke-dashoffset" from="960" to="0" dur="4s" repeatCount="indefinite" />}
      </polyline>
    </svg>
  );
}
