// One lesson: its steps (text, a live widget or a checklist), then the quiz, then the badge.
// Every step reached is stored at once; the quiz's score completes the lesson.
import { useCallback, useEffect, useState } from 'react';
import { Check, X } from 'lucide-react';
import { usePair } from '../../i18n/useT';
import type { PairTranslator } from '../../i18n/i18n';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { Button } from '../../ui/Button';
import { findLesson, nextLesson, type Lesson, type Step, type Text } from './lessons';
import { LightTrail } from './LightTrail';
import { learn, useLearn, type QuizScore } from './progress';
import { LessonWidget } from './widgets';
import '../tools/tools.css';
import './learn.css';

type Phase =
  | { kind: 'step'; i: number }
  | { kind: 'quiz'; q: number; picked: number | null; correct: number }
  | { kind: 'done'; passed: boolean; newBadge: boolean; hadBadge: boolean; score: QuizScore | null };

const say = (p: PairTranslator, t: Text) => p(t.cs, t.en);

/** Where the progress bar stands: the 1-based position among steps and questions, and their count. */
export function flowPosition(lesson: Lesson, phase: Phase): { at: number; of: number } {
  const of = lesson.steps.length + lesson.quiz.length;
  if (phase.kind === 'step') return { at: phase.i + 1, of };
  if (phase.kind === 'quiz') return { at: lesson.steps.length + phase.q + 1, of };
  return { at: of, of };
}

/** The forward button's label on step i, given whether the step's widget is solved. */
export function forwardLabel(p: PairTranslator, lesson: Lesson, i: number, solved: boolean): string {
  const last = i === lesson.steps.length - 1;
  const hasQuiz = lesson.quiz.length > 0;
  if (solved && (!last || hasQuiz)) return p('Super, dál', 'Nice, next');
  if (!last) return p('Další', 'Next');
  return hasQuiz ? p('Na kvíz', 'To the quiz') : p('Dokončit', 'Finish');
}

export default function LessonScreen({ params }: ScreenProps) {
  const p = usePair();
  const lesson = findLesson(params.lesson);
  if (!lesson) {
    return (
      <section className="learn-screen" data-testid="screen-explore.lesson">
        <h1 className="screen-title" tabIndex={-1} data-testid="lesson-not-found">
          {p('Lekce nenalezena', 'Lesson not found')}
        </h1>
        <Button onClick={() => nav.replace('explore.learn')}>{p('Všechny lekce', 'All lessons')}</Button>
      </section>
    );
  }
  return <LessonFlow key={lesson.id} lesson={lesson} />;
}

function startPhase(lesson: Lesson): Phase {
  const stored = useLearn.getState().record[lesson.id];
  const i = stored && !stored.done ? Math.min(stored.step, lesson.steps.length - 1) : 0;
  return { kind: 'step', i };
}

