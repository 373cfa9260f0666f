// One control per effect parameter: swatches, pattern and palette chips, sliders, switches and
// option chips; each change hands the new value of one parameter to the caller.
import { paletteLibrary } from '../library/palettes';
import { patternLibrary } from '../library/patterns';
import type { ParamDef } from '../model/effects';
import type { Palette, ParamValue, Pattern } from '../model/schema';
import type { Lang } from '../../i18n/i18n';
import { translate } from '../../i18n/i18n';
import { Range, Segmented, Switch } from '../../ui/small';
import { localizedName } from './names';
import { pixelsGradient, stopsGradient, SWATCH_COLORS } from './preview';

const isUnit = (v: unknown): v is { unit: string; value: number } =>
  typeof v === 'object' &&
  v !== null &&
  !Array.isArray(v) &&
  typeof (v as { value?: unknown }).value === 'number' &&
  'unit' in v;

/** The speed slider's number: a unit record's value, a plain number, else 20. */
export function speedNumber(v: ParamValue | null | undefined): number {
  if (isUnit(v)) return v.value;
  return typeof v === 'number' ? v : 20;
}

/** A numeric parameter's slider range. */
export function sliderRange(def: ParamDef): { min: number; max: number; step: number } {
  const min = def.min ?? 0;
  const max = def.max ?? (def.kind === 'int' ? 20 : 10);
  const step = def.step ?? (def.kind === 'int' ? 1 : (max - min) / 100);
  return { min, max, step };
}

/** A numeric parameter's current number: a number, a unit record's value, else the default, else 0. */
export function numberOf(v: ParamValue | null | undefined, def: ParamDef): number {
  if (typeof v === 'number') return v;
  if (isUnit(v)) return v.value;
  const d = def.default;
  if (typeof d === 'number') return d;
  if (isUnit(d)) return d.value;
  return 0;
}

/** The new value of a numeric parameter: a unit record keeps its unit, anything else becomes the number. */
export function withNumber(old: ParamValue | null | undefined, n: number): ParamValue {
  return isUnit(old) ? ({ ...old, value: n } as ParamValue) : n;
}

/** A colour list with `color` removed when present, appended otherwise. */
export function toggleColor(list: readonly string[], color: string): string[] {
  return list.includes(color) ? list.filter((c) => c !== color) : [...list, color];
}

/** One chip of a choice: the value it stands for, its text, and, for a library item, its swatch and id. */
interface Chip {
  value: string;
  name: string;
  swatch?: string;
  id?: string;
}

const r2 = (x: number) => Math.round(x * 100) / 100;
export const PATTERN_CHIPS = 24;

export function ParamEditor({
  defs,
  values,
  onChange,
  lang,
}: {
  defs: readonly ParamDef[];
  values: Record<string, ParamValue>;
  onChange: (name: string, value: ParamValue) => void;
  lang: Lang;
}) {
  return (
    <div className="au-params" data-testid="param-editor">
      {defs.map((def) => (
        <ParamControl
          key={def.name}
          def={def}
          value={values[def.name] ?? def.default}
          onChange={onChange}
          lang={lang}
        />
      ))}
    </div>
  );
}

function ParamControl({
  def,
  value,
  onChange,
  lang,
}: {
  def: ParamDef;
  value: ParamValue | null;
  onChange: (name: string, value: ParamValue) => void;
  lang: Lang;
}) {
  const label = def.label[lang];
  const set = (v: ParamValue) => onChange(def.name, v);
  const row = (control: React.ReactNode, shown?: string) => (
    <div className="au-param" data-param={def.name}>
      <div className="au-param-head">
        <span className="au-param-label">{label}</span>
        {shown !== undefined && <span className="au-param-value">{shown}</span>}
      </div>
      {control}
    </div>
  );
  // A group of chips, the one whose value is `current` pressed; a press hands its value to `pick`.
  const chips = (items: readonly Chip[], current: unknown, pick: (value: string) => void) =>
    row(
      <div className="au-chips" role="group" aria-label={label}>
        {items.map((c) => (
          <button
            key={c.value}
            type="button"
            className={`au-chip ${current === c.value ? 'on' : ''}`}
            aria-pressed={current === c.value}
            data-id={c.id}
            onClick={() => pick(c.value)}
          >
            {c.swatch !== undefined && <span className="au-chip-swatch" style={{ background: c.swatch }} />}
            {c.name}
          </button>
        ))}
      </div>,
    );
  // A pattern's or palette's chip: its colours as a swatch before its name, its id on the chip.
  const libraryChip = (item: Pattern | Palette, swatch: string): Chip => ({
    value: item.id,
    name: localizedName(item, lang),
    swatch,
    id: item.id,
  });
  switch (def.kind) {
    case 'color':
    case 'colors': {
      const list = def.kind === 'colors' ? (Array.isArray(value) ? value : []) : [];
      return row(
        <div className="au-swatches" role="group" aria-label={label}>
          {SWATCH_COLORS.map((c) => {
            const on = def.kind === 'color' ? value === c : list.includes(c);
            return (
              <button
                key={c}
                type="button"
                className={`au-swatch ${on ? 'on' : ''}`}
                style={{ background: c }}
                aria-pressed={on}
                aria-label={c}
                onClick={() => set(def.kind === 'color' ? c : toggleColor(list, c))}
              />
            );
          })}
        </div>,
      );
    }
    case 'pattern':
    case 'patterns': {
      const current = def.kind === 'patterns' ? (Array.isArray(value) ? value[0] : undefined) : value;
      return chips(
        patternLibrary.slice(0, PATTERN_CHIPS).map((p) => libraryChip(p, pixelsGradient(p.pixels))),
        current,
        (id) => set(def.kind === 'patterns' ? [id] : id),
      );
    }
    case 'palette':
      return chips(
        paletteLibrary.map((p) => libraryChip(p, stopsGradient(p.stops))),
        value,
        set,
      );
    case 'speed': {
      const n = speedNumber(value);
      return row(
        <Range value={n} min={0} max={200} step={1} label={label} onChange={(v) => set({ unit: 'px/s', value: v })} />,
        `${r2(n)}${translate(lang, 'au.ledsPerSec')}`,
      );
    }
    case 'rate':
    case 'number':
    case 'int': {
      const { min, max, step } = sliderRange(def);
      const n = numberOf(value, def);
      return row(
        <Range value={n} min={min} max={max} step={step} label={label} onChange={(v) => set(withNumber(value, v))} />,
        `${r2(n)}${def.unitLabel ? ` ${def.unitLabel}` : ''}`,
      );
    }
    case 'bool':
      return row(<Switch checked={value === true} onChange={(v) => set(v)} label={label} />);
    case 'enum': {
      const options = def.options ?? [];
      const current = typeof value === 'string' ? value : '';
      if (options.length <= 3)
        return row(
          <Segmented
            value={current}
            options={options.map((o) => ({ value: o.value, label: o.label[lang] }))}
            onChange={(v) => set(v)}
            label={label}
          />,
        );
      return chips(
        options.map((o) => ({ value: o.value, name: o.label[lang] })),
        current,
        set,
      );
    }
    default:
      return null;
  }
}
