// Props on the old firmware line: polled every 3 s while shown and the bridge setting is on,
// upgraded prop by prop through the bridge; each upgrade is done when the prop comes back on
// FW 3 and times out after 150 s.
import { useEffect, useRef, useState } from 'react';
import type { LegacyDeviceView } from '../../binding/api.gen';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/small';
import { evalLegacy, LEGACY_BATCH, legacyWaiting, mergeLegacy, normMac, type LegacyState } from './model';
import { Chip } from './parts';

export const LEGACY_POLL_MS = 3000;
export const HOTSPOT_SSID = 'SPINNET_HOTSPOT';
export const HOTSPOT_PASSWORD = 'glint947';

export function LegacySection({ shown }: { shown: boolean }) {
  const t = useT();
  const bridgeOn = useSession((s) => s.settings.legacyBridge);
  const devices = useSession((s) => s.devices);
  const [rows, setRows] = useState<LegacyDeviceView[]>([]);
  const [states, setStates] = useState<Record<string, LegacyState>>({});
  const statesRef = useRef(states);
  statesRef.current = states;

  const reevaluate = () => setStates((s) => evalLegacy(s, useSession.getState().devices, Date.now()));

  useEffect(() => {
    if (!bridgeOn || !shown) return;
    let live = true;
    const poll = async () => {
      const b = useSession.getState().backend;
      if (!b) return;
      try {
        const fresh = await b.legacyDevices();
        if (live && Array.isArray(fresh)) setRows((known) => mergeLegacy(known, fresh));
      } catch {
        /* a failed read is ignored */
      }
      if (live) reevaluate();
    };
    void poll();
    const h = setInterval(poll, LEGACY_POLL_MS);
    return () => {
      live = false;
      clearInterval(h);
    };
  }, [bridgeOn, shown]);

  useEffect(reevaluate, [devices]);

  if (!bridgeOn || rows.length === 0) return null;

  const upgrade = async (batch: LegacyDeviceView[]) => {
    for (const r of batch) {
      const mac = normMac(r.mac);
      setStates((s) => ({ ...s, [mac]: { s: 'upgrading', at: Date.now() } }));
      const done = await session.run((b) => b.legacyUpgrade(r.ip).then(() => true));
      if (!done) setStates((s) => ({ ...s, [mac]: { s: 'failed' } }));
    }
  };
  const total = rows.length;
  const done = rows.filter((r) => states[normMac(r.mac)]?.s === 'done').length;
  const waiting = rows.filter((r) => legacyWaiting(states[normMac(r.mac)]));
  const n = Math.min(LEGACY_BATCH, waiting.length);
  return (
    <Card className="props-legacy">
      <div data-testid="legacy-section">
        <h2 className="t-title">{t('legacy.title')}</h2>
        <p className="muted" data-testid="legacy-count">
          {t('legacy.count', { done, total })}
        </p>
        <div className="infobox">
          <p>
            {t('legacy.info')} ({HOTSPOT_SSID} / <span className="mono">{HOTSPOT_PASSWORD}</span>){' '}
            {t('legacy.infoRouter')}
          </p>
          <p>{t('legacy.batch', { n: LEGACY_BATCH })}</p>
        </div>
        {waiting.length > 1 && (
          <Button variant="primary" onClick={() => upgrade(waiting.slice(0, LEGACY_BATCH))} data-testid="legacy-batch">
            {t('legacy.upgradeN', { n })}
          </Button>
        )}
        <ul className="props-legacy-list">
          {rows.map((r) => {
            const st = states[normMac(r.mac)];
            return (
              <li key={r.mac} data-testid="legacy-row" data-mac={r.mac}>
                <span className="mono">
                  {r.mac} · {r.ip}
                </span>
                {st?.s === 'timeout' && <p className="warn-text">{t('legacy.timeout')}</p>}
                {st?.s === 'upgrading' ? (
                  <Chip tone="info" testId="legacy-state">
                    {t('legacy.upgrading')}
                  </Chip>
                ) : st?.s === 'done' ? (
                  <Chip tone="success" testId="legacy-state">
                    FW {st.fw}
                  </Chip>
                ) : (
                  <>
                    {(st?.s === 'failed' || st?.s === 'timeout') && (
                      <span className="danger-text" aria-label={t('legacy.failed')} data-testid="legacy-state">
                        ✕
                      </span>
                    )}
                    <Button size="sm" onClick={() => upgrade([r])} data-testid="legacy-one">
                      {t('legacy.upgradeOne')}
                    </Button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </Card>
  );
}
