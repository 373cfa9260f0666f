// The pairing screen: the Wi-Fi a new prop should join, a Bluetooth scan, a blink per found prop
// and the provisioning per prop with its result. The network name is remembered, the password
// never.
import { useEffect, useState } from 'react';
import type { BleScanRow, ProvisionResult } from '../../binding/api.gen';
import { pushToast } from '../../errors/toasts';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/small';
import { Chip } from '../props/parts';
import { loadPairSsid, ssidFromDiagnostics, storePairSsid } from './model';
import '../props/props.css';

export const SCAN_MS = 6000;
export const SETUP_PASSWORD = 'glowtrail';

const STATE_CHIP: Record<number, { key: string; tone: 'warning' | 'neutral' | 'info' | 'success' }> = {
  1: { key: 'pair.s.button', tone: 'warning' },
  2: { key: 'pair.s.ready', tone: 'neutral' },
  3: { key: 'pair.s.connecting', tone: 'info' },
  4: { key: 'pair.s.wifi', tone: 'success' },
};

export default function PairScreen(_props: ScreenProps) {
  const t = useT();
  const [ssid, setSsid] = useState(() => loadPairSsid());
  const [password, setPassword] = useState('');
  const [showPw, setShowPw] = useState(false);
  const [name, setName] = useState('');
  const [scanning, setScanning] = useState(false);
  const [found, setFound] = useState<BleScanRow[] | null>(null);
  const [sending, setSending] = useState<string | null>(null);
  const [results, setResults] = useState<Record<string, ProvisionResult>>({});

  useEffect(() => {
    if (ssid) return;
    let live = true;
    const b = useSession.getState().backend;
    b?.diagnostics()
      .then((d) => {
        const s = ssidFromDiagnostics(d);
        if (live && s) setSsid((cur) => cur || s);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const scan = async () => {
    setScanning(true);
    const rows = await session.run((b) => b.bleScan(SCAN_MS));
    setScanning(false);
    setFound(Array.isArray(rows) ? rows : []);
  };

  const provision = async (row: BleScanRow) => {
    const net = ssid.trim();
    if (!net) {
      pushToast('warning', t('pair.needSsid'));
      return;
    }
    storePairSsid(net);
    setSending(row.id);
    const r = await session.run((b) => b.bleProvision({ id: row.id, ssid: net, password, name: name.trim() }));
    setSending(null);
    if (!r) return;
    setResults((m) => ({ ...m, [row.id]: r }));
    if (r.ok) {
      pushToast('success', t('pair.connected', { url: r.url ?? '' }));
      setName('');
    } else pushToast('error', t('pair.failed', { err: r.error ?? '' }));
  };

  return (
    <section className="pair-screen" data-testid="pair-screen">
      <h1 className="screen-title" tabIndex={-1}>
        {t('pair.title')}
      </h1>
      <p>{t('pair.intro')}</p>
      <p className="muted">{t('pair.note')}</p>
      <details>
        <summary>{t('pair.older')}</summary>
        <p>{t('pair.olderBody', { pw: SETUP_PASSWORD })}</p>
      </details>
      <Card>
        <div className="radio-form">
          <label className="props-field">
            <span>{t('pair.ssid')}</span>
            <input
              className="props-input"
              value={ssid}
              autoComplete="off"
              data-testid="pair-ssid"
              onChange={(e) => setSsid(e.target.value)}
            />
          </label>
          <label className="props-field">
            <span>{t('pair.password')}</span>
            <span className="props-switch-row">
              <input
                className="props-input"
                type={showPw ? 'text' : 'password'}
                value={password}
                autoComplete="off"
                data-testid="pair-password"
                style={{ flex: 1 }}
                onChange={(e) => setPassword(e.target.value)}
              />
              <Button size="sm" variant="ghost" aria-pressed={showPw} onClick={() => setShowPw((v) => !v)}>
                {t(showPw ? 'pair.hide' : 'pair.show')}
              </Button>
            </span>
          </label>
          <label className="props-field">
            <span>{t('pair.name')}</span>
            <input
              className="props-input"
              value={name}
              data-testid="pair-name"
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <Button variant="primary" busy={scanning} disabled={scanning} onClick={scan} data-testid="pair-scan">
            {t(scanning ? 'pair.searching' : 'pair.search')}
          </Button>
        </div>
      </Card>
      {found && found.length === 0 && <p data-testid="pair-none">{t('pair.none')}</p>}
      {found && found.length > 0 && (
        <Card>
          <h2 className="t-title">{t('pair.found', { n: found.length })}</h2>
          <ul className="props-legacy-list">
            {found.map((row) => {
              const chip = row.state ? STATE_CHIP[row.state] : undefined;
              const res = results[row.id];
              return (
                <li key={row.id} data-testid="pair-row">
                  <span>
                    <strong>{row.name}</strong>{' '}
                    {row.rssi !== null && row.rssi !== undefined && <span className="muted">{row.rssi} dBm</span>}{' '}
                    {chip && <Chip tone={chip.tone}>{t(chip.key)}</Chip>}
                  </span>
                  <span className="box-buttons">
                    <Button size="sm" onClick={() => void session.run((b) => b.bleIdentify(row.id))}>
                      {t('props.blink')}
                    </Button>
                    <Button
                      size="sm"
                      variant="primary"
                      busy={sending === row.id}
                      disabled={sending === row.id}
                      onClick={() => provision(row)}
                      data-testid="pair-join"
                    >
                      {t(sending === row.id ? 'pair.sending' : 'pair.join')}
                    </Button>
                  </span>
                  {res?.ok && (
                    <span className="mono" style={{ color: 'var(--success)', width: '100%' }} data-testid="pair-url">
                      {res.url}
                    </span>
                  )}
                  {res && !res.ok && (
                    <span className="danger-text" style={{ width: '100%' }} data-testid="pair-error">
                      {res.error}
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        </Card>
      )}
    </section>
  );
}
