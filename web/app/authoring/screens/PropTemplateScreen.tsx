// A parametric prop builder: its parameters by group, the profile generated again after every
// change, its LED and pixel counts, and the prop in 3D.
import { useMemo, useState } from 'react';
import { PropPreview3D } from '../../explore/stage/PropPreview3D';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { Range, Switch } from '../../ui/small';
import { propGenerators, type GeneratorParam, type GeneratorValues, type PropGenerator } from '../props/generators';
import { generatorSlider, generatorValueText, paramSections, previewProfile } from './propTemplate';
import { ScreenHeader } from './ScreenHeader';
import './screens.css';

const GROUP_KEY = {
  geometry: 'au.prop.geometry',
  leds: 'au.prop.ledsGroup',
  electrical: 'au.prop.electrical',
} as const;

export default function PropTemplateScreen({ params }: ScreenProps) {
  const t = useT();
  const gen = params.template ? propGenerators[params.template] : undefined;
  if (!gen)
    return (
      <section className="au-screen" data-testid="screen-explore.prop">
        <p className="au-line">{t('au.prop.unknown')}</p>
      </section>
    );
  return <PropPage key={gen.id} gen={gen} />;
}

function PropPage({ gen }: { gen: PropGenerator }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [values, setValues] = useState<GeneratorValues>(() => ({ ...gen.defaults }));
  const [spin, setSpin] = useState(false);
  const result = useMemo(() => previewProfile(gen.id, values), [gen.id, values]);
  const fmt = (n: number) => n.toLocaleString(lang === 'cs' ? 'cs-CZ' : 'en-US');
  const set = (name: string, v: GeneratorValues[string]) => setValues((o) => ({ ...o, [name]: v }));
  return (
    <section className="au-screen" data-testid="screen-explore.prop" data-template={gen.id}>
      <ScreenHeader kicker={t('au.prop.kicker')} title={gen.label[lang]} />
      {result.profile ? (
        <>
          <div className="au-3d">
            <PropPreview3D profile={result.profile} spinning={spin} testId="prop-3d" ariaLabel={gen.label[lang]} />
          </div>
          <div className="au-figures">
            <div className="au-figure" data-testid="prop-leds">
              <span className="au-figure-n">{fmt(result.leds)}</span>
              <span className="au-line">{t('au.prop.leds')}</span>
            </div>
            <div className="au-figure" data-testid="prop-pixels">
              <span className="au-figure-n">{fmt(result.pixels)}</span>
              <span className="au-line">{t('au.prop.pixels')}</span>
            </div>
          </div>
        </>
      ) : (
        <p className="au-warning" role="alert" data-testid="prop-error">
          {result.error}
        </p>
      )}
      <div className="au-param-head">
        <span>{t('au.prop.spin')}</span>
        <Switch checked={spin} onChange={setSpin} label={t('au.prop.spin')} />
      </div>
      {paramSections(gen.params).map((s) => (
        <section key={s.group} className="au-section">
          <h2 className="au-h2">{t(GROUP_KEY[s.group])}</h2>
          {s.params.map((p) => (
            <GeneratorControl
              key={p.name}
              p={p}
              value={values[p.name] ?? p.default}
              onChange={(v) => set(p.name, v)}
              lang={lang}
            />
          ))}
        </section>
      ))}
    </section>
  );
}

function GeneratorControl({
  p,
  value,
  onChange,
  lang,
}: {
  p: GeneratorParam;
  value: GeneratorValues[string];
  onChange: (v: GeneratorValues[string]) => void;
  lang: 'cs' | 'en';
}) {
  const label = p.label[lang];
  if (p.type === 'bool')
    return (
      <div className="au-param au-param-head" data-param={p.name}>
        <span>{label}</span>
        <Switch checked={value === true} onChange={onChange} label={label} />
      </div>
    );
  if (p.type === 'enum')
    return (
      <div className="au-param" data-param={p.name}>
        <span className="au-param-label">{label}</span>
        <div className="au-chips" role="group" aria-label={label}>
          {(p.options ?? []).map((o) => (
            <button
              key={o.value}
              type="button"
              className={`au-chip ${value === o.value ? 'on' : ''}`}
              aria-pressed={value === o.value}
              onClick={() => onChange(o.value)}
            >
              {o.label[lang]}
            </button>
          ))}
        </div>
      </div>
    );
  const { min, max, step } = generatorSlider(p);
  const n = typeof value === 'number' ? value : Number(value) || 0;
  return (
    <div className="au-param" data-param={p.name}>
      <div className="au-param-head">
        <span className="au-param-label">{label}</span>
        <span className="au-param-value">{generatorValueText(p, n, lang)}</span>
      </div>
      <Range value={n} min={min} max={max} step={step} label={label} onChange={onChange} />
    </div>
  );
}
