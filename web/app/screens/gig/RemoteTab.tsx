// The remote tab: finding primaries, pairing with a one-time code, and, once connected, the
// mirror of the primary's state with the controls its rights allow. A failed connection shows
// in the panel or the dialog, never as a toast.
import { useEffect, useState } from 'react';
import type { RemoteClientStatus, RemoteHostRow } from '../../binding/api.gen';
import { DEFAULT_REMOTE_PORT, gig, useGig } from '../../gig/gigStore';
import {
  batteryTone,
  canSubmit,
  cleanCodeInput,
  cleanPortInput,
  codeDigits,
  connectTarget,
  mirrorControls,
  portOf,
  propDot,
  remoteErrorKey,
  staleSeconds,
  type MirrorState,
} from '../../gig/remoteModel';
import { fmtShowTimeShort } from '../../i18n/i18n';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { estimateShowTime, STOPPED } from '../../session/sessionStore';
import { fmtSync } from '../play/readiness';
import { SlideToStop } from '../play/Transport';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Card } from '../../ui/small';
import { Chip } from '../props/parts';
import { useTicker, wallNow } from './ticker';

export const MIRROR_REFRESH_MS = 100;

/** The status's error as the user reads it: a known code's text, else the text as sent. */
function useErrorText(): (r: RemoteClientStatus | null) => string | null {
  const t = useT();
  return (r) => {
    if (!r || r.status !== 'error') return null;
    const key = remoteErrorKey(r.errorCode);
    return key ? t(key) : r.error;
  };
}

interface Target {
  id: string | null;
  name: string | null;
  host: string;
  port: number;
  paired: boolean;
}

function PairDialog({ target, onClose }: { target: Target | null; onClose: () => void }) {
  const t = useT();
  const remote = useGig((s) => s.remote);
  const errorText = useErrorText();
  const [host, setHost] = useState('');
  const [port, setPort] = useState('');
  const [code, setCode] = useState('');
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!target) return;
    setHost(target.host);
    setPort(String(target.port || DEFAULT_REMOTE_PORT));
    setCode('');
    setTried(false);
  }, [target]);
  const needsCode = !target?.paired;
  const submit = async () => {
    if (!target) return;
    setBusy(true);
    const ok = await gig.connect(
      host.trim(),
      portOf(port),
      needsCode ? codeDigits(code) : null,
      target.paired ? target.id : null,
    );
    setBusy(false);
    setTried(true);
    if (ok) onClose();
  };
  const err = tried ? errorText(remote) : null;
  return (
    <Sheet
      open={target !== null}
      onClose={onClose}
      title={target?.name || t('remote.enterAddress')}
      testId="pair-dialog"
      footer={
        <Button
          variant="primary"
          block
          busy={busy}
          disabled={!canSubmit(host, code, needsCode)}
          onClick={() => void submit()}
          data-testid="pair-submit"
        >
          {needsCode ? t('remote.pair') : t('remote.connect')}
        </Button>
      }
    >
      <div className="gig-editor">
        <label className="gig-field">
          <span className="t-caption">{t('remote.address')}</span>
          <input
            className="gig-input"
            value={host}
            placeholder="192.168.1.20"
            inputMode="decimal"
            onChange={(e) => setHost(e.target.value)}
            data-testid="pair-host"
          />
        </label>
        <label className="gig-field">
          <span className="t-caption">{t('remote.port')}</span>
          <input
            className="gig-input"
            value={port}
            inputMode="numeric"
            onChange={(e) => setPort(cleanPortInput(e.target.value))}
            data-testid="pair-port"
          />
        </label>
        {needsCode && (
          <>
            <label className="gig-field">
              <span className="t-caption">{t('remote.code')}</span>
              <input
                className="gig-input gig-code mono"
                value={code}
                inputMode="numeric"
                autoComplete="one-time-code"
                onChange={(e) => setCode(cleanCodeInput(e.target.value))}
                data-testid="pair-code"
              />
            </label>
            <p className="t-caption muted">{t('remote.codeHint')}</p>
          </>
        )}
        {err && (
          <p className="gig-danger" role="alert" data-testid="pair-error">
            {err}
          </p>
        )}
      </div>
    </Sheet>
  );
}

