// The tricks library: prop, family and difficulty chips, a word search that ignores accents, and
// one card per trick with its motion thumbnail. The filter is kept on this device.
import { useEffect, useMemo, useState } from 'react';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { exploreStore } from '../../onboarding/explore';
import { Button } from '../../ui/Button';
import {
  allTricks,
  beatsKey,
  cycleBeatsOf,
  EMPTY_FILTER,
  familyChips,
  familyName,
  FILTER_KEY,
  filterActive,
  fmtBeats,
  isApproximate,
  propChips,
  propTypeName,
  readFilter,
  searchTricks,
  trickName,
  withRouteProp,
  type TrickFilter,
} from './model';
import { TrickThumb } from './TrickThumb';
import type { TrickDef } from '../../explore/tricks/trick';
import './tricks.css';

function ChipRow<T extends string | number>({
  label,
  items,
  value,
  onPick,
  testId,
}: {
  label: string;
  items: { id: T | null; text: string }[];
  value: T | null;
  onPick: (v: T | null) => void;
  testId: string;
}) {
  return (
    <div className="tricks-chips" role="group" aria-label={label} data-testid={testId}>
      {items.map((it) => (
        <button
          key={String(it.id)}
          type="button"
          className={`tricks-chip ${value === it.id ? 'on' : ''}`}
          aria-pressed={value === it.id}
          onClick={() => onPick(value === it.id && it.id !== null ? null : it.id)}
          data-testid={`${testId}-${it.id ?? 'any'}`}
        >
          {it.text}
        </button>
      ))}
    </div>
  );
}

export function Dots({ n, label }: { n: number; label: string }) {
  return (
    <span className="trick-dots" role="img" aria-label={label}>
      {[1, 2, 3, 4, 5].map((i) => (
        <span key={i} className={i <= n ? 'on' : ''} />
      ))}
    </span>
  );
}

function TrickCard({ trick }: { trick: TrickDef }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const beats = useMemo(() => cycleBeatsOf(trick), [trick]);
  return (
    <button
      type="button"
      className="trick-card"
      onClick={() => nav.push('explore.trick', { trick: trick.id })}
      data-testid="trick-card"
      data-trick={trick.id}
    >
      <TrickThumb trick={trick} />
      <span className="trick-card-body">
        <span className="trick-card-name">{trickName(trick, lang)}</span>
        <span className="trick-card-meta">
          {familyName(trick.family, lang)} · {trick.propTypes.map((p) => propTypeName(p, lang)).join(', ')}
        </span>
        <span className="trick-card-meta">
          <Dots n={trick.difficulty} label={t('tricks.difficultyOf', { n: trick.difficulty })} />{' '}
          {t(beatsKey('tricks.beats', beats, lang), { n: fmtBeats(beats, lang) })}
          {isApproximate(trick) && <span className="trick-approx"> · {t('tricks.approximate')}</span>}
        </span>
      </span>
    </button>
  );
}

export default function TricksScreen({ params }: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const all = allTricks();
  const [filter, setFilter] = useState<TrickFilter>(() =>
    withRouteProp(readFilter(exploreStore.read(FILTER_KEY, EMPTY_FILTER)), params.prop),
  );
  useEffect(() => {
    if (params.prop) setFilter((f) => withRouteProp(f, params.prop));
  }, [params.prop]);
  useEffect(() => exploreStore.write(FILTER_KEY, filter), [filter]);
  const shown = useMemo(() => searchTricks(all, filter, lang), [all, filter, lang]);
  const props = useMemo(() => propChips(all), [all]);
  const families = useMemo(() => familyChips(all, filter.prop), [all, filter.prop]);
  const set = (p: Partial<TrickFilter>) => setFilter((f) => ({ ...f, ...p }));
  return (
    <section className="tricks-screen" data-testid="screen-explore.tricks">
      <header className="tricks-header">
        <div className="kicker">{t('tricks.kicker')}</div>
        <h1 className="screen-title" tabIndex={-1}>
          {t('tricks.title')}
        </h1>
        <p className="tricks-sub">{t('tricks.subtitle', { n: all.length, k: props.length })}</p>
      </header>
      <input
        type="search"
        className="tricks-search"
        value={filter.query}
        placeholder={t('tricks.search')}
        aria-label={t('tricks.search')}
        onChange={(e) => set({ query: e.target.value })}
        data-testid="tricks-search"
      />
      <ChipRow
        label={t('tricks.props')}
        testId="tricks-prop"
        value={filter.prop}
        items={props.map((c) => ({ id: c.id, text: `${propTypeName(c.id, lang)} ${c.count}` }))}
        onPick={(v) => set({ prop: v, family: null })}
      />
      <ChipRow
        label={t('tricks.families')}
        testId="tricks-family"
        value={filter.family}
        items={families.map((c) => ({ id: c.id, text: `${familyName(c.id, lang)} ${c.count}` }))}
        onPick={(v) => set({ family: v })}
      />
      <ChipRow<number>
        label={t('tricks.difficulty')}
        testId="tricks-difficulty"
        value={filter.difficulty}
        items={[{ id: null, text: t('tricks.any') }, ...[1, 2, 3, 4, 5].map((d) => ({ id: d, text: String(d) }))]}
        onPick={(v) => set({ difficulty: v })}
      />
      <div className="tricks-count" aria-live="polite">
        <span data-testid="tricks-count">{t('tricks.count', { shown: shown.length, total: all.length })}</span>
        {filterActive(filter) && (
          <Button size="sm" variant="ghost" onClick={() => setFilter({ ...EMPTY_FILTER })} data-testid="tricks-clear">
            {t('tricks.clear')}
          </Button>
        )}
      </div>
      {shown.length === 0 ? (
        <p className="tricks-empty" data-testid="tricks-empty">
          {t('tricks.empty')}
        </p>
      ) : (
        <div className="tricks-list">
          {shown.map((x) => (
            <TrickCard key={x.id} trick={x} />
          ))}
        </div>
      )}
    </section>
  );
}
