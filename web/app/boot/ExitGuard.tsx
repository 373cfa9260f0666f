import { useEffect } from 'react';
import { showError } from '../errors/classify';
import { useT } from '../i18n/useT';
import { useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { Sheet } from '../ui/Sheet';
import { BACK_RUNNING_EVENT, exitGuard, useExitGuard, type ExitAction } from './exitGuard';

export function ExitGuard() {
  const t = useT();
  const { reason, running } = useExitGuard();
  const api = useSession((s) => s.backend);
  const transport = useSession((s) => s.transport.state);

  useEffect(() => {
    if (!api) return;
    const unsub = api.subscribe({ closeRequested: () => exitGuard.open('close') });
    const onBack = () => exitGuard.open('back');
    window.addEventListener(BACK_RUNNING_EVENT, onBack);
    return () => {
      void unsub();
      window.removeEventListener(BACK_RUNNING_EVENT, onBack);
    };
  }, [api]);

  useEffect(() => exitGuard.onTransport(transport), [transport]);

  const act = async (action: ExitAction) => {
    if (!api) return;
    useExitGuard.setState({ running: action });
    try {
      if (action === 'background') await api.moveToBackground();
      else await api.appExit(action);
      exitGuard.close();
    } catch (e) {
      showError(e);
      useExitGuard.setState({ running: null });
    }
  };

  return (
    <Sheet
      open={reason !== null}
      onClose={() => (running ? undefined : exitGuard.close())}
      title={t('exit.title')}
      testId="exit-guard"
      footer={
        <>
          {reason === 'close' ? (
            <>
              <Button
                variant="primary"
                block
                busy={running === 'keep'}
                disabled={!!running}
                onClick={() => void act('keep')}
              >
                {t('exit.keep')}
              </Button>
              <p className="t-caption muted" style={{ margin: 0 }}>
                {t('exit.keepHint')}
              </p>
            </>
          ) : (
            <Button
              variant="primary"
              block
              busy={running === 'background'}
              disabled={!!running}
              onClick={() => void act('background')}
            >
              {t('exit.background')}
            </Button>
          )}
          <Button
            variant="danger"
            block
            busy={running === 'stop'}
            disabled={!!running}
            onClick={() => void act('stop')}
          >
            {t('exit.stop')}
          </Button>
          <Button variant="ghost" block disabled={!!running} onClick={() => exitGuard.close()}>
            {t('common.cancel')}
          </Button>
        </>
      }
    >
      <p className="warn-text">{t(reason === 'back' ? 'exit.bodyBack' : 'exit.body')}</p>
    </Sheet>
  );
}
