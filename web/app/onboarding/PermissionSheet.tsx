// The phone's permission sheet: opens once the introduction is closed when some permission the
// show needs is missing and was not asked before. The desktop never shows it.
import { useState } from 'react';
import { pushToast } from '../errors/toasts';
import { useT } from '../i18n/useT';
import { useNav } from '../nav/navStore';
import { orderPermissions, permState, permTone } from '../screens/settings/settingsModel';
import { phoneBuild } from '../screens/more/mobile';
import { session, useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { Sheet } from '../ui/Sheet';
import { Pill } from '../ui/small';
import { useIntro } from './intro';
import { PERM_ASKED_KEY, requestAllPermissions } from './permissions';
import { usePrefs } from './prefs';
import { screenshot } from './screenshot';
import { readText, writeText } from './storage';
import { permissionSheetDue } from './steps';

export function PermissionSheet() {
  const t = useT();
  const states = useSession((s) => s.permissions?.states ?? null);
  const introOpen = useIntro((s) => s.introOpen);
  const path = usePrefs((s) => s.path);
  const propsTab = useNav((s) => s.slot === 'props');
  const [asked, setAsked] = useState(() => readText(PERM_ASKED_KEY) === '1');
  const due =
    !screenshot.isOn() && permissionSheetDue({ phone: phoneBuild(), states, introOpen, path, propsTab, asked });
  if (!due || !states) return null;
  const remember = () => {
    writeText(PERM_ASKED_KEY, '1');
    setAsked(true);
  };
  const shown = orderPermissions(states).filter((n) => states[n] !== 'not-required');
  const anyDenied = shown.some((n) => states[n] === 'denied');
  return (
    <Sheet
      open
      onClose={remember}
      title={t('perm.title')}
      testId="perm-sheet"
      footer={
        <>
          <Button onClick={remember}>{t(anyDenied ? 'perm.done' : 'perm.later')}</Button>
          <Button
            variant="primary"
            onClick={async () => {
              const after = await requestAllPermissions();
              if (after?.localNetwork === 'denied') pushToast('error', t('perm.denied'));
              if (after && !Object.values(after).includes('denied')) remember();
            }}
          >
            {t('set.allow')}
          </Button>
        </>
      }
    >
      <p className="muted">{t('perm.body')}</p>
      {shown.map((n) => {
        const st = permState(states[n]);
        return (
          <div key={n} className="set-row">
            <span>{t(`perm.${n}`)}</span>
            <Pill tone={permTone(st)}>{t(`perm.state.${st}`)}</Pill>
            {st === 'denied' && (
              <Button size="sm" onClick={() => void session.run((b) => b.openAppSettings())}>
                {t('perm.openSettings')}
              </Button>
            )}
          </div>
        );
      })}
    </Sheet>
  );
}
