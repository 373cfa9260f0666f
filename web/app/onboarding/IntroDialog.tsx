// The first-start introduction: a full-window dialog of steps (welcome, role, path, the phone's
// permissions when needed, and a payoff with the demo show) with a progress bar, Skip and Back.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronLeft } from 'lucide-react';
import { useLang } from '../i18n/current';
import { fmtShowTimeShort } from '../i18n/i18n';
import { useT } from '../i18n/useT';
import { nav } from '../nav/navStore';
import { getRoute } from '../nav/routes';
import { phoneBuild } from '../screens/more/mobile';
import { session, useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { haptics } from '../ui/haptics';
import { overlays } from '../ui/overlay';
import { TrailArt } from '../ui/small';
import { DemoPreview } from '../screens/home/DemoPreview';
import { intro, useIntro } from './intro';
import { prefs, type Role, type UserPath } from './prefs';
import { PERM_ASKED_KEY, requestAllPermissions } from './permissions';
import { writeText } from './storage';
import { CHOICE_DELAY_MS, introSteps, PATHS, payoffDestination, ROLES, type Destination, type Step } from './steps';
import './onboarding.css';

const DEMO_MS = 30_000;

function goTo(dest: Destination) {
  switch (dest) {
    case 'pair':
      return nav.reset('props', 'pair');
    case 'props':
      return nav.reset('props');
    case 'shows':
      return nav.reset('shows');
    case 'explore':
      return nav.reset('home', 'explore');
    case 'simulator':
      return nav.reset('home', 'explore.simulator');
    default:
      return nav.reset('home');
  }
}

/** Keeps Tab and Shift+Tab inside the dialog: the shell behind it is not reachable. */
function trapTab(root: HTMLElement, e: KeyboardEvent<HTMLDivElement>) {
  const items = [...root.querySelectorAll<HTMLElement>('button:not([disabled]), [href], input, [tabindex="0"]')];
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) return;
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === root || !root.contains(at))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !root.contains(at))) {
    e.preventDefault();
    first.focus();
  }
}

function LanguageButton() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const name = lang === 'cs' ? 'Čeština' : 'English';
  return (
    <button
      type="button"
      className="linkbtn"
      data-testid="ob-lang"
      aria-label={t('ob.language', { name })}
      onClick={() => {
        prefs.set({ langChosen: true });
        void session.saveSettings({ language: lang === 'cs' ? 'en' : 'cs' });
      }}
    >
      {name}
    </button>
  );
}

function Choices<T extends string>({
  ids,
  prefix,
  chosen,
  onPick,
}: {
  ids: readonly T[];
  prefix: string;
  chosen: T | null;
  onPick: (id: T) => void;
}) {
  const t = useT();
  return (
    <div className="ob-choices" role="radiogroup">
      {ids.map((id) => (
        <button
          key={id}
          type="button"
          role="radio"
          aria-checked={chosen === id}
          className="ob-choice card"
          data-testid={`ob-${id}`}
          onClick={() => onPick(id)}
        >
          <span className="t-title">{t(`${prefix}${id}`)}</span>
          <span className="t-caption muted">{t(`${prefix}${id}.hint`)}</span>
        </button>
      ))}
    </div>
  );
}

function Payoff({ path, onFinish }: { path: UserPath | null; onFinish: (d: Destination) => void }) {
  const t = useT();
  const [ms, setMs] = useState(0);
  useEffect(() => {
    const started = performance.now();
    const h = setInterval(() => setMs(Math.min(DEMO_MS, performance.now() - started)), 250);
    return () => clearInterval(h);
  }, []);
  const hasExplore = getRoute('explore') !== undefined;
  const primary =
    path === 'haveProps' ? 'ob.payoff.findProps' : path === 'waiting' ? 'ob.payoff.learn' : 'ob.payoff.explore';
  const simulator = getRoute('explore.simulator') !== undefined;
  return (
    <div className="ob-step" data-testid="ob-step-payoff">
      <h2 className="t-h1" tabIndex={-1}>
        {t('ob.payoff.title')}
      </h2>
      <div className="ob-demo" aria-hidden>
        <DemoPreview playing height={180} />
        <span className="mono">
          {fmtShowTimeShort(ms)} / {fmtShowTimeShort(DEMO_MS)}
        </span>
      </div>
      <p className="muted">{t(path === 'haveProps' ? 'ob.payoff.bodyProps' : 'ob.payoff.body')}</p>
      <div className="ob-setup card">
        <span className="t-caption">{t('ob.payoff.setup')}</span>
        <div className="ob-segments" aria-hidden>
          {[0, 1, 2, 3, 4].map((k) => (
            <span key={k} className={k < 2 ? 'on' : ''} />
          ))}
        </div>
      </div>
      <Button
        variant="primary"
        size="lg"
        block
        data-testid="ob-primary"
        onClick={() => onFinish(payoffDestination(path, hasExplore))}
      >
        {t(primary)}
      </Button>
      <Button variant="ghost" block onClick={() => onFinish(simulator ? 'simulator' : 'home')}>
        {t(simulator ? 'ob.payoff.simulator' : 'ob.payoff.home')}
      </Button>
    </div>
  );
}

export function IntroDialog() {
  const open = useIntro((s) => s.introOpen);
  if (!open) return null;
  return <IntroSteps />;
}

