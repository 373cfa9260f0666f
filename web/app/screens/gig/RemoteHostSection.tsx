// The remote-control section of the Settings screen: this instance as a primary — allowing
// remotes, its name, the addresses remotes reach it on, a one-time pairing code, the paired
// remotes with their rights, and the rights new remotes get.
import { useEffect, useState } from 'react';
import type { RemotePermissions } from '../../binding/api.gen';
import { gig, useGig } from '../../gig/gigStore';
import { agoText, pairingMinutes, PERMISSION_KEYS, spacedCode } from '../../gig/remoteModel';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';
import { Switch } from '../../ui/small';
import { Chip } from '../props/parts';
import { useTicker, wallNow } from './ticker';
import './gig.css';

export const PAIRING_RENDER_MS = 1000;

function PermissionChips({
  value,
  onChange,
  testId,
}: {
  value: RemotePermissions;
  onChange: (p: RemotePermissions) => void;
  testId?: string;
}) {
  const t = useT();
  return (
    <div className="gig-row gig-wrap" data-testid={testId}>
      {PERMISSION_KEYS.map((k) => (
        <button
          key={k}
          type="button"
          className={`pill ${value[k] ? 'success' : 'neutral'} gig-chip-btn`}
          aria-pressed={value[k]}
          onClick={() => onChange({ ...value, [k]: !value[k] })}
        >
          {t(`remote.perm.${k}`)}
        </button>
      ))}
    </div>
  );
}

export function RemoteHostSection() {
  const t = useT();
  const view = useGig((s) => s.remoteHost);
  const [name, setName] = useState(view?.settings.name ?? '');
  const stored = view?.settings.name;
  useEffect(() => {
    if (stored !== undefined) setName(stored);
  }, [stored]);
  useEffect(() => {
    void gig.refreshRemoteHost();
  }, []);
  const pairing = view?.status.pairing ?? null;
  // While a code is open its minutes count down; the view is drawn again every second.
  const wall = useTicker(PAIRING_RENDER_MS, pairing !== null, wallNow);
  const [codeAt, setCodeAt] = useState(() => wallNow());
  useEffect(() => setCodeAt(wallNow()), [pairing]);
  if (!view) return null;
  const { settings, status } = view;
  const save = (patch: Partial<typeof settings>) => void gig.saveRemoteHost({ ...settings, ...patch });
  const seenText = (at: number) => (Number.isFinite(at) && at > 0 ? t('rh.lastSeen', { t: agoText(wall - at) }) : null);
  const addresses = status.addresses.length > 0 ? status.addresses.join(' · ') : `:${status.port ?? settings.port}`;
  return (
    <section className="set-section card" data-testid="remote-host-section">
      <h2 className="t-h3">{t('rh.title')}</h2>
      <div className="set-row">
        <div className="set-label">
          <div>{t('rh.allow')}</div>
          <div className="t-caption muted">{t('rh.allowHint')}</div>
        </div>
        <Switch checked={settings.enabled} label={t('rh.allow')} onChange={(on) => save({ enabled: on })} />
      </div>
      <label className="gig-field gig-host-name">
        <span>{t('rh.name')}</span>
        <span className="gig-row">
          <input
            className="gig-input gig-grow"
            value={name}
            onChange={(e) => setName(e.target.value)}
            data-testid="rh-name"
          />
          <Button size="sm" disabled={name === settings.name} onClick={() => save({ name })}>
            {t('rh.save')}
          </Button>
        </span>
      </label>
      {status.running && (
        <>
          <div className="set-row">
            <div className="set-label">
              <div>{t('rh.address')}</div>
              <div className="mono" data-testid="rh-address">
                {addresses}
              </div>
              <div className="t-caption muted">{status.keyed ? t('rh.keyed') : t('rh.unkeyed')}</div>
              {status.error && <div className="gig-danger">{status.error}</div>}
            </div>
          </div>
          {pairing ? (
            <div className="gig-pairing" data-testid="rh-pairing">
              <div>{t('rh.code')}</div>
              <div className="gig-code-big mono" data-testid="rh-code">
                {spacedCode(pairing.code)}
              </div>
              <p className="t-caption muted">
                {t('rh.codeHint', { m: pairingMinutes(pairing.expiresInMs - Math.max(0, wall - codeAt)) })}
              </p>
              <Button size="sm" onClick={() => void gig.closePairing()}>
                {t('rh.cancelPairing')}
              </Button>
            </div>
          ) : (
            <Button onClick={() => void gig.openPairing()} data-testid="rh-pair">
              {t('rh.pair')}
            </Button>
          )}
        </>
      )}
      {settings.enabled && (
        <>
          <h3 className="t-caption muted">{t('rh.paired')}</h3>
          {status.clients.length === 0 && <p className="muted">{t('rh.none')}</p>}
          <ul className="gig-clients">
            {status.clients.map((c) => (
              <li key={c.id} className="gig-client" data-testid="rh-client">
                <div className="gig-row">
                  <span className="gig-grow">{c.name}</span>
                  <span className="t-caption muted">
                    {c.connected && c.addr ? c.addr : seenText(c.lastSeenAt || c.pairedAt)}
                  </span>
                  {c.connected && <Chip tone="success">{t('rh.connected')}</Chip>}
                  <Button size="sm" variant="ghost" onClick={() => void gig.forgetClient(c.id)}>
                    {t('rh.remove')}
                  </Button>
                </div>
                <PermissionChips value={c.permissions} onChange={(p) => void gig.setClientPermissions(c.id, p)} />
              </li>
            ))}
          </ul>
          <h3 className="t-caption muted">{t('rh.defaults')}</h3>
          <PermissionChips
            value={settings.defaultPermissions}
            onChange={(p) => save({ defaultPermissions: p })}
            testId="rh-defaults"
          />
        </>
      )}
    </section>
  );
}
