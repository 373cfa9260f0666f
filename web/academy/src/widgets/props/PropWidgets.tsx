// Every built-in prop in 3D, and the prop builder's templates turned into geometry as you change
// their numbers: both show the pixel order, the segments or a rainbow on the prop, and its stats.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { GeneratorParam, GeneratorValues } from '../../../../app/authoring/props/generators';
import { listTemplates } from '../../../../app/authoring/props/templates';
import type { PropProfile } from '../../../../app/authoring/props/profile';
import type { GetColors } from '../../../../app/explore/stage/stageFrame';
import { Switch } from '../../../../app/ui/small';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice, SelectChoice, Stat, Stats } from '../controls';
import { DemoClock } from '../DemoClock';
import { PropStage } from '../PropStage';
import { WidgetCard } from '../WidgetCard';
import {
  MAX_AMPS_OK,
  displayColours,
  profileStats,
  sandboxParams,
  sandboxProfile,
  segmentColour,
  sliderRange,
  spinPreset,
  templateIds,
  templateOf,
  topLevelSegments,
  type Display,
} from './propRules';
import './props.css';

function DisplayChoice({ value, onChange }: { value: Display; onChange: (d: Display) => void }) {
  const l = useL();
  return (
    <SegmentedChoice<Display>
      label={l('Zobrazení', 'Display')}
      value={value}
      onChange={onChange}
      options={[
        { value: 'order', label: l('Pořadí pixelů', 'Pixel order') },
        { value: 'segments', label: l('Segmenty', 'Segments') },
        { value: 'rainbow', label: l('Duha', 'Rainbow') },
      ]}
    />
  );
}

function ProfileStats({ profile }: { profile: PropProfile }) {
  const l = useL();
  const lang = useLang();
  const s = profileStats(profile);
  return (
    <Stats>
      <Stat tone="accent" value={fmtNumber(lang, s.pixels)} label={l('logické pixely', 'logical pixels')} />
      <Stat value={fmtNumber(lang, s.leds)} label={l('fyzické LED', 'physical LEDs')} />
      <Stat value={`${s.strips} · ${s.branches}`} label={l('pásky · větve', 'strips · branches')} />
      <Stat
        value={s.chip}
        label={
          s.protocol === 'clocked' ? l('s hodinovým signálem', 'clocked') : l('bez hodinového signálu', 'clockless')
        }
      />
      <Stat
        tone={s.maxAmps > MAX_AMPS_OK ? 'warn' : 'ok'}
        value={`${fmtNumber(lang, s.maxAmps, 1)} A`}
        label={l('max. proud při plné bílé', 'max current at full white')}
      />
    </Stats>
  );
}

/** The prop on the stage in the chosen display, with the display and motion controls, segments and stats. */
function ProfileView({ profile, overlay }: { profile: PropProfile; overlay: string }) {
  const l = useL();
  const [display, setDisplay] = useState<Display>('order');
  const [motion, setMotion] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const clock = useMemo(() => new DemoClock(), []);
  const segments = useMemo(() => topLevelSegments(profile.segments), [profile]);
  const live = useRef({ display, profile, segments, highlight });
  live.current = { display, profile, segments, highlight };
  const getColors = useCallback<GetColors>((_id, tUs, out) => {
    const p = live.current;
    displayColours(p.display, p.profile.pixels.count, tUs / 1e6, out, p.segments, p.highlight);
  }, []);
  const spin = spinPreset(profile);
  const moving = motion && spin !== null;
  return (
    <>
      <PropStage
        profile={profile}
        getColors={getColors}
        clock={clock}
        motionPresetId={moving ? spin : 'static'}
        autoRotate={!moving}
        overlay={overlay}
      />
      <ControlGrid>
        <DisplayChoice value={display} onChange={setDisplay} />
        <label className="pv-switch">
          <Switch checked={motion} onChange={setMotion} label={l('Pohyb (náhled otáčení)', 'Motion (spin preview)')} />
          <span>{l('Pohyb (náhled otáčení)', 'Motion (spin preview)')}</span>
        </label>
      </ControlGrid>
      {display === 'segments' && (
        <div className="pv-chips" role="group" aria-label={l('Segmenty', 'Segments')}>
          {segments.map((s, k) => {
            const [r, g, b] = segmentColour(k);
            return (
              <button
                key={s.id}
                type="button"
                className="demo-chip pv-chip"
                onMouseEnter={() => setHighlight(k)}
                onMouseLeave={() => setHighlight(-1)}
                onFocus={() => setHighlight(k)}
                onBlur={() => setHighlight(-1)}
              >
                <span className="pv-swatch" style={{ background: `rgb(${r}, ${g}, ${b})` }} aria-hidden />
                {s.name ?? s.id} <span className="pv-range">{`${s.range[0]}–${s.range[1]}`}</span>
              </button>
            );
          })}
        </div>
      )}
      <ProfileStats profile={profile} />
    </>
  );
}

