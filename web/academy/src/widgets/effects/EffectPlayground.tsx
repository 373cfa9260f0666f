// The effects gallery: every effect live on a built-in prop, with an editor per parameter, the
// strip in pixel order, and the clip as a project file or as JSON for the authoring app.
import { useEffect, useMemo, useRef, useState } from 'react';
import { getEffect, type ParamDef } from '../../../../app/authoring/model/effects';
import type { EffectType, ParamValue, Picture, SpeedUnit } from '../../../../app/authoring/model/schema';
import { paletteLibrary } from '../../../../app/authoring/library/palettes';
import { patternLibrary } from '../../../../app/authoring/library/patterns';
import { newUuid } from '../../../../app/authoring/hash';
import { writeProjectFile } from '../../../../app/authoring/projectFile';
import { listTemplates } from '../../../../app/authoring/props/templates';
import { Switch } from '../../../../app/ui/small';
import { useL } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice, SelectChoice } from '../controls';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile } from '../demoProject';
import { pictureAsset, testCard } from '../pictures';
import { PropStage } from '../PropStage';
import { StripView } from '../StripView';
import { WidgetCard } from '../WidgetCard';
import {
  cardSize,
  CARD_PICTURE_ID,
  clipJson,
  editColors,
  GALLERY_EFFECTS,
  galleryParams,
  galleryProject,
  numberRange,
  paramVisible,
  projectFileName,
  switchUnit,
  unitInfo,
  unitValue,
} from './rules';

type Params = Record<string, ParamValue>;
type Texts = { cs: string; en: string };

/** Saves bytes as a file through a temporary link. */
function saveBytes(bytes: Uint8Array, fileName: string, type = 'application/zip'): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function ParamEditor(props: {
  def: ParamDef;
  value: ParamValue | undefined;
  onChange: (v: ParamValue) => void;
  t: (x: Texts) => string;
}) {
  const { def, onChange, t } = props;
  const l = useL();
  const label = t(def.label);
  switch (def.kind) {
    case 'color': {
      const v = typeof props.value === 'string' && props.value ? props.value : '#ffffff';
      return (
        <label className="ctl-choice">
          <span className="ctl-label">{label}</span>
          <input type="color" aria-label={label} value={v} onChange={(e) => onChange(e.target.value)} />
        </label>
      );
    }
    case 'colors': {
      const v = Array.isArray(props.value) && props.value.length >= 2 ? props.value : ['#ff0000', '#0000ff'];
      return (
        <div className="ctl-choice">
          <span className="ctl-label">{label}</span>
          <span className="fx-colors">
            {v.map((c, i) => (
              <input
                key={i}
                type="color"
                aria-label={`${label} ${i + 1}`}
                value={c}
                onChange={(e) => onChange(v.map((x, k) => (k === i ? e.target.value : x)))}
              />
            ))}
            <button
              type="button"
              className="demo-btn"
              disabled={v.length >= 5}
              onClick={() => onChange(editColors(v, 'add'))}
            >
              +
            </button>
            <button
              type="button"
              className="demo-btn"
              disabled={v.length <= 2}
              onClick={() => onChange(editColors(v, 'remove'))}
            >
              −
            </button>
          </span>
        </div>
      );
    }
    case 'palette':
      return (
        <SelectChoice
          label={label}
          value={typeof props.value === 'string' ? props.value : ''}
          options={[
            { value: '', label: l('Výchozí (duha)', 'Default (rainbow)') },
            ...paletteLibrary.map((p) => ({ value: p.id, label: p.name })),
          ]}
          onChange={onChange}
        />
      );
    case 'pattern':
      return (
        <SelectChoice
          label={label}
          value={typeof props.value === 'string' && props.value ? props.value : patternLibrary[0]!.id}
          options={patternLibrary.slice(0, 60).map((p) => ({ value: p.id, label: p.name }))}
          onChange={onChange}
        />
      );
    case 'patterns':
      return (
        <SelectChoice
          label={label}
          value={Array.isArray(props.value) && props.value[0] ? props.value[0] : ''}
          options={[
            { value: '', label: l('— žádný (barva) —', '— none (colour) —') },
            ...patternLibrary.slice(0, 60).map((p) => ({ value: p.id, label: p.name })),
          ]}
          onChange={(v) => onChange(v ? [v] : [])}
        />
      );
    case 'bool':
      return (
        <div className="ctl-choice">
          <span className="ctl-label">{label}</span>
          <span className="fx-switch">
            <Switch label={label} checked={props.value === true} onChange={onChange} />
          </span>
        </div>
      );
    case 'enum':
      return (
        <SegmentedChoice
          label={label}
          value={String(props.value ?? def.default ?? '')}
          options={(def.options ?? []).map((o) => ({ value: o.value, label: t(o.label) }))}
          onChange={onChange}
        />
      );
    case 'speed':
    case 'rate': {
      const uv = unitValue(props.value ?? def.default, def);
      const r = unitInfo(uv.unit, def);
      return (
        <div className="fx-unit">
          <RangeControl
            label={label}
            value={uv.value}
            min={r.min}
            max={r.max}
            step={r.step}
            unit={t(r.label)}
            onChange={(value) => onChange({ unit: uv.unit, value })}
          />
          {(def.units?.length ?? 0) > 1 && (
            <div className="fx-chips" role="group" aria-label={l('Jednotka', 'Unit')}>
              {def.units!.map((u: SpeedUnit) => (
                <button
                  key={u}
                  type="button"
                  className="demo-chip demo-chip-small"
                  aria-pressed={u === uv.unit}
                  onClick={() => onChange(switchUnit(uv, u, def))}
                >
                  {t(unitInfo(u, def).label)}
                </button>
              ))}
            </div>
          )}
        </div>
      );
    }
    case 'number':
    case 'int': {
      const r = numberRange(def);
      const v = typeof props.value === 'number' ? props.value : typeof def.default === 'number' ? def.default : r.min;
      return (
        <RangeControl
          label={label}
          value={v}
          min={r.min}
          max={r.max}
          step={r.step}
          unit={def.unitLabel}
          onChange={onChange}
        />
      );
    }
    default:
      return null;
  }
}

