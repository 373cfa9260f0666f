// The POV calculator (columns, revolutions, picture width) and the PWM dash simulator.
import '../effects/widgets.css';
import { useState } from 'react';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SelectChoice, Stat, Stats } from '../controls';
import { WidgetCard } from '../WidgetCard';
import {
  POV_CALC_DEFAULTS,
  povCalculator,
  PWM_CHIPS,
  pwmDashes,
  WIDE_COLUMN_MM,
  type PovCalcInput,
  type PwmChip,
} from './maths';

export { apa102FrameBits } from './maths';

function Disc({ spokes }: { spokes: number }) {
  const r = 90;
  return (
    <svg className="pov-disc" viewBox="-100 -100 200 200" width={200} height={200} role="img" aria-label={`${spokes}`}>
      <circle r={r} fill="#07080c" stroke="#2a2f3a" />
      {Array.from({ length: spokes }, (_, i) => {
        const a = (i / spokes) * 2 * Math.PI;
        return (
          <line
            key={i}
            x1={0}
            y1={0}
            x2={Math.cos(a) * r}
            y2={Math.sin(a) * r}
            stroke={`hsl(${(i / spokes) * 360}, 90%, 60%)`}
            strokeWidth={spokes > 120 ? 0.5 : 1}
          />
        );
      })}
    </svg>
  );
}

export function PovCalculator() {
  const l = useL();
  const lang = useLang();
  const [inp, setInp] = useState<PovCalcInput>(POV_CALC_DEFAULTS);
  const set = (k: keyof PovCalcInput) => (v: number) => setInp((s) => ({ ...s, [k]: v }));
  const r = povCalculator(inp);
  return (
    <WidgetCard
      title={l('Kalkulačka POV: sloupce, otáčky, šířka obrázku', 'POV calculator: columns, revolutions, image width')}
    >
      <ControlGrid>
        <RangeControl
          label={l('LED na stranu', 'LEDs per side')}
          value={inp.leds}
          min={8}
          max={288}
          onChange={set('leds')}
        />
        <RangeControl
          label={l('Takt SPI', 'SPI clock')}
          value={inp.clockMHz}
          min={1}
          max={40}
          unit="MHz"
          onChange={set('clockMHz')}
        />
        <RangeControl
          label={l('Požadovaná rychlost sloupců', 'Requested column rate')}
          value={inp.rate}
          min={50}
          max={4000}
          step={10}
          unit={l('sloupců/s', 'col/s')}
          onChange={set('rate')}
        />
        <RangeControl
          label={l('Točení', 'Spin')}
          value={inp.revPerSec}
          min={0.5}
          max={5}
          step={0.1}
          unit={l('ot./s', 'rev/s')}
          onChange={set('revPerSec')}
        />
        <RangeControl
          label={l('Poloměr špičky', 'Tip radius')}
          value={inp.radiusM}
          min={0.1}
          max={1.2}
          step={0.05}
          unit="m"
          format={(v) => fmtNumber(lang, v, 2)}
          onChange={set('radiusM')}
        />
      </ControlGrid>
      <Stats>
        <Stat
          label={l('LED/s na sběrnici', 'LEDs/s on the bus')}
          value={`${fmtNumber(lang, r.bus.ledsPerSecond / 1000)} k`}
        />
        <Stat
          label={l('max. snímků/s', 'max frames/s')}
          value={fmtNumber(lang, Math.floor(r.ceiling))}
          tone={r.overCeiling ? 'warn' : undefined}
        />
        <Stat
          label={l('sloupců na otáčku', 'columns per revolution')}
          value={fmtNumber(lang, r.columnsPerRev)}
          tone="accent"
        />
        <Stat label={l('úhel na sloupec', 'angle per column')} value={`${fmtNumber(lang, r.degPerColumn, 2)}°`} />
        <Stat
          label={l('šířka sloupce na špičce', 'column width at the tip')}
          value={`${fmtNumber(lang, r.columnWidthMm, 1)} mm`}
          tone={r.columnWidthMm > WIDE_COLUMN_MM ? 'warn' : 'ok'}
        />
        <Stat
          label={l('poměr stran půlotáčky', 'half-turn aspect ratio')}
          value={`${fmtNumber(lang, r.aspect, 2)} : 1`}
        />
      </Stats>
      <Disc spokes={r.spokes} />
      <p className={r.overCeiling ? 'fx-note fx-warn' : 'fx-note'}>
        {r.overCeiling
          ? l(
              `Požadovaných ${fmtNumber(lang, inp.rate)} sloupců/s je víc, než sběrnice stihne: jeden snímek ${inp.leds} LED má ${fmtNumber(lang, r.bus.bitsPerFrame)} bitů, takže při ${inp.clockMHz} MHz projde nejvýš ${fmtNumber(lang, Math.floor(r.ceiling))} snímků za sekundu. Zvyšte takt, nebo zkraťte pásek.`,
              `The requested ${fmtNumber(lang, inp.rate)} col/s is more than the bus can carry: one frame of ${inp.leds} LEDs is ${fmtNumber(lang, r.bus.bitsPerFrame)} bits, so at ${inp.clockMHz} MHz at most ${fmtNumber(lang, Math.floor(r.ceiling))} frames per second get through. Raise the clock or shorten the strip.`,
            )
          : l(
              'V časovém režimu jdou sloupce stálou rychlostí, takže šířka obrázku se mění s točením; v úhlovém režimu jsou sloupce vázané na úhel otočení a obrázek drží tvar při jakékoli rychlosti.',
              'In time mode the columns run at a fixed rate, so the picture’s width changes with the spin; in angle mode the columns are tied to the angle of the turn and the picture keeps its shape at any speed.',
            )}
      </p>
    </WidgetCard>
  );
}

