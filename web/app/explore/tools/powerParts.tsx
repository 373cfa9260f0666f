// The rows the power budget and the battery runtime share: the prop and load picks, the
// brightness and cell sliders, and the note that stands in for the figures until the engine's
// level is in.
import type { PropProfile } from '../../authoring/props/profile';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { LOADS, type Load } from './level';
import { SelectField, SliderField, Warn } from './parts';
import type { LevelState } from './useLevel';

export function PropField(props: { profiles: PropProfile[]; value: string; onChange: (id: string) => void }) {
  const t = useT();
  return (
    <SelectField
      id="prop"
      label={t('tools.power.prop')}
      value={props.value}
      options={props.profiles.map((p) => ({ value: p.id, label: p.name ?? p.id }))}
      onChange={props.onChange}
    />
  );
}

export function LoadField(props: { value: Load; onChange: (load: Load) => void }) {
  const t = useT();
  return (
    <SelectField<Load>
      id="load"
      label={t('tools.power.load')}
      value={props.value}
      options={LOADS.map((l) => ({ value: l, label: t(`tools.load.${l}`) }))}
      onChange={props.onChange}
    />
  );
}

/** Brightness in whole per cent, from `min` up to full. */
export function BrightnessField(props: { label: string; min: number; value: number; onChange: (pct: number) => void }) {
  const lang = useLang((s) => s.lang);
  return (
    <SliderField
      id="brightness"
      label={props.label}
      valueText={`${fmtNumber(props.value, lang)} %`}
      value={props.value}
      min={props.min}
      max={100}
      onChange={props.onChange}
    />
  );
}

/** The cell's capacity in mAh, from `min` up to 5000. */
export function CellField(props: {
  min: number;
  step: number;
  note?: string;
  value: number;
  onChange: (mAh: number) => void;
}) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  return (
    <SliderField
      id="cell"
      label={t('tools.power.cell')}
      valueText={`${fmtNumber(props.value, lang)} mAh`}
      value={props.value}
      min={props.min}
      max={5000}
      step={props.step}
      note={props.note}
      onChange={props.onChange}
    />
  );
}

/** In place of the figures: the engine's failure, or `measuring` while there is nothing yet. */
export function LevelNote(props: { measured: LevelState; measuring: string }) {
  const t = useT();
  return props.measured && 'error' in props.measured ? (
    <Warn id="level">{t('tools.level.failed', { error: props.measured.error })}</Warn>
  ) : (
    <p className="tool-note" role="status" data-testid="tool-measuring">
      {props.measuring}
    </p>
  );
}
