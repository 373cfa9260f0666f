// The network-key section: this instance's key for the show network (generate, enter, reveal,
// remove, choose the network), the online props' protection with it, and per-prop keys for props
// protected with another one. A revealed key lives only in this component's state.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { KeyRound, RefreshCw } from 'lucide-react';
import type { DeviceKeyRow, DeviceKeyStatus, DeviceRow } from '../../binding/api.gen';
import { pushToast } from '../../errors/toasts';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Card } from '../../ui/small';
import { Chip, Prompt } from '../props/parts';
import { cleanKey, KEY_CHIP, preCheckForget } from './model';

type Asking = null | 'network' | 'enter' | 'replaceGenerate' | 'replaceEnter' | 'remove' | 'unprotect';

function overrideText(t: (k: string, v?: Record<string, string | number>) => string, o: DeviceKeyRow | undefined) {
  if (!o) return null;
  return o.kind === 'key' ? t('nk.ownKey', { fp: o.fingerprint ?? '' }) : t('nk.noKey');
}

/** A question sheet with Cancel and a danger button; the body says more when given. */
function Ask({
  open,
  title,
  confirmText,
  onConfirm,
  onCancel,
  testId,
  children,
}: {
  open: boolean;
  title: string;
  confirmText: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId: string;
  children?: ReactNode;
}) {
  const t = useT();
  return (
    <Sheet
      open={open}
      onClose={onCancel}
      title={title}
      testId={testId}
      noClose
      footer={
        <div className="confirm-buttons">
          <Button variant="ghost" onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="danger" data-testid="confirm-yes" onClick={onConfirm}>
            {confirmText}
          </Button>
        </div>
      }
    >
      {children}
    </Sheet>
  );
}

function PropKeySheet({
  d,
  override,
  onClose,
  onSaved,
}: {
  d: DeviceRow;
  override: DeviceKeyRow | undefined;
  onClose: () => void;
  onSaved: (rows: DeviceKeyRow[]) => void;
}) {
  const t = useT();
  const [entering, setEntering] = useState(false);
  const save = async (fn: () => Promise<DeviceKeyRow[]>) => {
    const rows = await session.run(fn);
    if (!rows) return;
    onSaved(rows);
    pushToast('success', t('nk.propKeySaved'));
  };
  const b = () => useSession.getState().backend!;
  return (
    <>
      <Sheet open onClose={onClose} title={t('nk.propKeyTitle', { name: d.name || d.mac })} testId="prop-key-sheet">
        <p className="muted">{t('nk.propKeyHint')}</p>
        <p data-testid="prop-key-choice">{overrideText(t, override) ?? t('nk.useNetworkKey')}</p>
        <div className="props-actions">
          <Button onClick={() => setEntering(true)}>{t('nk.enterPropKey')}</Button>
          <Button onClick={() => save(() => b().netDeviceKeySet(d.mac, null))} data-testid="prop-no-key">
            {t('nk.propHasNoKey')}
          </Button>
          <Button
            disabled={!override}
            onClick={() => save(() => b().netDeviceKeyClear(d.mac))}
            data-testid="prop-use-net"
          >
            {t('nk.useShowNetworkKey')}
          </Button>
        </div>
      </Sheet>
      <Prompt
        open={entering}
        title={t('nk.propKeyPrompt')}
        confirmText={t('common.save')}
        multiline
        onCancel={() => setEntering(false)}
        onSubmit={(text) => {
          setEntering(false);
          void save(() => b().netDeviceKeySet(d.mac, cleanKey(text)));
        }}
      />
    </>
  );
}

