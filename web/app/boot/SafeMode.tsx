// The error boundary of the whole tree. A render error replaces the interface with large safety
// controls that talk to the back end directly, so a show can still be stopped.
import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { errorMessage } from '../errors/classify';
import { currentLang } from '../i18n/current';
import { translate } from '../i18n/i18n';
import { createSafetyApi } from '../safety/safetyStore';
import { useSession } from '../session/sessionStore';

const BLACKOUT_KEY = 'lf.stagehand.safeModeBlackout';

function SafeModeScreen({ error, onReload }: { error: unknown; onReload: () => void }) {
  const lang = currentLang();
  const t = (k: string) => translate(lang, k);
  const api = useSession.getState().backend;
  const [busy, setBusy] = useState(false);
  const [blackout, setBlackout] = useState(() => localStorage.getItem(BLACKOUT_KEY) === '1');
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      console.warn('safe mode action failed', e);
    } finally {
      setBusy(false);
    }
  };
  const off = busy || !api;
  return (
    <div className="safe-mode" role="alert" data-testid="safe-mode">
      <h1>{t('safety.safeMode.title')}</h1>
      <p>{t('safety.safeMode.body')}</p>
      <div className="safe-actions">
        <button
          type="button"
          className="btn danger xl block"
          disabled={off}
          onClick={() => void run(() => api!.stop())}
        >
          {t('safety.safeMode.stop')}
        </button>
        <button
          type="button"
          className="btn secondary lg block"
          disabled={off}
          onClick={() =>
            void run(async () => {
              await api!.setBlackout(!blackout);
              localStorage.setItem(BLACKOUT_KEY, blackout ? '0' : '1');
              setBlackout(!blackout);
            })
          }
        >
          {t(blackout ? 'safety.safeMode.blackoutOff' : 'safety.safeMode.blackout')}
        </button>
        <button
          type="button"
          className="btn secondary lg block"
          disabled={off}
          onClick={() => void run(() => createSafetyApi(api!).dmxSafeNow())}
        >
          {t('safety.safeMode.dmxSafe')}
        </button>
        <button type="button" className="btn outline lg block" disabled={busy} onClick={onReload}>
          {t('safety.safeMode.reload')}
        </button>
      </div>
      <pre className="safe-error">{errorMessage(error)}</pre>
    </div>
  );
}

export class SafeModeBoundary extends Component<{ children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('render error', error, info.componentStack);
  }

  render() {
    if (this.state.failed)
      return <SafeModeScreen error={this.state.error} onReload={() => this.setState({ error: null, failed: false })} />;
    return this.props.children;
  }
}
