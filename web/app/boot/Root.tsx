// The root of the tree: the boot screen until the session is ready (with a Retry when the start-up
// reads failed), the page outside the program, or the shell with its hosts.
import { useEffect } from 'react';
import { ToastHost } from '../ui/ToastHost';
import { Shell } from '../nav/Shell';
import { useT } from '../i18n/useT';
import { boot, useBoot } from './boot';
import { ExitGuard } from './ExitGuard';
import { IntroDialog } from '../onboarding/IntroDialog';
import { PermissionSheet } from '../onboarding/PermissionSheet';
import { FeedbackHost } from '../screens/more/FeedbackHost';
import { PostShowHost } from '../showlog/PostShowSheet';
import { ReviewHost } from '../screens/more/ReviewHost';
import { WhatsNewHost } from '../screens/more/WhatsNew';
import { AccountBooter } from '../community/AccountSection';

function BootScreen({ failed }: { failed: boolean }) {
  const t = useT();
  useEffect(() => {
    // Fetch the home screen's module while the splash shows.
    void import('../screens/Placeholder');
  }, []);
  return (
    <div className="boot-screen" aria-busy={!failed} data-testid="boot-screen">
      <svg className="boot-trail" viewBox="0 0 1024 1024" aria-hidden>
        <circle
          cx="512"
          cy="512"
          r="420"
          fill="none"
          stroke="url(#bootg)"
          strokeWidth="10"
          pathLength={1}
          strokeDasharray="1"
          strokeDashoffset="1"
        />
        <defs>
          <linearGradient id="bootg">
            <stop offset="0" stopColor="#ff8f2e" />
            <stop offset="1" stopColor="#ff4fd8" />
          </linearGradient>
        </defs>
      </svg>
      <img src="/brand-mark.svg" alt="" width={288} height={288} />
      {failed && (
        <button
          type="button"
          className="btn primary lg boot-retry"
          data-testid="boot-retry"
          onClick={() => {
            useBoot.setState({ phase: 'booting' });
            void boot();
          }}
        >
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}

function OutsideScreen() {
  const t = useT();
  return (
    <main className="outside" data-testid="outside">
      <img src="/brand-mark.svg" alt="" width={160} height={160} />
      <h1>{t('shell.outside.title')}</h1>
      <p className="muted">{t('shell.outside.body')}</p>
    </main>
  );
}

export function Root() {
  const phase = useBoot((s) => s.phase);
  if (phase === 'outside') return <OutsideScreen />;
  return (
    <>
      {phase === 'booting' || phase === 'failed' ? <BootScreen failed={phase === 'failed'} /> : <Shell />}
      <ToastHost />
      {phase === 'ready' && (
        <>
          <AccountBooter />
          <IntroDialog />
          <PermissionSheet />
          <WhatsNewHost />
          <ReviewHost />
          <FeedbackHost />
          <PostShowHost />
          <ExitGuard />
        </>
      )}
    </>
  );
}
