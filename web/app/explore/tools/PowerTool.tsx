// The power budget: a prop, a load measured in the engine, brightness, the firmware's current
// limiter and the cell in; the average draw, the peak after the limiter, the worst case, the
// discharge rate the cell must stand and the power wire gauge out.
import { useMemo, useState } from 'react';
import { listTemplates } from '../../authoring/props/templates';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { effectLevel, type Load } from './level';
import { Figure, SliderField, Warn } from './parts';
import { BrightnessField, CellField, LevelNote, LoadField, PropField } from './powerParts';
import { useMeasuredPower } from './propPower';

export default function PowerTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [profileId, setProfileId] = useState('lf.staff.2x36');
  const [load, setLoad] = useState<Load>('rainbow');
  const [brightness, setBrightness] = useState(60);
  const [limiter, setLimiter] = useState(1500);
  const [cell, setCell] = useState(2500);
  const profiles = useMemo(() => listTemplates(), []);
  const { measured, level, r } = useMeasuredPower(
    profileId,
    `${profileId}|${load}`,
    () => effectLevel(profileId, load),
    { brightness: brightness / 100, limiter_mA: limiter, capacity_mAh: cell },
  );
  const n = (v: number, d = 0) => fmtNumber(v, lang, d);
  return (
    <div className="tool-body" data-testid="tool-power">
      <div className="tool-inputs">
        <PropField profiles={profiles} value={profileId} onChange={setProfileId} />
        <LoadField value={load} onChange={setLoad} />
        <BrightnessField label={t('tools.power.brightness')} min={5} value={brightness} onChange={setBrightness} />
        <SliderField
          id="limiter"
          label={t('tools.power.limiter')}
          valueText={`${n(limiter)} mA`}
          value={limiter}
          min={300}
          max={4000}
          step={100}
          onChange={setLimiter}
        />
        <CellField min={500} step={100} value={cell} onChange={setCell} />
      </div>
      <div className="tool-results" aria-live="polite">
        {!r || level === null ? (
          <LevelNote measured={measured} measuring={t('tools.level.measuring')} />
        ) : (
          <>
            <Figure
              id="average"
              label={t('tools.power.average')}
              value={`${n(r.total)} mA`}
              sub={t('tools.power.split', { led: n(r.limited - r.idle), idle: n(r.idle) })}
            />
            <Figure id="peak" label={t('tools.power.peak')} value={`${n(r.peak / 1000, 2)} A`} />
            <Figure id="worst" label={t('tools.power.worst')} value={`${n(r.worst / 1000, 2)} A`} />
            <Figure id="c" label={t('tools.power.cRate')} value={`${n(r.cRate, 1)} C`} warn={r.cRate > 3} />
            <Figure id="awg" label={t('tools.power.wires')} value={`AWG ${r.awg}`} />
            <p className="tool-note" data-testid="power-level">
              {t('tools.power.level', { pct: n(level * 100, 1) })}
            </p>
            {r.cRate > 3 && <Warn id="c">{t('tools.power.cWarn')}</Warn>}
            {r.limiting && <Warn id="limit">{t('tools.power.limiting', { ma: n(limiter) })}</Warn>}
          </>
        )}
      </div>
    </div>
  );
}
