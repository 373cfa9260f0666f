// The learn area: the ring of lessons done, the badges, the eight lessons with their progress,
// and the way into the offline help reader.
import { BookOpen, Check, ChevronRight } from 'lucide-react';
import { PAGES } from '../../../academy/src/toc';
import { plural } from '../../i18n/i18n';
import { usePair } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { ProgressRing } from '../../ui/small';
import { LESSONS, META_COLOR, META_NAMES } from './lessons';
import { learnSummary, META_BADGES, metaBadges, useLearn } from './progress';
import '../tools/tools.css';
import './learn.css';

/** The help reader's chapters: every page of the handbook's contents. */
export const HELP_CHAPTERS = PAGES.length;

export default function LearnScreen(_props: ScreenProps) {
  const p = usePair();
  const record = useLearn((s) => s.record);
  const sum = learnSummary(record);
  const meta = metaBadges(record);
  const complete = sum.done === sum.total;
  return (
    <section className="learn-screen" data-testid="screen-explore.learn">
      <header className="learn-hero">
        <div className="learn-ring" data-testid="learn-ring">
          <ProgressRing
            value={sum.done / sum.total}
            size={96}
            thickness={8}
            color="#37d67a"
            label={p('Hotové lekce', 'Lessons done')}
          />
          <span className="learn-ring-text" data-testid="learn-done">
            {sum.done}/{sum.total}
          </span>
        </div>
        <div className="learn-hero-text">
          <h1 className="screen-title" tabIndex={-1}>
            {p('Učení', 'Learn')}
          </h1>
          <p className="tools-sub" data-testid="learn-tagline">
            {complete
              ? p('Vše hotovo!', 'All done!')
              : p('Krátké lekce, každá na pár minut', 'Short lessons, a few minutes each')}
          </p>
          <p className="learn-badge-count" data-testid="learn-badges">
            {p('Odznaky: ', 'Badges: ')}
            {sum.badges}
          </p>
        </div>
      </header>

      <ul className="learn-badges" aria-label={p('Odznaky', 'Badges')} data-testid="learn-badge-row">
        {LESSONS.map((l) => {
          const on = !!record[l.id]?.done;
          return (
            <li
              key={l.id}
              className={`learn-badge ${on ? 'on' : ''}`}
              style={{ ['--badge-colour' as string]: l.color }}
              data-badge={l.id}
              data-on={on ? '1' : '0'}
            >
              <span className="learn-badge-dot" aria-hidden="true" />
              <span>{p(l.badge.cs, l.badge.en)}</span>
            </li>
          );
        })}
        {META_BADGES.map((m) => (
          <li
            key={m}
            className={`learn-badge meta ${meta[m] ? 'on' : ''}`}
            style={{ ['--badge-colour' as string]: META_COLOR }}
            data-badge={m}
            data-on={meta[m] ? '1' : '0'}
          >
            <span className="learn-badge-dot" aria-hidden="true" />
            <span>{p(META_NAMES[m].cs, META_NAMES[m].en)}</span>
          </li>
        ))}
      </ul>

      <ol className="learn-lessons" aria-label={p('Lekce', 'Lessons')}>
        {LESSONS.map((l, i) => {
          const st = record[l.id];
          const started = !!st && !st.done;
          return (
            <li key={l.id}>
              <button
                type="button"
                className={`tool-card learn-lesson ${st?.done ? 'done' : ''}`}
                style={{ ['--tool-colour' as string]: l.color }}
                onClick={() => nav.push('explore.lesson', { lesson: l.id })}
                data-testid="lesson-card"
                data-lesson={l.id}
              >
                <span className="learn-lesson-num" aria-hidden={st?.done ? undefined : 'true'}>
                  {st?.done ? <Check size={16} aria-label={p('Hotovo', 'Done')} /> : i + 1}
                </span>
                <span className="tool-card-body">
                  <span className="tool-card-title">{p(l.title.cs, l.title.en)}</span>
                  <span className="tool-card-sub">{p(l.summary.cs, l.summary.en)}</span>
                  <span className="learn-lesson-meta">
                    {l.minutes} min
                    {started && (
                      <span data-testid="lesson-step-count">
                        {' · '}
                        {p('krok', 'step')} {st.step + 1}/{l.steps.length + 1}
                      </span>
                    )}
                  </span>
                </span>
                <ChevronRight size={18} aria-hidden="true" />
              </button>
            </li>
          );
        })}
      </ol>

      <button
        type="button"
        className="tool-card learn-help"
        style={{ ['--tool-colour' as string]: '#20e0ff' }}
        onClick={() => nav.push('explore.academy')}
        data-testid="learn-help"
      >
        <BookOpen size={22} aria-hidden="true" />
        <span className="tool-card-body">
          <span className="tool-card-title">{p('Akademie', 'Academy')}</span>
          <span className="tool-card-sub" data-testid="learn-help-text">
            {p(
              `${HELP_CHAPTERS} ${plural('cs', HELP_CHAPTERS, 'kapitola', 'kapitoly', 'kapitol')} s živými ukázkami – funguje bez internetu`,
              `${HELP_CHAPTERS} ${HELP_CHAPTERS === 1 ? 'chapter' : 'chapters'} with live demos – works without internet`,
            )}
          </span>
        </span>
        <ChevronRight size={18} aria-hidden="true" />
      </button>
    </section>
  );
}
