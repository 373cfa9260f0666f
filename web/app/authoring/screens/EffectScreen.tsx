// One effect on a chosen prop: its parameters, a live strip rebuilt shortly after the last edit,
// and the prop in 3D lit by the same frames.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Box } from 'lucide-react';
import type { ShowHandle } from '../../explore/engine/engineWasm';
import { PropPreview3D } from '../../explore/stage/PropPreview3D';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { Button } from '../../ui/Button';
import { Switch } from '../../ui/small';
import { getEffect, type EffectDef } from '../model/effects';
import type { EffectType, ParamValue } from '../model/schema';
import { getTemplate } from '../props/templates';
import { localizedName } from './names';
import { ParamEditor } from './ParamEditor';
import {
  galleryProject,
  listPreviewProps,
  openPreview,
  SPINNING_TYPES,
  startParams,
  type GalleryProject,
} from './preview';
import { PreviewStrip } from './PreviewStrip';
import { createRebuilder, PREVIEW_DELAY_MS } from './rebuild';
import { ScreenHeader } from './ScreenHeader';
import './screens.css';

const CLOCK_PERIOD_MS = 120000;

function effectOf(type: string | undefined): EffectDef | null {
  try {
    return type ? getEffect(type) : null;
  } catch {
    return null;
  }
}

/** The prop an effect is first shown on. */
export const defaultPreviewProp = (effect: string) =>
  effect === 'picture' ? 'lf.visualpoi.apa102.72' : 'lf.poi.apa102.20';

/** The parameters the page edits: all but pictures and scripts. */
export const editableParams = (def: EffectDef) =>
  def.params.filter((p) => p.kind !== 'pictures' && p.kind !== 'script');

export default function EffectScreen({ params }: ScreenProps) {
  const t = useT();
  const def = effectOf(params.effect);
  if (!def)
    return (
      <section className="au-screen" data-testid="screen-explore.effect">
        <p className="au-line">{t('au.effect.unknown')}</p>
      </section>
    );
  return <EffectPage key={def.type} def={def} t={t} />;
}

function EffectPage({ def, t }: { def: EffectDef; t: ReturnType<typeof useT> }) {
  const lang = useLang((s) => s.lang);
  const props = useMemo(listPreviewProps, []);
  const [prop, setProp] = useState(() => defaultPreviewProp(def.type));
  const [values, setValues] = useState<Record<string, ParamValue>>(() => startParams(def.type));
  const [preview, setPreview] = useState<GalleryProject | null>(null);
  const [show3d, setShow3d] = useState(true);
  const [handle, setHandle] = useState<ShowHandle | null>(null);
  const opened = useRef(performance.now());
  const editable = editableParams(def);
  const template = getTemplate(prop);

  const rebuilder = useMemo(
    () =>
      createRebuilder(
        PREVIEW_DELAY_MS,
        (input: { effect: EffectType; prop: string; values: Record<string, ParamValue> }) =>
          galleryProject(input.effect, input.prop, input.values),
        (r) => setPreview(r),
      ),
    [],
  );
  useEffect(() => () => rebuilder.dispose(), [rebuilder]);
  useEffect(() => rebuilder.change({ effect: def.type, prop, values }), [rebuilder, def.type, prop, values]);

  // The 3D preview's own handle of the same project, replaced with every new preview.
  useEffect(() => {
    if (!show3d || !preview) return;
    let live = true;
    let h: ShowHandle | null = null;
    openPreview(preview.project, preview.assets).then(
      (x) => {
        if (live) setHandle((h = x));
        else x.close();
      },
      () => live && setHandle(null),
    );
    return () => {
      live = false;
      h?.close();
    };
  }, [show3d, preview]);

  const clockMs = useMemo(() => () => (performance.now() - opened.current) % CLOCK_PERIOD_MS, []);
  return (
    <section className="au-screen" data-testid="screen-explore.effect" data-effect={def.type}>
      <ScreenHeader kicker={t('au.effect.kicker')} title={def.label[lang]}>
        <p className="au-line">{def.description[lang]}</p>
      </ScreenHeader>
      <div className="au-chips" role="group" aria-label={t('au.effect.prop')} data-testid="prop-chips">
        {props.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`au-chip ${prop === p.id ? 'on' : ''}`}
            aria-pressed={prop === p.id}
            onClick={() => setProp(p.id)}
            data-id={p.id}
          >
            <Box size={14} aria-hidden />
            {localizedName(p, lang)}
          </button>
        ))}
      </div>
      <div data-testid="effect-strip" data-built={preview ? '1' : '0'}>
        <PreviewStrip
          project={preview?.project ?? null}
          assets={preview?.assets}
          label={def.label[lang]}
          length={320}
          thickness={16}
        />
      </div>
      <div className="au-param-head">
        <span>{t('au.effect.preview3d')}</span>
        <Switch checked={show3d} onChange={setShow3d} label={t('au.effect.preview3d')} />
      </div>
      {show3d && template && (
        <div className="au-3d" key={prop}>
          <PropPreview3D
            profile={template}
            spinning={SPINNING_TYPES.has(template.type)}
            handle={handle}
            clockMs={clockMs}
            testId="effect-3d"
            ariaLabel={localizedName(template, lang)}
          />
        </div>
      )}
      {editable.length > 0 && (
        <section className="au-section">
          <div className="au-param-head">
            <h2 className="au-h2">{t('au.effect.params')}</h2>
            <Button variant="ghost" size="sm" onClick={() => setValues(startParams(def.type))}>
              {t('au.effect.reset')}
            </Button>
          </div>
          <ParamEditor
            defs={editable}
            values={values}
            lang={lang}
            onChange={(name, v) => setValues((o) => ({ ...o, [name]: v }))}
          />
        </section>
      )}
    </section>
  );
}