function DashArc({ r }: { r: ReturnType<typeof pwmDashes> }) {
  const R = 150;
  // The arc runs from -150° to -30° (120°, its middle at the top).
  const at = (mm: number) => {
    const a = ((-150 + (mm / r.arcMm) * 120) * Math.PI) / 180;
    return [Math.cos(a) * R, Math.sin(a) * R] as const;
  };
  const path = (a: number, b: number) => {
    const [x0, y0] = at(a);
    const [x1, y1] = at(b);
    const large = ((b - a) / r.arcMm) * 120 > 180 ? 1 : 0;
    return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${R} ${R} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
  };
  return (
    <svg className="pwm-arc" viewBox="-170 -165 340 100" width="100%" role="img" aria-label="PWM">
      <path d={path(0, r.arcMm)} stroke="#1b1f28" strokeWidth={10} fill="none" />
      {r.continuous ? (
        <path
          data-arc="continuous"
          d={path(0, r.arcMm)}
          stroke="#20e0ff"
          strokeOpacity={r.opacity}
          strokeWidth={6}
          fill="none"
        />
      ) : (
        r.dashes.map(([a, b], i) => (
          <path key={i} data-arc="dash" d={path(a, b)} stroke="#20e0ff" strokeWidth={6} fill="none" />
        ))
      )}
    </svg>
  );
}

export function PwmDashSimulator() {
  const l = useL();
  const lang = useLang();
  const [chip, setChip] = useState<PwmChip>('APA102');
  const [duty, setDuty] = useState(25);
  const [spin, setSpin] = useState(2);
  const [radius, setRadius] = useState(0.5);
  const r = pwmDashes({ chip, duty: duty / 100, revPerSec: spin, radiusM: radius });
  return (
    <WidgetCard title={l('Simulátor čárek z PWM', 'PWM dash simulator')}>
      <ControlGrid>
        <SelectChoice
          label={l('Čip', 'Chip')}
          value={chip}
          options={PWM_CHIPS.map((c) => ({
            value: c.id,
            label: `${l(c.label.cs, c.label.en)} · ${fmtNumber(lang, c.hz)} Hz`,
          }))}
          onChange={setChip}
        />
        <RangeControl label={l('Střída', 'Duty')} value={duty} min={2} max={100} unit="%" onChange={setDuty} />
        <RangeControl
          label={l('Točení', 'Spin')}
          value={spin}
          min={0.5}
          max={4}
          step={0.1}
          unit={l('ot./s', 'rev/s')}
          onChange={setSpin}
        />
        <RangeControl
          label={l('Poloměr', 'Radius')}
          value={radius}
          min={0.1}
          max={1}
          step={0.05}
          unit="m"
          format={(v) => fmtNumber(lang, v, 2)}
          onChange={setRadius}
        />
      </ControlGrid>
      <Stats>
        <Stat label={l('rychlost špičky', 'tip speed')} value={`${fmtNumber(lang, r.tipSpeed, 1)} m/s`} />
        <Stat
          label={l('perioda PWM na dráze', 'PWM period along the path')}
          value={`${fmtNumber(lang, r.periodMm, 2)} mm`}
          tone={r.warn ? 'warn' : 'ok'}
        />
        <Stat label={l('délka svítící čárky', 'lit dash length')} value={`${fmtNumber(lang, r.dashMm, 2)} mm`} />
      </Stats>
      <DashArc r={r} />
      <p className="fx-note">
        {l(
          'Oblouk je třetina kruhu, který opíše špička. Čím delší perioda na dráze, tím zřetelnější čárky.',
          'The arc is a third of the circle the tip draws. The longer the period along the path, the clearer the dashes.',
        )}
      </p>
    </WidgetCard>
  );
}