export function NetKeySection() {
  const t = useT();
  const key = useSession((s) => s.net?.key ?? null);
  const showNetwork = useSession((s) => s.settings.showNetwork);
  const devices = useSession((s) => s.devices);
  const props = useMemo(() => devices.filter((d) => (d.source as string) !== 'legacy'), [devices]);
  const online = useMemo(() => props.filter((d) => d.online), [props]);
  const [revealed, setRevealed] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Record<string, DeviceKeyStatus>>({});
  const [overrides, setOverrides] = useState<Record<string, DeviceKeyRow>>({});
  const [checking, setChecking] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [asking, setAsking] = useState<Asking>(null);
  const [forget, setForget] = useState(false);
  const [acting, setActing] = useState(false);
  const [keyFor, setKeyFor] = useState<string | null>(null);
  const keySet = !!key?.keySet;

  const refresh = useCallback(async () => {
    const b = useSession.getState().backend;
    if (!b) return;
    setChecking(true);
    const [st, ov] = await Promise.all([b.netKeyStatuses(null).catch(() => null), b.netDeviceKeys().catch(() => null)]);
    setChecking(false);
    if (Array.isArray(st)) setStatuses(Object.fromEntries(st.map((r) => [r.mac, r])));
    if (Array.isArray(ov)) setOverrides(Object.fromEntries(ov.map((r) => [r.mac, r])));
  }, []);

  // The key is hidden whenever its network or fingerprint changes, and refreshed with them.
  useEffect(() => {
    setRevealed(null);
    void refresh();
  }, [key?.fingerprint, key?.network, online.length, refresh]);

  // Props that went offline leave the selection.
  useEffect(() => {
    setSelected((s) => new Set([...s].filter((m) => online.some((d) => d.mac === m))));
  }, [online]);

  const afterKeyAction = async (text: string) => {
    setRevealed(null);
    await session.refreshNet();
    await refresh();
    pushToast('success', text);
  };
  const generate = async () => {
    const st = await session.run((b) => b.netKeyGenerate());
    if (st) await afterKeyAction(t('nk.generated'));
  };
  const enter = async (text: string) => {
    const st = await session.run((b) => b.netKeySet(cleanKey(text)));
    if (st) await afterKeyAction(t('nk.saved'));
  };
  const clear = async () => {
    const st = await session.run((b) => b.netKeyClear());
    if (st) await afterKeyAction(t('nk.remove'));
  };
  const reveal = async () => {
    if (revealed) {
      setRevealed(null);
      return;
    }
    const hex = await session.run((b) => b.netKeyReveal());
    if (typeof hex === 'string') setRevealed(hex);
  };

  const report = (rows: { ok: boolean; error: string | null }[], okKey: string, extra = '') => {
    const ok = rows.filter((r) => r.ok).length;
    const failed = rows.filter((r) => !r.ok);
    if (ok > 0) pushToast('success', t(okKey, { n: ok }) + extra);
    if (failed.length > 0) pushToast('error', `${t('nk.failed', { n: failed.length })}: ${failed[0]?.error ?? ''}`);
  };
  const protect = async () => {
    setActing(true);
    const rows = await session.run((b) => b.netProtectDevices([...selected]));
    setActing(false);
    if (rows) report(rows, 'nk.protected');
    await refresh();
  };
  const unprotect = async () => {
    setAsking(null);
    setActing(true);
    const r = await session.run((b) => b.netRemoveProtection([...selected], keySet && forget));
    setActing(false);
    if (r) {
      report(r.results, r.keyForgotten ? 'nk.unprotectedForgot' : 'nk.unprotected');
      if (r.keyForgotten) {
        setRevealed(null);
        await session.refreshNet();
      }
    }
    await refresh();
  };

  const allSelected = online.length > 0 && online.every((d) => selected.has(d.mac));
  const toggle = (mac: string) =>
    setSelected((s) => {
      const n = new Set(s);
      if (n.has(mac)) n.delete(mac);
      else n.add(mac);
      return n;
    });
  const keyProp = keyFor ? props.find((d) => d.mac === keyFor) : undefined;
  const network = key?.network || showNetwork;

  return (
    <div className="netkey-section" data-testid="netkey-section">
      <Card>
        <div className="radio-form">
          <h2 className="t-title">{t('nk.title')}</h2>
          <p className="muted">{t('nk.hint')}</p>
          <div className="props-switch-row">
            <span>{t('nk.network')}</span>
            <Button size="sm" variant="ghost" onClick={() => setAsking('network')} data-testid="nk-network">
              {showNetwork}
            </Button>
          </div>
          <p data-testid="nk-state">{keySet ? t('nk.keySet', { fp: key?.fingerprint ?? '' }) : t('nk.noKeySet')}</p>
          {keySet && (
            <p className="t-caption muted">
              {t(key?.backend === 'app_data_file' ? 'nk.storedFile' : 'nk.storedKeychain')}
            </p>
          )}
          {key?.warning && <p className="warn-text">{t('nk.noKeychain')}</p>}
          {revealed && (
            <code
              className="mono nk-revealed"
              data-testid="nk-revealed"
              style={{ userSelect: 'all', overflowWrap: 'anywhere' }}
            >
              {revealed}
            </code>
          )}
          <div className="props-actions">
            <Button
              variant={keySet ? 'secondary' : 'primary'}
              data-testid="nk-generate"
              onClick={() => (keySet ? setAsking('replaceGenerate') : void generate())}
            >
              {t('nk.generate')}
            </Button>
            <Button data-testid="nk-enter" onClick={() => setAsking(keySet ? 'replaceEnter' : 'enter')}>
              {t('nk.enter')}
            </Button>
            {keySet && (
              <>
                <Button onClick={reveal} data-testid="nk-reveal">
                  {t(revealed ? 'nk.hide' : 'nk.show')}
                </Button>
                <Button variant="danger" onClick={() => setAsking('remove')} data-testid="nk-remove">
                  {t('nk.remove')}
                </Button>
              </>
            )}
          </div>
        </div>
      </Card>
      <Card>
        <div className="radio-form">
          <div className="props-header">
            <h2 className="t-title">{t('props.title')}</h2>
            <Button
              size="sm"
              variant="ghost"
              busy={checking}
              iconLeft={<RefreshCw size={16} aria-hidden />}
              onClick={() => void refresh()}
              data-testid="nk-check"
            >
              {t('nk.check')}
            </Button>
          </div>
          {online.length === 0 ? (
            <p className="muted">{t('nk.noneOnline')}</p>
          ) : (
            <>
              <label className="props-switch-row">
                <input
                  type="checkbox"
                  checked={allSelected}
                  data-testid="nk-all"
                  onChange={() => setSelected(allSelected ? new Set() : new Set(online.map((d) => d.mac)))}
                />
                {t('nk.selectAll')}
              </label>
              <ul className="props-legacy-list">
                {online.map((d) => {
                  const st = statuses[d.mac];
                  const chip = st ? KEY_CHIP[st.status] : undefined;
                  const ov = overrideText(t, overrides[d.mac]);
                  return (
                    <li key={d.mac} data-testid="nk-row" data-mac={d.mac}>
                      <label className="props-switch-row">
                        <input type="checkbox" checked={selected.has(d.mac)} onChange={() => toggle(d.mac)} />
                        <span className="props-card-text">
                          <span>{d.name || d.mac}</span>
                          <span className="t-caption muted mono">{d.mac}</span>
                          {ov && <span className="t-caption">{ov}</span>}
                        </span>
                      </label>
                      <span className="props-chips">
                        {chip ? (
                          <Chip tone={chip.tone} testId="nk-chip">
                            {t(chip.key)}
                          </Chip>
                        ) : (
                          <Chip testId="nk-chip">…</Chip>
                        )}
                        <Button
                          size="sm"
                          variant="ghost"
                          aria-label={t('nk.propKeyTitle', { name: d.name || d.mac })}
                          onClick={() => setKeyFor(d.mac)}
                        >
                          <KeyRound size={16} aria-hidden />
                        </Button>
                      </span>
                    </li>
                  );
                })}
              </ul>
            </>
          )}
          <Button
            variant="primary"
            disabled={selected.size === 0 || !keySet || acting}
            onClick={protect}
            data-testid="nk-protect"
          >
            {t('nk.protect')}
          </Button>
          <Button
            disabled={selected.size === 0 || acting}
            onClick={() => {
              setForget(preCheckForget(keySet, props, selected));
              setAsking('unprotect');
            }}
            data-testid="nk-unprotect"
          >
            {t('nk.unprotect')}
          </Button>
        </div>
      </Card>

      <Prompt
        open={asking === 'network'}
        title={t('nk.networkPrompt')}
        initial={showNetwork}
        confirmText={t('common.save')}
        onCancel={() => setAsking(null)}
        onSubmit={async (text) => {
          setAsking(null);
          setRevealed(null);
          await session.saveSettings({ showNetwork: text.trim() || showNetwork });
          await refresh();
        }}
      />
      <Prompt
        open={asking === 'enter'}
        title={t('nk.keyPrompt')}
        confirmText={t('common.save')}
        multiline
        testId="nk-key-prompt"
        onCancel={() => setAsking(null)}
        onSubmit={(text) => {
          setAsking(null);
          void enter(text);
        }}
      />
      <Ask
        open={asking === 'replaceGenerate' || asking === 'replaceEnter'}
        title={t('nk.replaceTitle', { name: network })}
        confirmText={t('nk.replace')}
        testId="nk-replace"
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          if (asking === 'replaceGenerate') {
            setAsking(null);
            void generate();
          } else setAsking('enter');
        }}
      >
        <p>{t('nk.replaceBody')}</p>
      </Ask>
      <Ask
        open={asking === 'remove'}
        title={t('nk.removeAsk', { name: network })}
        confirmText={t('nk.remove')}
        testId="nk-remove-confirm"
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          setAsking(null);
          void clear();
        }}
      />
      <Ask
        open={asking === 'unprotect'}
        title={t('nk.unprotectAsk', { n: selected.size })}
        confirmText={t('nk.unprotect')}
        testId="nk-unprotect-confirm"
        onCancel={() => setAsking(null)}
        onConfirm={unprotect}
      >
        {keySet && (
          <label className="props-switch-row">
            <input
              type="checkbox"
              checked={forget}
              onChange={(e) => setForget(e.target.checked)}
              data-testid="nk-forget"
            />
            {t('nk.alsoForget')}
          </label>
        )}
      </Ask>
      {keyProp && (
        <PropKeySheet
          d={keyProp}
          override={overrides[keyProp.mac]}
          onClose={() => setKeyFor(null)}
          onSaved={(rows) => {
            setOverrides(Object.fromEntries(rows.map((r) => [r.mac, r])));
            void refresh();
          }}
        />
      )}
    </div>
  );
}
