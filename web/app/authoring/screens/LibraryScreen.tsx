// The library: every engine effect lit by the real engine, the library patterns and palettes, the
// Lumascript examples, the parametric prop builders and the starter pack of ready shows.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { CommunityShows } from '../../community/CommunityShows';
import { COMMUNITY_SERVER_KEY } from '../../community/accountStore';
import { pushToast } from '../../errors/toasts';
import { simulator } from '../../explore/sim';
import { useLang } from '../../i18n/current';
import type { Lang } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Sheet } from '../../ui/Sheet';
import { Range } from '../../ui/small';
import { paletteLibrary } from '../library/palettes';
import { PATTERN_CATEGORIES, patternLibrary } from '../library/patterns';
import { EFFECT_TYPES, getEffect, type EffectCategory, type EffectDef } from '../model/effects';
import type { Palette, Pattern } from '../model/schema';
import { generatorKinds, propGenerators } from '../props/generators';
import { compileScript, scriptControlValue, SNIPPETS, type CompileResult } from '../script';
import { localizedName } from './names';
import {
  galleryProject,
  pixelsGradient,
  previewProject,
  startParams,
  stopsGradient,
  type GalleryProject,
} from './preview';
import { PreviewStrip } from './PreviewStrip';
import { ScreenHeader } from './ScreenHeader';
import { ScriptStrip } from './ScriptStrip';
import { addStarterShow, minutesSeconds, starterLengthMs, starterTemplates } from './starterPack';
import './screens.css';

export const LIBRARY_TABS = ['effects', 'patterns', 'palettes', 'scripts', 'props', 'community'] as const;
export type LibraryTab = (typeof LIBRARY_TABS)[number];
const STRIP = 'lf.generic.strip.60';

/** The effects grouped by category in the order the categories first occur in the catalogue. */
export function effectsByCategory(): { category: EffectCategory; effects: EffectDef[] }[] {
  const out: { category: EffectCategory; effects: EffectDef[] }[] = [];
  for (const type of EFFECT_TYPES) {
    const def = getEffect(type);
    let group = out.find((g) => g.category === def.category);
    if (!group) out.push((group = { category: def.category, effects: [] }));
    group.effects.push(def);
  }
  return out;
}

