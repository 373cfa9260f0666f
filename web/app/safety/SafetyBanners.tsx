// The three safety banners: re-attach offer, foreign controller with take-over, health strip.
import { useState } from 'react';
import { useLang } from '../i18n/current';
import { translate } from '../i18n/i18n';
import { useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { Sheet } from '../ui/Sheet';
import { foreignController, healthView, reattachText } from './bannerText';
import { safety, useSafety } from './safetyStore';

export function SafetyBanners() {
  const lang = useLang((s) => s.lang);
  const t = (k: string, v?: Record<string, string | number>) => translate(lang, k, v);
  const { offer, ownership, health, busy } = useSafety();
  const sessionOpen = useSession((s) => s.session !== null);
  const paused = useSession((s) => s.transport.state === 'pause');
  const [expanded, setExpanded] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const foreign = foreignController(ownership);
  const hv = healthView(health, { sessionOpen, paused, expanded, lang });
  const tone = { ok: 'ok', warn: 'warn', alarm: 'alarm' }[hv.level];
  return (
    <>
      {offer && (
        <div className="banner info" data-testid="banner-reattach">
          <strong>{t('safety.reattach.title')}</strong>
          <p>{reattachText(offer, lang)}</p>
          <div className="banner-actions">
            <Button variant="primary" size="sm" busy={busy} onClick={() => void safety.reattach()}>
              {t('safety.reattach.ok')}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void safety.dismissReattach()}>
              {t('safety.reattach.dismiss')}
            </Button>
          </div>
        </div>
      )}
      {foreign && (
        <div className="banner warning" data-testid="banner-foreign">
          <strong>{t('safety.foreign.title')}</strong>
          <p>{t('safety.foreign.body', { id: foreign.controllerId, n: foreign.devices })}</p>
          {!ownership?.passive && (
            <div className="banner-actions">
              <Button variant="danger" size="sm" busy={busy} onClick={() => setConfirm(true)}>
                {t('safety.foreign.takeOver')}
              </Button>
            </div>
          )}
          <Sheet
            open={confirm}
            onClose={() => setConfirm(false)}
            title={t('safety.foreign.title')}
            footer={
              <>
                <Button
                  variant="danger"
                  block
                  busy={busy}
                  onClick={async () => {
                    if (await safety.takeOver()) setConfirm(false);
                  }}
                >
                  {t('safety.foreign.confirmOk')}
                </Button>
                <Button variant="ghost" block onClick={() => setConfirm(false)}>
                  {t('common.cancel')}
                </Button>
              </>
            }
          >
            <p>{t('safety.foreign.confirm')}</p>
          </Sheet>
        </div>
      )}
      {hv.visible && (
        <div
          className={`banner health ${tone}`}
          role={hv.level === 'alarm' ? 'alert' : undefined}
          data-testid="banner-health"
        >
          <div>{hv.parts.join(' ')}</div>
          {hv.alarms.length > 0 && (
            <ul className="alarms">
              {hv.alarms.map((a, i) => (
                <li key={i}>{a}</li>
              ))}
            </ul>
          )}
          {hv.toggle && (
            <button type="button" className="linkbtn" onClick={() => setExpanded(!expanded)}>
              {hv.toggle}
            </button>
          )}
        </div>
      )}
    </>
  );
}
