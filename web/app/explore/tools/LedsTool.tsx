// The LED chip picker: what the prop is for and the LEDs per output in, the chips ranked for
// that use out, each card with its bus, frame rate, PWM and current.
import { useMemo, useState } from 'react';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { Segmented } from '../../ui/small';
import { CHIP_USES, rankChips, type ChipUse } from './calc';
import { SliderField } from './parts';

export default function LedsTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [use, setUse] = useState<ChipUse>('pov');
  const [leds, setLeds] = useState(72);
  const ranked = useMemo(() => rankChips(use, leds), [use, leds]);
  return (
    <div className="tool-body" data-testid="tool-leds">
      <div className="tool-inputs">
        <Segmented<ChipUse>
          label={t('tools.leds.use')}
          value={use}
          options={CHIP_USES.map((u) => ({ value: u, label: t(`tools.leds.use.${u}`) }))}
          onChange={setUse}
        />
        <SliderField
          id="leds"
          label={t('tools.leds.count')}
          valueText={fmtNumber(leds, lang)}
          value={leds}
          min={10}
          max={600}
          step={2}
          onChange={setLeds}
        />
      </div>
      <ol className="chip-cards" data-testid="chip-cards">
        {ranked.map((c, i) => (
          <li
            key={c.model}
            className={`chip-card ${i === 0 ? 'winner' : ''}`}
            data-testid="chip-card"
            data-model={c.model}
          >
            <div className="chip-card-head">
              <strong>{c.model}</strong>
              <span className="chip-score">{c.score}</span>
            </div>
            <div className="chip-card-facts">
              {c.chip.protocol === 'clocked' ? 'DATA + CLK' : 'DATA'} ·{' '}
              {t('tools.leds.fps', { n: fmtNumber(Math.round(c.fps), lang) })} ·{' '}
              {t('tools.leds.pwm', { n: fmtNumber(c.pwmKHz, lang, 0, 1) })} · {fmtNumber(c.maxMaPerLed, lang)} mA/LED
            </div>
            {i === 0 && (
              <div className="chip-card-facts" data-testid="chip-bus">
                {t('tools.leds.bus', { n: fmtNumber(Math.round(c.ledsPerSecond / 1000), lang) })}
              </div>
            )}
            <ul className="chip-notes">
              {c.pros.map((p) => (
                <li key={p.key} className="pro">
                  {t(p.key, p.values)}
                </li>
              ))}
              {c.cons.map((p) => (
                <li key={p.key} className="con">
                  {t(p.key, p.values)}
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ol>
    </div>
  );
}