function LessonFlow({ lesson }: { lesson: Lesson }) {
  const p = usePair();
  const [phase, setPhase] = useState<Phase>(() => startPhase(lesson));
  const [solved, setSolved] = useState<ReadonlySet<number>>(new Set());
  const stepIndex = phase.kind === 'step' ? phase.i : null;
  const inQuiz = phase.kind === 'quiz';

  useEffect(() => {
    if (stepIndex !== null) learn.setStep(lesson.id, stepIndex);
  }, [lesson.id, stepIndex]);
  useEffect(() => {
    if (inQuiz) learn.setStep(lesson.id, lesson.steps.length);
  }, [lesson.id, lesson.steps.length, inQuiz]);

  const finish = (score: QuizScore | null) => {
    const c = learn.complete(lesson.id, score);
    setPhase({ kind: 'done', passed: c.passed, newBadge: c.newBadge, hadBadge: c.hadBadge, score });
  };
  const restart = () => {
    setSolved(new Set());
    setPhase({ kind: 'step', i: 0 });
  };
  const retryQuiz = () => setPhase({ kind: 'quiz', q: 0, picked: null, correct: 0 });
  const openHelp = () => nav.push('explore.academy.page', { page: lesson.academy });

  const { at, of } = flowPosition(lesson, phase);
  return (
    <section
      className="learn-screen lesson-screen"
      style={{ ['--lesson-colour' as string]: lesson.color, ['--tool-colour' as string]: lesson.color }}
      data-testid="screen-explore.lesson"
      data-lesson={lesson.id}
      data-phase={phase.kind}
    >
      <header className="tools-header">
        <p className="learn-kicker">
          {lesson.minutes} min · {say(p, lesson.badge)}
        </p>
        <h1 className="screen-title" tabIndex={-1}>
          {say(p, lesson.title)}
        </h1>
      </header>
      <div
        className="learn-bar"
        role="progressbar"
        aria-label={p('Postup lekcí', 'Lesson progress')}
        aria-valuemin={0}
        aria-valuemax={of}
        aria-valuenow={at}
        data-testid="lesson-progress"
      >
        <span style={{ width: `${(at / Math.max(1, of)) * 100}%` }} />
      </div>
      {phase.kind === 'step' && (
        <StepView
          lesson={lesson}
          index={phase.i}
          solved={solved.has(phase.i)}
          onSolved={(i) => setSolved((s) => (s.has(i) ? s : new Set([...s, i])))}
          onBack={() => setPhase({ kind: 'step', i: Math.max(0, phase.i - 1) })}
          onForward={() => {
            if (phase.i < lesson.steps.length - 1) setPhase({ kind: 'step', i: phase.i + 1 });
            else if (lesson.quiz.length > 0) retryQuiz();
            else finish(null);
          }}
        />
      )}
      {phase.kind === 'quiz' && (
        <QuizView
          lesson={lesson}
          q={phase.q}
          picked={phase.picked}
          onPick={(k) => {
            if (phase.picked !== null) return;
            const right = k === lesson.quiz[phase.q]!.answer;
            setPhase({ ...phase, picked: k, correct: phase.correct + (right ? 1 : 0) });
          }}
          onNext={() => {
            if (phase.q < lesson.quiz.length - 1) setPhase({ ...phase, q: phase.q + 1, picked: null });
            else finish({ correct: phase.correct, total: lesson.quiz.length });
          }}
        />
      )}
      {phase.kind === 'done' && (
        <DoneView lesson={lesson} phase={phase} onAgain={restart} onRetry={retryQuiz} onHelp={openHelp} />
      )}
    </section>
  );
}

function StepView(props: {
  lesson: Lesson;
  index: number;
  solved: boolean;
  onSolved: (i: number) => void;
  onBack: () => void;
  onForward: () => void;
}) {
  const p = usePair();
  const { lesson, index } = props;
  const step = lesson.steps[index]!;
  const { onSolved } = props;
  const solvedHere = useCallback(() => onSolved(index), [onSolved, index]);
  return (
    <article className="learn-step" data-testid="lesson-step" data-step={index} data-kind={step.kind}>
      {step.kind === 'text' && <LightTrail color={lesson.color} petals={3 + (index % 3)} />}
      <h2 className="learn-step-title">{say(p, step.title)}</h2>
      <p className="learn-step-body">{say(p, step.body)}</p>
      {step.kind === 'widget' && (
        <LessonWidget key={`${lesson.id}.${index}`} widget={step.widget} color={lesson.color} onSolved={solvedHere} />
      )}
      {step.kind === 'checklist' && <Checklist lesson={lesson} step={step} />}
      <div className="learn-buttons">
        <Button variant="ghost" disabled={index === 0} onClick={props.onBack} data-testid="lesson-back">
          {p('Zpět', 'Back')}
        </Button>
        <Button variant="primary" onClick={props.onForward} data-testid="lesson-forward">
          {forwardLabel(p, lesson, index, props.solved)}
        </Button>
      </div>
    </article>
  );
}

function Checklist({ lesson, step }: { lesson: Lesson; step: Extract<Step, { kind: 'checklist' }> }) {
  const p = usePair();
  const checked = useLearn((s) => s.record[lesson.id]?.checked);
  return (
    <ul className="learn-checklist" data-testid="lesson-checklist">
      {step.items.map((it) => {
        const on = checked?.includes(it.id) ?? false;
        return (
          <li key={it.id} className={on ? 'done' : ''}>
            <label>
              <input
                type="checkbox"
                checked={on}
                onChange={() => learn.toggle(lesson.id, it.id)}
                data-testid="checklist-item"
                data-item={it.id}
              />
              <span className="learn-check-text">
                <span>{say(p, it.text)}</span>
                {it.hint && <span className="learn-check-hint">{say(p, it.hint)}</span>}
              </span>
            </label>
          </li>
        );
      })}
    </ul>
  );
}