function IntroSteps() {
  const t = useT();
  const [role, setRole] = useState<Role | null>(() => prefs.get().role);
  const [path, setPath] = useState<UserPath | null>(() => prefs.get().path);
  const [index, setIndex] = useState(0);
  const states = useSession((s) => s.permissions?.states ?? null);
  const steps = introSteps({ phone: phoneBuild(), path, permStates: states });
  const step: Step = steps[Math.min(index, steps.length - 1)] as Step;
  const ref = useRef<HTMLDivElement>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);

  const move = (to: number) => {
    haptics.trigger('light');
    setIndex(Math.max(0, Math.min(steps.length - 1, to)));
  };
  const close = (dest: Destination) => {
    prefs.set({ role, path });
    intro.closeIntro();
    goTo(dest);
  };
  const finish = (dest: Destination) => {
    haptics.trigger('success');
    close(dest);
  };
  const skip = () => close('home');

  // The back action: one step back, or out of the introduction from its first step.
  const backRef = useRef<() => void>(() => undefined);
  backRef.current = () => (index > 0 ? move(index - 1) : skip());
  const skipRef = useRef(skip);
  skipRef.current = skip;
  useEffect(() => {
    const off = overlays.register(
      () => {
        backRef.current();
        return true;
      },
      () => skipRef.current(),
    );
    return () => {
      off();
      if (pending.current) clearTimeout(pending.current);
    };
  }, []);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('h2')?.focus();
  }, [step]);

  const later = (fn: () => void) => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(fn, CHOICE_DELAY_MS);
  };

  return (
    <div
      ref={ref}
      className="ob-dialog"
      role="dialog"
      aria-modal="true"
      aria-label={t('ob.dialog')}
      tabIndex={-1}
      data-testid="intro"
      data-step={step}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          backRef.current();
        } else if (e.key === 'Tab' && ref.current) trapTab(ref.current, e);
      }}
    >
      <div className="ob-top">
        {index > 0 ? (
          <button type="button" className="linkbtn" onClick={() => move(index - 1)} data-testid="ob-back">
            <ChevronLeft size={20} aria-hidden /> {t('ob.back')}
          </button>
        ) : (
          <LanguageButton />
        )}
        <div
          className="ob-progress"
          role="progressbar"
          aria-label={t('ob.steps', { n: index + 1, total: steps.length })}
          aria-valuemin={1}
          aria-valuemax={steps.length}
          aria-valuenow={index + 1}
        >
          {steps.slice(1).map((s, k) => (
            <span key={s} className={k < index ? 'on' : ''} />
          ))}
        </div>
        <button type="button" className="linkbtn" onClick={skip} data-testid="ob-skip">
          {t('ob.skip')}
        </button>
      </div>
      {step === 'welcome' && (
        <div className="ob-step ob-welcome" data-testid="ob-step-welcome">
          <div className="ob-laps" aria-hidden>
            <TrailArt variant="shows" size={220} />
          </div>
          <img src="/brand-mark.svg" alt="" width={72} height={72} />
          <h2 className="t-display" tabIndex={-1}>
            {t('ob.welcome.title')}
          </h2>
          <p className="muted">{t('ob.welcome.body')}</p>
          <ul className="ob-chips">
            <li className="pill">{t('ob.chip.flow')}</li>
            <li className="pill">{t('ob.chip.sync')}</li>
            <li className="pill">{t('ob.chip.offline')}</li>
          </ul>
          <Button variant="primary" size="lg" block data-testid="ob-start" onClick={() => move(1)}>
            {t('ob.welcome.cta')}
          </Button>
          <Button
            variant="ghost"
            block
            data-testid="ob-have-show"
            onClick={() => {
              intro.requestImport('scan');
              finish('shows');
            }}
          >
            {t('ob.welcome.haveShow')}
          </Button>
        </div>
      )}
      {step === 'role' && (
        <div className="ob-step" data-testid="ob-step-role">
          <h2 className="t-h1" tabIndex={-1}>
            {t('ob.role.title')}
          </h2>
          <Choices
            ids={ROLES}
            prefix="ob.role."
            chosen={role}
            onPick={(id) => {
              haptics.trigger('selection');
              setRole(id);
              later(() => move(index + 1));
            }}
          />
        </div>
      )}
      {step === 'path' && (
        <div className="ob-step" data-testid="ob-step-path">
          <h2 className="t-h1" tabIndex={-1}>
            {t('ob.path.title')}
          </h2>
          <Choices
            ids={PATHS}
            prefix="ob.path."
            chosen={path}
            onPick={(id) => {
              haptics.trigger('selection');
              setPath(id);
              // The steps after this one depend on the answer: move once it is in.
              later(() => setIndex((i) => i + 1));
            }}
          />
        </div>
      )}
      {step === 'permissions' && (
        <div className="ob-step" data-testid="ob-step-permissions">
          <h2 className="t-h1" tabIndex={-1}>
            {t('ob.perm.title')}
          </h2>
          <ul className="ob-reasons">
            <li>{t('ob.perm.localNetwork')}</li>
            <li>{t('ob.perm.bluetooth')}</li>
            <li>{t('ob.perm.notifications')}</li>
            <li>{t('ob.perm.battery')}</li>
          </ul>
          <Button
            variant="primary"
            size="lg"
            block
            onClick={async () => {
              await requestAllPermissions();
              writeText(PERM_ASKED_KEY, '1');
              move(index + 1);
            }}
          >
            {t('ob.perm.allow')}
          </Button>
          <Button variant="ghost" block onClick={() => move(index + 1)}>
            {t('ob.perm.later')}
          </Button>
        </div>
      )}
      {step === 'payoff' && <Payoff path={path} onFinish={finish} />}
    </div>
  );
}