function PrimaryRow({ p, onPair }: { p: RemoteHostRow; onPair: () => void }) {
  const t = useT();
  const tags = [`${p.host}:${p.port}`];
  if (p.paired) tags.push(t('remote.paired'));
  if (!p.online) tags.push(t('remote.notVisible'));
  if (p.keyed) tags.push(t('remote.key', { fp: p.keyFingerprint ?? '' }));
  const c = connectTarget(p);
  return (
    <li className="gig-primary row-item" data-testid="primary-row">
      <div className="gig-grow">
        <div>{p.name}</div>
        <div className="t-caption muted">{tags.join(' · ')}</div>
      </div>
      {p.paired && (
        <Button size="sm" variant="ghost" onClick={() => void gig.forgetPrimary(p.id)}>
          {t('remote.forget')}
        </Button>
      )}
      {p.paired ? (
        <Button
          size="sm"
          variant="primary"
          onClick={() => void gig.connect(c.host, c.port, null, c.id)}
          data-testid="primary-connect"
        >
          {t('remote.connect')}
        </Button>
      ) : (
        <Button size="sm" variant="primary" onClick={onPair} data-testid="primary-pair">
          {t('remote.pair')}
        </Button>
      )}
    </li>
  );
}

function Finder() {
  const t = useT();
  const remote = useGig((s) => s.remote);
  const discovered = useGig((s) => s.discovered);
  const discovering = useGig((s) => s.discovering);
  const errorText = useErrorText();
  const [target, setTarget] = useState<Target | null>(null);
  const err = errorText(remote);
  return (
    <div className="gig-finder" data-testid="remote-finder">
      <p className="muted">{t('remote.intro')}</p>
      {err && (
        <p className="gig-danger" role="alert" data-testid="remote-error">
          {err}
        </p>
      )}
      {remote?.status === 'connecting' && <p>{t('remote.connecting')}</p>}
      <div className="gig-actions">
        <Button busy={discovering} onClick={() => void gig.discover()} data-testid="remote-search">
          {discovering ? t('remote.searching') : t('remote.search')}
        </Button>
        <Button
          onClick={() => setTarget({ id: null, name: null, host: '', port: DEFAULT_REMOTE_PORT, paired: false })}
          data-testid="remote-enter"
        >
          {t('remote.enterAddress')}
        </Button>
      </div>
      {discovered.length === 0 && !discovering && (
        <Card>
          <h3 className="t-h3">{t('remote.noneFound')}</h3>
          <p className="muted">{t('remote.noneFoundHint')}</p>
        </Card>
      )}
      <ul className="gig-primaries">
        {discovered.map((p) => (
          <PrimaryRow
            key={p.id}
            p={p}
            onPair={() => setTarget({ id: p.id, name: p.name, host: p.host, port: p.port, paired: p.paired })}
          />
        ))}
      </ul>
      <PairDialog target={target} onClose={() => setTarget(null)} />
    </div>
  );
}

const STATE_KEY: Record<string, string> = {
  play: 'remote.playing',
  pause: 'remote.paused',
  stop: 'remote.stopped',
  live: 'remote.live',
};
const CHASE_TONE: Record<string, 'success' | 'warning' | 'danger' | 'neutral'> = {
  locked: 'success',
  freewheel: 'warning',
  lost: 'danger',
};