function Chips<T extends string>(props: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <div className="pv-chips" role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          className="demo-chip pv-chip"
          aria-pressed={o.value === props.value}
          onClick={() => props.onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function PropViewer({ profile }: { profile?: unknown }) {
  const l = useL();
  const all = useMemo(() => listTemplates(), []);
  const [id, setId] = useState(() => {
    const want = typeof profile === 'string' ? profile : 'lf.fan.7rib';
    return all.some((p) => p.id === want) ? want : all[0]!.id;
  });
  const prof = all.find((p) => p.id === id) ?? all[0]!;
  return (
    <WidgetCard title={l('Každá vestavěná rekvizita ve 3D', 'Every built-in prop in 3D')} wide>
      <Chips
        label={l('Profily', 'Profiles')}
        value={prof.id}
        options={all.map((p) => ({ value: p.id, label: p.name ?? p.id }))}
        onChange={setId}
      />
      <ProfileView profile={prof} overlay={prof.id} />
    </WidgetCard>
  );
}

function ParamEditor(props: {
  param: GeneratorParam;
  value: unknown;
  onChange: (v: number | boolean | string) => void;
}) {
  const lang = useLang();
  const p = props.param;
  const label = p.label[lang];
  if (p.type === 'bool')
    return (
      <label className="pv-switch">
        <Switch checked={props.value === true} onChange={props.onChange} label={label} />
        <span>{label}</span>
      </label>
    );
  if (p.type === 'enum') {
    const options = (p.options ?? []).map((o) => ({ value: o.value, label: o.label[lang] }));
    const value = String(props.value);
    return options.length <= 4 ? (
      <SegmentedChoice label={label} value={value} options={options} onChange={props.onChange} />
    ) : (
      <SelectChoice label={label} value={value} options={options} onChange={props.onChange} />
    );
  }
  const r = sliderRange(p);
  return (
    <RangeControl
      label={label}
      value={Number(props.value)}
      min={r.min}
      max={r.max}
      step={r.step}
      unit={p.unit}
      defaultValue={typeof p.default === 'number' ? p.default : undefined}
      onChange={props.onChange}
    />
  );
}

export function PropBuilderSandbox({ template }: { template?: unknown }) {
  const l = useL();
  const lang = useLang();
  const ids = useMemo(() => templateIds(), []);
  const [tpl, setTpl] = useState(() => templateOf(typeof template === 'string' ? template : 'fan').id);
  const gen = templateOf(tpl);
  const [values, setValues] = useState<GeneratorValues>(() => ({ ...gen.defaults }));
  const pick = (id: string) => {
    setTpl(id);
    setValues({ ...templateOf(id).defaults });
  };
  const result = useMemo(() => sandboxProfile(tpl, values, gen.label[lang]), [tpl, values, gen, lang]);
  return (
    <WidgetCard title={l('Sestavovač rekvizit: parametry → geometrie', 'Prop Builder: parameters → geometry')} wide>
      <Chips
        label={l('Šablony', 'Templates')}
        value={tpl}
        options={ids.map((id) => ({ value: id, label: templateOf(id).label[lang] }))}
        onChange={pick}
      />
      <ControlGrid>
        {sandboxParams(gen).map((p) => (
          <ParamEditor
            key={`${tpl}.${p.name}`}
            param={p}
            value={values[p.name] ?? p.default}
            onChange={(v) => setValues((old) => ({ ...old, [p.name]: v }))}
          />
        ))}
      </ControlGrid>
      {result.profile ? (
        <ProfileView profile={result.profile} overlay={result.profile.id} />
      ) : (
        <p className="pv-error" role="alert">
          {result.error}
        </p>
      )}
    </WidgetCard>
  );
}
