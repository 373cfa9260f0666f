// Two smaller effect demos: one speed on a dense and a sparse strip, and the blend modes of a
// layer over another.
import { useMemo, useRef, useState } from 'react';
import { BLEND_IDS } from '../../../../app/authoring/model/effects';
import { BLEND_MODES, type BlendMode } from '../../../../app/authoring/model/schema';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice } from '../controls';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile } from '../demoProject';
import { StripView } from '../StripView';
import { WidgetCard } from '../WidgetCard';
import {
  BLEND_PROFILE,
  blendProject,
  metreStrips,
  PHYSICAL_UNITS,
  physicalSpeedProject,
  type PhysicalUnit,
} from './rules';

function useClock(): DemoClock {
  const c = useRef<DemoClock | null>(null);
  c.current ??= new DemoClock();
  return c.current;
}

export function PhysicalSpeed() {
  const l = useL();
  const [unit, setUnit] = useState<PhysicalUnit>('m/s');
  const [value, setValue] = useState(PHYSICAL_UNITS['m/s'].value);
  const project = useMemo(() => physicalSpeedProject({ unit, value }), [unit, value]);
  const state = useDemoPlayer(project);
  const clock = useClock();
  const strips = metreStrips();
  const r = PHYSICAL_UNITS[unit];
  return (
    <WidgetCard
      title={l('Stejná rychlost na hustém a řídkém pásku', 'The same speed on a dense and a sparse strip')}
      hint={l(
        'Oba pásky jsou 1 m dlouhé. V m/s jedou pruhy po obou stejně rychle; v px/s ujede hustší pásek za sekundu kratší kus.',
        'Both strips are 1 m long. In m/s the stripes travel equally fast on both; in px/s the denser strip covers less ground per second.',
      )}
    >
      <ControlGrid>
        <SegmentedChoice
          label={l('Jednotka', 'Unit')}
          value={unit}
          options={[
            { value: 'm/s', label: 'm/s' },
            { value: 'px/s', label: 'px/s' },
          ]}
          onChange={(u) => {
            setUnit(u);
            setValue(PHYSICAL_UNITS[u].value);
          }}
        />
        <RangeControl
          label={l('Rychlost', 'Speed')}
          value={value}
          min={r.min}
          max={r.max}
          step={r.step}
          unit={unit}
          defaultValue={r.value}
          onChange={setValue}
        />
      </ControlGrid>
      <StripView
        devices={strips.map((p) => ({ id: p.id, label: p.name, profile: p }))}
        getColors={state.player.getColors}
        clock={clock}
        rowHeight={34}
        labelWidth={90}
      />
      {state.error && <p className="fx-note fx-warn">{state.error}</p>}
    </WidgetCard>
  );
}

/** The one-line explanation of each blend mode. */
export const BLEND_TEXTS: Readonly<Record<BlendMode, { cs: string; en: string }>> = {
  normal: {
    cs: 'Horní vrstva zakryje spodní podle svého krytí.',
    en: 'The top layer covers the one below by its opacity.',
  },
  add: {
    cs: 'Barvy se sečtou – světlo k světlu, nic neztmavne.',
    en: 'Colours are added – light on light, nothing gets darker.',
  },
  max: {
    cs: 'Z každého kanálu zůstane jasnější z obou vrstev.',
    en: 'Each channel keeps the brighter of the two layers.',
  },
  multiply: {
    cs: 'Barvy se násobí: spodní vrstva prosvítá jen tam, kde svítí horní.',
    en: 'Colours are multiplied: the lower layer shows only where the top one is lit.',
  },
  subtract: {
    cs: 'Horní vrstva se od spodní odečte a vykrojí do ní tmu.',
    en: 'The top layer is subtracted from the one below, cutting darkness into it.',
  },
  mask: {
    cs: 'Jas horní vrstvy slouží jako maska: spodní vrstva zůstane jen pod ní.',
    en: 'The top layer’s brightness is a mask: the lower layer remains only beneath it.',
  },
};

export function BlendPlayground() {
  const l = useL();
  const lang = useLang();
  const [blend, setBlend] = useState<BlendMode>('add');
  const [opacity, setOpacity] = useState(1);
  const project = useMemo(() => blendProject(blend, opacity), [blend, opacity]);
  const state = useDemoPlayer(project);
  const clock = useClock();
  const profile = builtinProfile(BLEND_PROFILE);
  const rows = [
    { id: 'top', label: l('Horní (honička)', 'Top (chase)'), profile },
    { id: 'bottom', label: l('Spodní (duha)', 'Bottom (rainbow)'), profile },
    { id: 'result', label: l('Výsledek', 'Result'), profile },
  ];
  return (
    <WidgetCard title={l('Režimy prolínání vrstev', 'Layer blend modes')}>
      <ControlGrid>
        <SegmentedChoice
          label={l('Prolínání', 'Blend')}
          value={blend}
          options={BLEND_MODES.map((m) => ({ value: m, label: m }))}
          onChange={setBlend}
        />
        <RangeControl
          label={l('Krytí', 'Opacity')}
          value={opacity}
          min={0}
          max={1}
          step={0.01}
          defaultValue={1}
          format={(v) => `${fmtNumber(lang, v * 100)} %`}
          onChange={setOpacity}
        />
      </ControlGrid>
      <StripView devices={rows} getColors={state.player.getColors} clock={clock} rowHeight={26} labelWidth={130} />
      <p className="fx-note">
        <code>{blend}</code>: {l(BLEND_TEXTS[blend].cs, BLEND_TEXTS[blend].en)} (
        {l('blend id v enginu', 'engine blend id')} {BLEND_IDS[blend]})
      </p>
      {state.error && <p className="fx-note fx-warn">{state.error}</p>}
    </WidgetCard>
  );
}