function EffectTile({ def, lang }: { def: EffectDef; lang: Lang }) {
  const [g, setG] = useState<GalleryProject | null>(null);
  useEffect(() => {
    let live = true;
    galleryProject(def.type, STRIP, startParams(def.type)).then(
      (r) => live && setG(r),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [def.type]);
  return (
    <button
      type="button"
      className="au-tile"
      data-testid="effect-tile"
      data-effect={def.type}
      onClick={() => {
        haptics.trigger('light');
        nav.push('explore.effect', { effect: def.type });
      }}
    >
      <span className="au-tile-name">{def.label[lang]}</span>
      <span className="au-tile-line">{def.description[lang]}</span>
      <PreviewStrip
        project={g?.project ?? null}
        assets={g?.assets}
        label={def.label[lang]}
        length={240}
        thickness={10}
      />
    </button>
  );
}

function EffectsTab({ lang }: { lang: Lang }) {
  const t = useT();
  const groups = useMemo(effectsByCategory, []);
  return (
    <div className="au-tabbody">
      <p className="au-line">{t('au.effects.line', { n: EFFECT_TYPES.length })}</p>
      {groups.map((g) => (
        <section key={g.category} className="au-section">
          <h2 className="au-h2">{t(`au.cat.${g.category}`)}</h2>
          <div className="au-grid">
            {g.effects.map((def) => (
              <EffectTile key={def.type} def={def} lang={lang} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

const categoryLabel = (t: (k: string) => string, c: string) => {
  const key = `au.pcat.${c}`;
  const text = t(key);
  return text === key ? c : text;
};

/** A pattern's or palette's tile: its colours as a bar over its name; pressing it opens the item. */
function SwatchTile({
  testId,
  background,
  name,
  onOpen,
}: {
  testId: string;
  background: string;
  name: string;
  onOpen: () => void;
}) {
  return (
    <button
      type="button"
      className="au-tile"
      data-testid={testId}
      onClick={() => {
        haptics.trigger('selection');
        onOpen();
      }}
    >
      <span className="au-bar" style={{ background }} />
      <span className="au-tile-name">{name}</span>
    </button>
  );
}

/** The sheet of the pattern or palette opened from its tile, titled with its name; closed while none is. */
function ItemSheet<T extends Pattern | Palette>({
  item,
  lang,
  kicker,
  testId,
  onClose,
  children,
}: {
  item: T | null;
  lang: Lang;
  kicker: string;
  testId: string;
  onClose: () => void;
  children: (item: T) => ReactNode;
}) {
  return (
    <Sheet
      open={item !== null}
      onClose={onClose}
      kicker={kicker}
      title={item ? localizedName(item, lang) : ''}
      testId={testId}
    >
      {item && <div className="au-sheet">{children(item)}</div>}
    </Sheet>
  );
}

function PatternsTab({ lang }: { lang: Lang }) {
  const t = useT();
  const [filter, setFilter] = useState<string | null>(null);
  const [open, setOpen] = useState<Pattern | null>(null);
  const [speed, setSpeed] = useState(24);
  const cats = PATTERN_CATEGORIES.filter((c) => patternLibrary.some((p) => p.category === c));
  const shown = filter ? patternLibrary.filter((p) => p.category === filter) : patternLibrary;
  const project = useMemo(
    () =>
      open
        ? previewProject(
            STRIP,
            [{ effect: 'scroll', params: { pattern: open.id, speed: { unit: 'px/s', value: speed }, smooth: true } }],
            60000,
          )
        : null,
    [open, speed],
  );
  return (
    <div className="au-tabbody">
      <div className="au-chips" role="group" aria-label={t('au.tab.patterns')}>
        <button
          type="button"
          className={`au-chip ${filter === null ? 'on' : ''}`}
          aria-pressed={filter === null}
          onClick={() => setFilter(null)}
        >
          {t('au.patterns.all')} · {patternLibrary.length}
        </button>
        {cats.map((c) => (
          <button
            key={c}
            type="button"
            className={`au-chip ${filter === c ? 'on' : ''}`}
            aria-pressed={filter === c}
            onClick={() => setFilter(c)}
          >
            {categoryLabel(t, c)}
          </button>
        ))}
      </div>
      <div className="au-grid">
        {shown.map((p) => (
          <SwatchTile
            key={p.id}
            testId="pattern-tile"
            background={pixelsGradient(p.pixels)}
            name={localizedName(p, lang)}
            onOpen={() => setOpen(p)}
          />
        ))}
      </div>
      <ItemSheet
        item={open}
        lang={lang}
        kicker={t('au.pattern.kicker')}
        testId="pattern-sheet"
        onClose={() => setOpen(null)}
      >
        {(open) => (
          <>
            <PreviewStrip project={project} label={localizedName(open, lang)} />
            <label className="au-param">
              <span className="au-param-head">
                <span>{t('au.pattern.scroll')}</span>
                <span>
                  {speed}
                  {t('au.ledsPerSec')}
                </span>
              </span>
              <Range value={speed} min={0} max={120} onChange={setSpeed} label={t('au.pattern.scroll')} />
            </label>
            <p className="au-line">
              {open.pixels.length}
              {t('au.pattern.pixels')}
              {open.fit}
            </p>
          </>
        )}
      </ItemSheet>
    </div>
  );
}

function PalettesTab({ lang }: { lang: Lang }) {
  const t = useT();
  const [open, setOpen] = useState<Palette | null>(null);
  const projects = useMemo(
    () =>
      open
        ? {
            gradient: previewProject(STRIP, [{ effect: 'gradient', params: { palette: open.id } }], 60000),
            cycle: previewProject(STRIP, [{ effect: 'colorcycle', params: { palette: open.id } }], 60000),
          }
        : null,
    [open],
  );
  return (
    <div className="au-tabbody">
      <div className="au-grid">
        {paletteLibrary.map((p) => (
          <SwatchTile
            key={p.id}
            testId="palette-tile"
            background={stopsGradient(p.stops)}
            name={localizedName(p, lang)}
            onOpen={() => setOpen(p)}
          />
        ))}
      </div>
      <ItemSheet
        item={open}
        lang={lang}
        kicker={t('au.palette.kicker')}
        testId="palette-sheet"
        onClose={() => setOpen(null)}
      >
        {() =>
          projects && (
            <>
              <h3 className="au-h3">{t('au.palette.gradient')}</h3>
              <PreviewStrip project={projects.gradient} label={t('au.palette.gradient')} />
              <h3 className="au-h3">{t('au.palette.cycle')}</h3>
              <PreviewStrip project={projects.cycle} label={t('au.palette.cycle')} />
            </>
          )
        }
      </ItemSheet>
    </div>
  );
}

const r2 = (x: number) => Math.round(x * 100) / 100;

function ScriptsTab({ lang }: { lang: Lang }) {
  const t = useT();
  const compiled = useMemo(
    () => SNIPPETS.map((s) => ({ snippet: s, result: compileScript(s.source) as CompileResult })),
    [],
  );
  const [open, setOpen] = useState<number | null>(null);
  const [values, setValues] = useState<Record<number, number>>({});
  const item = open === null ? null : compiled[open]!;
  const sliders = item ? item.result.controls.filter((c) => c.kind === 'slider') : [];
  const controls = useMemo(() => {
    if (!item) return undefined;
    const out: (number | undefined)[] = [];
    for (const c of item.result.controls)
      if (values[c.slot] !== undefined) out[c.slot] = scriptControlValue(c, values[c.slot]!);
    return out;
  }, [item, values]);
  return (
    <div className="au-tabbody">
      <p className="au-line">{t('au.scripts.line')}</p>
      <div className="au-grid">
        {compiled.map(({ snippet, result }, i) => (
          <button
            key={snippet.id}
            type="button"
            className="au-tile"
            data-testid="script-tile"
            onClick={() => {
              haptics.trigger('light');
              setValues({});
              setOpen(i);
            }}
          >
            <span className="au-tile-name">{snippet.name[lang]}</span>
            <span className="au-tile-line">{snippet.description}</span>
            <ScriptStrip bytecode={result.ok ? result.bytecode : null} pixels={40} label={snippet.name[lang]} />
          </button>
        ))}
      </div>
      <Sheet
        open={item !== null}
        onClose={() => {
          setOpen(null);
          setValues({});
        }}
        kicker={t('au.script.kicker')}
        title={item ? item.snippet.name[lang] : ''}
        testId="script-sheet"
      >
        {item && (
          <div className="au-sheet">
            <ScriptStrip
              bytecode={item.result.ok ? item.result.bytecode : null}
              pixels={60}
              controls={controls}
              label={item.snippet.name[lang]}
            />
            {sliders.map((c) => {
              const min = c.min ?? 0;
              const max = c.max ?? 1;
              const v = values[c.slot] ?? c.default;
              return (
                <label key={c.slot} className="au-param">
                  <span className="au-param-head">
                    <span>{c.label || c.name}</span>
                    <span>{r2(v)}</span>
                  </span>
                  <Range
                    value={v}
                    min={min}
                    max={max}
                    step={c.step ?? 0.01}
                    label={c.label || c.name}
                    onChange={(x) => setValues((o) => ({ ...o, [c.slot]: x }))}
                  />
                </label>
              );
            })}
            <pre className="au-source">{item.snippet.source}</pre>
            {item.result.cost && (
              <p className="au-line">
                {t('au.script.cost', { level: item.result.cost.level, pixel: item.result.cost.pixel })}
              </p>
            )}
          </div>
        )}
      </Sheet>
    </div>
  );
}

function PropsTab({ lang }: { lang: Lang }) {
  const t = useT();
  return (
    <div className="au-tabbody">
      <div className="au-grid">
        {generatorKinds.map((id) => {
          const g = propGenerators[id]!;
          return (
            <button
              key={id}
              type="button"
              className="au-tile"
              data-testid="builder-tile"
              onClick={() => {
                haptics.trigger('light');
                nav.push('explore.prop', { template: id });
              }}
            >
              <span className="au-tile-name">{g.label[lang]}</span>
              <span className="au-tile-line">
                {g.params.length}
                {t('au.props.params')}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

function communityConfigured(): boolean {
  try {
    return !!localStorage.getItem(COMMUNITY_SERVER_KEY)?.trim();
  } catch {
    return false;
  }
}

export function StarterPack({ lang }: { lang: Lang }) {
  const t = useT();
  const importBytes = useSession((s) => s.importBytes);
  const [community, setCommunity] = useState(communityConfigured);
  const [adding, setAdding] = useState<string | null>(null);
  const templates = starterTemplates();
  if (community)
    return (
      <div className="au-tabbody">
        <CommunityShows onImport={async (d) => void (await importBytes(d.bytes, d.fileName))} />
        <Button variant="ghost" onClick={() => setCommunity(false)}>
          {t('au.starter.back')}
        </Button>
      </div>
    );
  const add = async (id: string) => {
    setAdding(id);
    try {
      const sim = simulator();
      const done = await addStarterShow(id, lang, sim.store.getState().rig, importBytes);
      if (done) {
        haptics.trigger('success');
        pushToast('success', t('au.starter.added'));
      }
    } catch (e) {
      pushToast('error', e instanceof Error ? e.message : String(e));
    } finally {
      setAdding(null);
    }
  };
  const play = (id: string) => {
    haptics.trigger('medium');
    const sim = simulator();
    sim.setSimSource({ kind: 'template', id });
    void sim.loadSimShow(lang, true);
    nav.push('explore.simulator', { show: id });
  };
  return (
    <div className="au-tabbody" data-testid="starter-pack">
      <h2 className="au-h2">{t('au.starter.title')}</h2>
      <p className="au-line">
        {templates.length}
        {t('au.starter.line')}
      </p>
      {templates.map((tpl) => (
        <div key={tpl.id} className="au-row" data-testid="starter-row" data-template={tpl.id}>
          <div className="au-row-text">
            <span className="au-tile-name">{tpl.name[lang]}</span>
            <span className="au-tile-line">
              {tpl.bpm}
              {t('au.starter.bpm')}
              {minutesSeconds(starterLengthMs(tpl))} · {tpl.description[lang]}
            </span>
          </div>
          <div className="au-row-actions">
            <Button variant="secondary" size="sm" onClick={() => play(tpl.id)}>
              {t('au.starter.play')}
            </Button>
            <Button
              variant="primary"
              size="sm"
              disabled={adding !== null}
              onClick={() => void add(tpl.id)}
              data-testid="starter-add"
            >
              {t('au.starter.add')}
            </Button>
          </div>
        </div>
      ))}
      <Button variant="ghost" onClick={() => setCommunity(true)}>
        {t('au.starter.connect')}
      </Button>
    </div>
  );
}

export default function LibraryScreen({ params }: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const initial = (LIBRARY_TABS as readonly string[]).includes(params.tab ?? '')
    ? (params.tab as LibraryTab)
    : 'effects';
  const [tab, setTab] = useState<LibraryTab>(initial);
  return (
    <section className="au-screen" data-testid="screen-explore.library">
      <ScreenHeader kicker={t('au.lib.kicker')} title={t('au.lib.title')} />
      <div className="au-tabs" role="tablist" aria-label={t('au.lib.title')}>
        {LIBRARY_TABS.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`au-tab ${tab === id ? 'on' : ''}`}
            onClick={() => setTab(id)}
            data-testid={`lib-tab-${id}`}
          >
            {t(`au.tab.${id}`)}
          </button>
        ))}
      </div>
      {tab === 'effects' && <EffectsTab lang={lang} />}
      {tab === 'patterns' && <PatternsTab lang={lang} />}
      {tab === 'palettes' && <PalettesTab lang={lang} />}
      {tab === 'scripts' && <ScriptsTab lang={lang} />}
      {tab === 'props' && <PropsTab lang={lang} />}
      {tab === 'community' && <StarterPack lang={lang} />}
    </section>
  );
}
