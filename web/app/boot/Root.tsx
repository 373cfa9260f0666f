// The root of the tree: the boot screen until the session is ready, the page outside the
// program, or the shell with its hosts.
import { useEffect } from 'react';
import { ToastHost } from '../ui/ToastHost';
import { Shell } from '../nav/Shell';
import { useT } from '../i18n/useT';
import { useBoot } from './boot';
import { ExitGuard } from './ExitGuard';

function BootScreen() {
  useEffect(() => {
    // Fetch the home screen's module while the splash shows.
    void import('../screens/Placeholder');
  }, []);
  return (
    <div className="boot-screen" aria-busy="true" data-testid="boot-screen">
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
      {phase === 'booting' ? <BootScreen /> : <Shell />}
      <ToastHost />
      {phase === 'ready' && <ExitGuard />}
    </>
  );
}