export function EffectPlayground(props: { effect?: string; prop?: string }) {
  const l = useL();
  const t = (x: Texts) => l(x.cs, x.en);
  const start = (GALLERY_EFFECTS as readonly string[]).includes(props.effect ?? '')
    ? (props.effect as EffectType)
    : 'chase';
  const [effect, setEffect] = useState<EffectType>(start);
  const [params, setParams] = useState<Params>(() => galleryParams(start));
  const profiles = useMemo(() => listTemplates(), []);
  const [profileId, setProfileId] = useState(props.prop ?? 'lf.poi.apa102.20');
  const profile = useMemo(() => builtinProfile(profileId), [profileId]);
  const def = getEffect(effect);

  // The test card for the picture effect, sized to the prop.
  const card = useMemo((): { picture: Picture; assets: Map<string, Uint8Array> } | null => {
    if (effect !== 'picture') return null;
    const assets = new Map<string, Uint8Array>();
    const { width, height } = cardSize(profile.pixels.count);
    const picture = pictureAsset(testCard(width, height), CARD_PICTURE_ID, 'Test card', assets);
    return { picture, assets };
  }, [effect, profile]);
  const noAssets = useMemo(() => new Map<string, Uint8Array>(), []);
  const assets = card?.assets ?? noAssets;
  const project = useMemo(
    () => galleryProject(profileId, effect, params, card?.picture),
    [profileId, effect, params, card],
  );
  const state = useDemoPlayer(project, assets);
  const clock = useRef<DemoClock | null>(null);
  clock.current ??= new DemoClock();
  const [playing, setPlaying] = useState(true);

  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(id);
  }, [copied]);
  const json = clipJson(effect, params);

  const choose = (e: EffectType) => {
    setEffect(e);
    setParams(galleryParams(e));
  };
  const setParam = (name: string, v: ParamValue) => setParams((p) => ({ ...p, [name]: v }));
  const download = () => {
    // A project of its own for the authoring app: a fresh id and the time of the download.
    const now = new Date().toISOString();
    const p = { ...project, id: newUuid(), name: `Academy · ${t(def.label)}`, createdAt: now, modifiedAt: now };
    saveBytes(writeProjectFile({ project: p, assets }), projectFileName(effect));
  };
  const copy = () => {
    void navigator.clipboard?.writeText(json).then(
      () => setCopied(true),
      () => {},
    );
  };

  return (
    <WidgetCard title={l('Galerie efektů – živě z enginu', 'Effects gallery – live from the engine')} wide>
      <div className="fx-tabs" role="tablist" aria-label={l('Efekty', 'Effects')}>
        {GALLERY_EFFECTS.map((e) => (
          <button
            key={e}
            type="button"
            role="tab"
            aria-selected={e === effect}
            className="demo-btn"
            onClick={() => choose(e)}
          >
            {t(getEffect(e).label)}
          </button>
        ))}
      </div>
      <p className="fx-note">
        <strong>{t(def.label)}</strong> – {t(def.description)}
      </p>
      <ControlGrid>
        <SelectChoice
          label={l('Rekvizita', 'Prop')}
          value={profileId}
          options={profiles.map((p) => ({ value: p.id, label: `${p.name || p.id} · ${p.pixels.count} px` }))}
          onChange={setProfileId}
        />
        {def.params
          .filter((p) => paramVisible(p, params, def.params))
          .map((p) => (
            <ParamEditor key={p.name} def={p} value={params[p.name]} t={t} onChange={(v) => setParam(p.name, v)} />
          ))}
      </ControlGrid>
      <div className="fx-stage">
        <PropStage
          profile={profile}
          getColors={state.player.getColors}
          clock={clock.current}
          overlay={profile.name || profile.id}
        />
        <button
          type="button"
          className="demo-btn fx-play"
          aria-label={playing ? l('Pozastavit', 'Pause') : l('Přehrát', 'Play')}
          onClick={() => {
            clock.current!.setPlaying(!playing);
            setPlaying(!playing);
          }}
        >
          {playing ? '❚❚' : '▶'}
        </button>
      </div>
      {state.error && <p className="fx-note fx-warn">{state.error}</p>}
      <p className="fx-note">
        {l(
          'Pásek v logickém pořadí pixelů (pixel 0 vlevo):',
          'The strip in logical pixel order (pixel 0 on the left):',
        )}
      </p>
      <StripView
        devices={[{ id: 'preview', label: `${profile.pixels.count} px`, profile }]}
        getColors={state.player.getColors}
        clock={clock.current}
        rowHeight={26}
        labelWidth={64}
      />
      <details className="fx-details">
        <summary>{l('Zkopírovat do Atelieru', 'Copy to Atelier')}</summary>
        <div className="demo-actions">
          <button type="button" className="demo-btn" onClick={download}>
            {l('Stáhnout .lfproj', 'Download .lfproj')}
          </button>
          <button type="button" className="demo-btn" onClick={copy}>
            {copied ? l('Zkopírováno ✓', 'Copied ✓') : l('Kopírovat JSON klipu', 'Copy clip JSON')}
          </button>
        </div>
        <pre className="fx-code">
          <code>{json}</code>
        </pre>
      </details>
    </WidgetCard>
  );
}
