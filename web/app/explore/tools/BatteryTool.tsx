// The battery runtime: a prop, a real starter show (or one effect) measured in the engine, the
// set length, show brightness and cell in; the runtime, sets per charge, what is left after one
// set and the battery after each run out.
import { useMemo, useState } from 'react';
import { listTemplates } from '../../authoring/props/templates';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { Segmented } from '../../ui/small';
import { batteryBars, fmtRuntime } from './calc';
import { effectLevel, showLevel, type Load } from './level';
import { Figure, SliderField, Warn } from './parts';
import { BrightnessField, CellField, LevelNote, LoadField, PropField } from './powerParts';
import { useMeasuredPower } from './propPower';

type Source = 'show' | 'effect';
const SHOW_TEMPLATE = 'club';
const LIMITER_MA = 1500;

export default function BatteryTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [profileId, setProfileId] = useState('lf.poi.apa102.20');
  const [source, setSource] = useState<Source>('show');
  const [load, setLoad] = useState<Load>('rainbow');
  const [setMin, setSetMin] = useState(5);
  const [brightness, setBrightness] = useState(80);
  const [cell, setCell] = useState(1000);
  const profiles = useMemo(() => listTemplates().filter((p) => !p.id.includes('.generic.')), []);
  const key = source === 'show' ? `show|${profileId}|${lang}` : `effect|${profileId}|${load}`;
  const { measured, level, r } = useMeasuredPower(
    profileId,
    key,
    () => (source === 'show' ? showLevel(profileId, SHOW_TEMPLATE, lang) : effectLevel(profileId, load)),
    { brightness: brightness / 100, limiter_mA: LIMITER_MA, capacity_mAh: cell, setMs: setMin * 60_000 },
  );
  const n = (v: number, d = 0) => fmtNumber(v, lang, d);
  const bars = r ? batteryBars(r.mAhPerSet / r.usable, r.setsPerCharge) : [];
  return (
    <div className="tool-body" data-testid="tool-battery">
      <div className="tool-inputs">
        <PropField profiles={profiles} value={profileId} onChange={setProfileId} />
        <Segmented<Source>
          label={t('tools.battery.source')}
          value={source}
          options={[
            { value: 'show', label: t('tools.battery.realShow') },
            { value: 'effect', label: t('tools.battery.oneEffect') },
          ]}
          onChange={setSource}
        />
        {source === 'effect' && <LoadField value={load} onChange={setLoad} />}
        <SliderField
          id="set"
          label={t('tools.battery.setLength')}
          valueText={`${n(setMin)} min`}
          value={setMin}
          min={1}
          max={45}
          onChange={setSetMin}
        />
        <BrightnessField label={t('tools.battery.brightness')} min={10} value={brightness} onChange={setBrightness} />
        <CellField min={300} step={50} note={t('tools.battery.usable')} value={cell} onChange={setCell} />
      </div>
      <div className="tool-results" aria-live="polite">
        {!r || level === null ? (
          <LevelNote measured={measured} measuring={t('tools.battery.measuring')} />
        ) : (
          <>
            <Figure
              id="runtime"
              label={t('tools.battery.runtime')}
              value={fmtRuntime(r.runtimeH)}
              sub={t('tools.battery.average', { ma: n(r.total), pct: n(level * 100, 1) })}
            />
            <Figure id="sets" label={t('tools.battery.sets')} value={n(r.setsPerCharge)} />
            <Figure
              id="left"
              label={t('tools.battery.left')}
              value={`${n(r.leftAfterSet * 100)} %`}
              warn={r.leftAfterSet < 0.3}
            />
            {r.leftAfterSet < 0.3 && <Warn id="left">{t('tools.battery.lowLeft')}</Warn>}
            <ol className="battery-bars" data-testid="battery-bars" aria-label={t('tools.battery.bars')}>
              {bars.map((b) => (
                <li key={b.run} className={`battery-bar ${b.tone}`} data-tone={b.tone}>
                  <span className="battery-text">
                    {t('tools.battery.afterRun', { k: b.run, pct: n(b.left * 100) })}
                  </span>
                  <span className="battery-track" aria-hidden="true">
                    <span className="battery-fill" style={{ width: `${Math.round(b.left * 100)}%` }} />
                  </span>
                </li>
              ))}
            </ol>
          </>
        )}
      </div>
    </div>
  );
}