function Mirror({ remote }: { remote: RemoteClientStatus }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const remoteAt = useGig((s) => s.remoteAt);
  const now = useTicker(MIRROR_REFRESH_MS, true);
  const wall = useTicker(MIRROR_REFRESH_MS, true, wallNow);
  const state = (remote.state ?? {}) as MirrorState;
  const transport = { ...STOPPED, ...(state.transport ?? {}) };
  const sl = state.setlist ?? null;
  const devices = state.devices ?? [];
  const controls = mirrorControls(remote.permissions, !!sl, transport.state);
  const position = estimateShowTime(transport, remoteAt, now);
  const duration = state.show?.durationMs ?? transport.durationMs;
  const stale = staleSeconds(remote.stateAtMs, wall);
  const current = sl ? sl.items[sl.index] : undefined;
  const nextItem = sl ? sl.items[sl.index + 1] : undefined;
  const countdownS = sl?.countdownMs ? Math.ceil(sl.countdownMs / 1000) : 0;
  const online = devices.filter((d) => d.online).length;
  const cmd = (c: Parameters<typeof gig.command>[0]) => void gig.command(c);
  const connected = remote.status === 'connected';
  return (
    <div className="gig-mirror" data-testid="remote-mirror">
      <div className="gig-row gig-wrap">
        <Chip tone={connected ? 'success' : 'warning'} testId="remote-status">
          {connected ? t('remote.connected', { name: remote.primary?.name ?? '' }) : t('remote.reconnecting')}
        </Chip>
        {remote.rttMs !== null && (
          <span className="t-caption muted">{t('remote.rtt', { ms: Math.round(remote.rttMs) })}</span>
        )}
        {stale !== null && (
          <span className="t-caption gig-warn" data-testid="remote-stale">
            {t('remote.stale', { s: stale })}
          </span>
        )}
        <span className="gig-grow" />
        <Button size="sm" variant="ghost" onClick={() => void gig.disconnect()} data-testid="remote-disconnect">
          {t('remote.disconnect')}
        </Button>
      </div>
      <Card className="gig-now">
        <div data-testid="mirror-card">
          {sl && (
            <div className="t-caption">
              {sl.name} · {sl.index + 1} / {sl.count} · {t(`run.phase.${sl.phase}`, { s: countdownS })}
            </div>
          )}
          <div className="t-title">{state.show?.name ?? t('remote.noShow')}</div>
          {current?.notes && <div className="gig-accent">{current.notes}</div>}
          <div className="gig-row mono t-caption">
            <span>{fmtShowTimeShort(position)}</span>
            <span>{fmtShowTimeShort(duration)}</span>
          </div>
          <progress max={duration || 1} value={Math.min(duration || 1, position)} aria-label={t('remote.position')} />
          <div className="gig-row gig-wrap">
            <Chip tone={transport.state === 'play' ? 'success' : 'neutral'}>
              {t(STATE_KEY[transport.state] ?? 'remote.stopped')}
            </Chip>
            {transport.blackout && <Chip tone="danger">{t('remote.blackoutOn')}</Chip>}
            <Chip>{t('remote.props', { on: online, n: devices.length })}</Chip>
            {state.chase && (
              <Chip tone={CHASE_TONE[state.chase.state] ?? 'neutral'}>
                {t(`chase.${state.chase.state}`, { tc: state.chase.lastTimecode ?? '' })}
              </Chip>
            )}
          </div>
        </div>
      </Card>
      <div className="gig-main-control" data-testid="mirror-controls">
        {controls.viewOnly && <p className="muted">{t('remote.viewOnly')}</p>}
        {controls.transport === 'running' && (
          <>
            <SlideToStop onStop={() => cmd({ cmd: 'stop' })} />
            <div className="gig-actions">
              {transport.state === 'play' ? (
                <Button onClick={() => cmd({ cmd: 'pause' })}>{t('remote.pause')}</Button>
              ) : (
                <Button variant="play" onClick={() => cmd({ cmd: 'go' })}>
                  {t('remote.resume')}
                </Button>
              )}
            </div>
          </>
        )}
        {controls.transport === 'go' && (
          <Button
            size="xl"
            block
            variant="play"
            disabled={!state.show}
            onClick={() => cmd({ cmd: 'go' })}
            data-testid="mirror-go"
          >
            {t('remote.go')}
          </Button>
        )}
        <div className="gig-actions">
          {controls.next && (
            <Button
              variant="primary"
              disabled={!nextItem}
              onClick={() => cmd({ cmd: 'next' })}
              data-testid="mirror-next"
            >
              {t('remote.next')}
            </Button>
          )}
          {controls.blackout && (
            <Button
              variant={transport.blackout ? 'danger' : 'secondary'}
              aria-pressed={transport.blackout}
              onClick={() => cmd({ cmd: 'blackout', on: !transport.blackout })}
              data-testid="mirror-blackout"
            >
              {transport.blackout ? t('remote.blackoutOn') : t('remote.blackoutOff')}
            </Button>
          )}
        </div>
      </div>
      {nextItem && (
        <div className="t-caption">
          {t('remote.nextItem')}: {nextItem.name}
        </div>
      )}
      <ul className="gig-mirror-props">
        {devices.map((d) => {
          const tone = batteryTone(d.batteryPct);
          return (
            <li key={d.mac} className="gig-row">
              <span className={`gig-pdot ${propDot(d)}`} aria-hidden="true" />
              <span className="gig-grow">{d.slotName || d.name}</span>
              <span className="mono t-caption">
                {!d.online ? t('remote.offline') : d.syncErrUs === null ? '—' : fmtSync(d.syncErrUs, lang)}
              </span>
              <span className={`mono t-caption${tone ? ` gig-${tone === 'danger' ? 'danger' : 'warn'}` : ''}`}>
                {d.batteryPct === null ? '–' : `${Math.round(d.batteryPct)}%`}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function RemoteTab() {
  const remote = useGig((s) => s.remote);
  useEffect(() => {
    const r = useGig.getState().remote;
    if (!r || r.status === 'idle' || r.status === 'error') void gig.discover();
  }, []);
  const mirrored = remote && (remote.status === 'connected' || remote.status === 'reconnecting');
  return mirrored ? <Mirror remote={remote} /> : <Finder />;
}
