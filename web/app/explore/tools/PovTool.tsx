// The POV calculator: chip, LED count, clock, requested column rate, spin and radius in; the
// bus ceiling, columns per revolution, tip speed, column width and aspect out, with a colour
// wheel of the columns one revolution draws. The inputs are kept on this device.
import { useEffect, useMemo, useState } from 'react';
import { ledChipTable, type LedModel } from '../../authoring/props/profile';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { exploreStore } from '../../onboarding/explore';
import { PICKER_CHIPS, povCalc, type PovInput } from './calc';
import { Figure, SelectField, SliderField, Warn } from './parts';
import { maxClockMHz, POV_KEY, readPov } from './stored';

/** The colour wheel's sector paths: `sectors` wedges each filling 60 % of its angle, a 28 % hole. */
export function wheelSectors(sectors: number, r = 100): { d: string; hue: number }[] {
  const inner = r * 0.28;
  const step = (2 * Math.PI) / sectors;
  const pt = (rad: number, a: number) => `${(rad * Math.sin(a)).toFixed(2)} ${(-rad * Math.cos(a)).toFixed(2)}`;
  return Array.from({ length: sectors }, (_, i) => {
    const a0 = i * step;
    const a1 = a0 + step * 0.6;
    return {
      d: `M${pt(inner, a0)}L${pt(r, a0)}A${r} ${r} 0 0 1 ${pt(r, a1)}L${pt(inner, a1)}A${inner} ${inner} 0 0 0 ${pt(inner, a0)}Z`,
      hue: Math.round((i / sectors) * 360),
    };
  });
}

export default function PovTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [inp, setInp] = useState<PovInput>(readPov);
  useEffect(() => exploreStore.write(POV_KEY, inp), [inp]);
  const set = (p: Partial<PovInput>) => setInp((v) => ({ ...v, ...p }));
  const chip = ledChipTable[inp.chip];
  const clocked = chip.protocol === 'clocked';
  const r = useMemo(() => povCalc(inp), [inp]);
  const wheel = useMemo(() => wheelSectors(r.sectors), [r.sectors]);
  const n = (v: number, d = 0) => fmtNumber(v, lang, d);
  const chips = PICKER_CHIPS.filter((m) => m in ledChipTable) as LedModel[];
  return (
    <div className="tool-body" data-testid="tool-pov">
      <div className="tool-inputs">
        <SelectField
          id="chip"
          label={t('tools.pov.chip')}
          value={inp.chip}
          options={chips.map((m) => ({ value: m, label: m }))}
          onChange={(m) => set({ chip: m, clockMHz: Math.min(inp.clockMHz, maxClockMHz(m)) })}
        />
        <SliderField
          id="leds"
          label={t('tools.pov.leds')}
          valueText={n(inp.leds)}
          value={inp.leds}
          min={8}
          max={288}
          onChange={(v) => set({ leds: v })}
        />
        {clocked && (
          <SliderField
            id="clock"
            label={t('tools.pov.clock')}
            valueText={`${n(inp.clockMHz)} MHz`}
            value={inp.clockMHz}
            min={1}
            max={maxClockMHz(inp.chip)}
            onChange={(v) => set({ clockMHz: v })}
          />
        )}
        <SliderField
          id="rate"
          label={t('tools.pov.rate')}
          valueText={t('tools.pov.perSec', { n: n(inp.rate) })}
          value={inp.rate}
          min={50}
          max={4000}
          step={10}
          onChange={(v) => set({ rate: v })}
        />
        <SliderField
          id="spin"
          label={t('tools.pov.spin')}
          valueText={t('tools.pov.revs', { n: n(inp.revPerSec, 1) })}
          value={inp.revPerSec}
          min={0.5}
          max={5}
          step={0.1}
          onChange={(v) => set({ revPerSec: Math.round(v * 10) / 10 })}
        />
        <SliderField
          id="radius"
          label={t('tools.pov.radius')}
          valueText={`${n(inp.radiusM, 2)} m`}
          value={inp.radiusM}
          min={0.1}
          max={1.2}
          step={0.05}
          onChange={(v) => set({ radiusM: Math.round(v * 100) / 100 })}
        />
      </div>
      <div className="tool-results">
        <Figure
          id="columns"
          label={t('tools.pov.columns')}
          value={n(r.columnsPerRev)}
          sub={`${t('tools.pov.degPerColumn', { n: n(r.degPerColumn, 2) })} · ${t('tools.pov.square', { n: n(r.squarePixels) })}`}
        />
        <Figure
          id="ceiling"
          label={t('tools.pov.ceiling')}
          value={t('tools.pov.perSec', { n: n(Math.floor(r.ceiling)) })}
          sub={t('tools.pov.frameBits', { n: n(r.bus.bitsPerFrame) })}
          warn={r.overCeiling}
        />
        <Figure id="tip" label={t('tools.pov.tip')} value={`${n(r.tipSpeed, 1)} m/s`} />
        <Figure id="width" label={t('tools.pov.width')} value={`${n(r.columnWidthMm, 1)} mm`} warn={r.wideColumns} />
        <Figure id="aspect" label={t('tools.pov.aspect')} value={`${n(r.aspect, 2)} : 1`} />
        {r.overCeiling && <Warn id="ceiling">{t('tools.pov.overCeiling', { n: n(Math.floor(r.ceiling)) })}</Warn>}
        {r.singleWire && <Warn id="single">{t('tools.pov.singleWire')}</Warn>}
        {r.wideColumns && <Warn id="width">{t('tools.pov.wide')}</Warn>}
        <svg
          className="pov-wheel"
          viewBox="-100 -100 200 200"
          role="img"
          aria-label={t('tools.pov.wheel', { n: r.sectors })}
          data-testid="pov-wheel"
          data-sectors={r.sectors}
        >
          {wheel.map((s, i) => (
            <path key={i} d={s.d} fill={`hsl(${s.hue} 100% 55%)`} />
          ))}
        </svg>
      </div>
    </div>
  );
}