function QuizView(props: {
  lesson: Lesson;
  q: number;
  picked: number | null;
  onPick: (k: number) => void;
  onNext: () => void;
}) {
  const p = usePair();
  const { lesson, q, picked } = props;
  const question = lesson.quiz[q]!;
  const last = q === lesson.quiz.length - 1;
  return (
    <article className="learn-step learn-quiz" data-testid="lesson-quiz" data-question={q}>
      <p className="learn-kicker" data-testid="quiz-count">
        {p(`Otázka ${q + 1} z ${lesson.quiz.length}`, `Question ${q + 1} of ${lesson.quiz.length}`)}
      </p>
      <h2 className="learn-step-title">{say(p, question.q)}</h2>
      <div className="learn-options" role="group" aria-label={say(p, question.q)}>
        {question.options.map((o, k) => {
          const mark = picked === null ? '' : k === question.answer ? 'right' : k === picked ? 'wrong' : '';
          return (
            <button
              key={k}
              type="button"
              className={`learn-option ${mark}`}
              disabled={picked !== null}
              aria-pressed={picked === k}
              onClick={() => props.onPick(k)}
              data-testid="quiz-option"
              data-mark={mark || undefined}
            >
              <span>{say(p, o)}</span>
              {mark === 'right' && <Check size={18} aria-label={p('Správně', 'Right')} />}
              {mark === 'wrong' && <X size={18} aria-label={p('Špatně', 'Wrong')} />}
            </button>
          );
        })}
      </div>
      {picked !== null && (
        <p className={`learn-why ${picked === question.answer ? 'ok' : 'no'}`} role="status" data-testid="quiz-why">
          <strong>
            {picked === question.answer ? p('Správně. ', 'Right. ') : p('Ne tak docela. ', 'Not quite. ')}
          </strong>
          {say(p, question.why)}
        </p>
      )}
      <div className="learn-buttons">
        <Button variant="primary" disabled={picked === null} onClick={props.onNext} data-testid="quiz-next">
          {last ? p('Dokončit', 'Finish') : p('Další otázka', 'Next question')}
        </Button>
      </div>
    </article>
  );
}

function DoneView(props: {
  lesson: Lesson;
  phase: Extract<Phase, { kind: 'done' }>;
  onAgain: () => void;
  onRetry: () => void;
  onHelp: () => void;
}) {
  const p = usePair();
  const { lesson, phase } = props;
  const score = phase.score;
  const next = nextLesson(lesson.id);
  const quizLine = score
    ? p(`Kvíz: ${score.correct} z ${score.total}`, `Quiz: ${score.correct} of ${score.total}`)
    : null;
  const help = (
    <Button variant="secondary" onClick={props.onHelp} data-testid="lesson-help">
      {p('Do hloubky v Akademii', 'Deep dive in the Academy')}
    </Button>
  );
  const again = (
    <Button variant="ghost" onClick={props.onAgain} data-testid="lesson-again">
      {p('Projít znovu', 'Go through again')}
    </Button>
  );
  if (!phase.passed) {
    return (
      <article className="learn-step learn-done" data-testid="lesson-done" data-passed="0">
        <h2 className="learn-step-title">{p('Skoro', 'Almost there')}</h2>
        <p data-testid="lesson-score">
          {p(
            `Kvíz: ${score?.correct ?? 0} z ${score?.total ?? 0}. Pro odznak odpovězte správně aspoň na polovinu otázek.`,
            `Quiz: ${score?.correct ?? 0} of ${score?.total ?? 0}. Get at least half right to earn the badge.`,
          )}
        </p>
        {phase.hadBadge && (
          <p className="tool-note" data-testid="lesson-kept">
            {p('Odznak, který jste získali dřív, vám zůstává.', 'You keep the badge you earned before.')}
          </p>
        )}
        <div className="learn-buttons">
          <Button variant="primary" onClick={props.onRetry} data-testid="lesson-retry">
            {p('Zkusit kvíz znovu', 'Try the quiz again')}
          </Button>
          {again}
          {help}
        </div>
      </article>
    );
  }
  return (
    <article className="learn-step learn-done" data-testid="lesson-done" data-passed="1">
      <p className="learn-kicker" data-testid="lesson-badge-kind">
        {phase.newBadge ? p('Nový odznak', 'New badge') : p('Odznak', 'Badge')}
      </p>
      <div className="learn-medal" aria-hidden="true">
        <Check size={34} />
      </div>
      <h2 className="learn-step-title" data-testid="lesson-badge">
        {say(p, lesson.badge)}
      </h2>
      {quizLine && <p data-testid="lesson-score">{quizLine}</p>}
      <div className="learn-buttons">
        {next && (
          <Button
            variant="primary"
            onClick={() => nav.replace('explore.lesson', { lesson: next.id })}
            data-testid="lesson-next"
          >
            {p('Další: ', 'Next: ')}
            {say(p, next.title)}
          </Button>
        )}
        {help}
        {again}
      </div>
    </article>
  );
}
