// The show-box screen: find a show box or connect by address, then its status every second
// while shown, the transport commands with their refusals, the props it hears and the set-list
// editor that uploads to it.
import { useEffect, useRef, useState } from 'react';
import type { SetListView, ShowBoxStatusView, ShowboxRow } from '../../binding/api.gen';
import { classifyError, errorText, showError } from '../../errors/classify';
import { pushToast } from '../../errors/toasts';
import { useLang } from '../../i18n/current';
import { fmtShowTimeShort, translate } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/small';
import { shortMac } from '../play/readiness';
import { Chip, useShown } from '../props/parts';
import { BatteryChip, SyncChip } from '../props/PropsScreen';
import { SetlistEditor } from './SetlistEditor';
import { ADDRESS_STORAGE_KEY, REFUSALS, SHOWBOX_AP_ADDRESS } from './setlist';
import '../props/props.css';

export const STATUS_POLL_MS = 1000;
const SETUP_PASSWORD = 'glowtrail';

const SOURCE_KEY: Record<string, string> = { lan: 'box.src.lan', manual: 'box.src.manual', softap: 'box.src.softap' };
const PHASE: Record<string, { key: string; tone: 'success' | 'warning' | 'info' | 'neutral' }> = {
  playing: { key: 'box.p.playing', tone: 'success' },
  paused: { key: 'box.p.paused', tone: 'warning' },
  gap: { key: 'box.p.gap', tone: 'info' },
  ended: { key: 'box.p.ended', tone: 'neutral' },
  stopped: { key: 'box.p.stopped', tone: 'neutral' },
  recovering: { key: 'box.p.recovering', tone: 'warning' },
};

function storedAddress(): string | null {
  try {
    return localStorage.getItem(ADDRESS_STORAGE_KEY);
  } catch {
    return null;
  }
}
function storeAddress(a: string | null) {
  try {
    if (a) localStorage.setItem(ADDRESS_STORAGE_KEY, a);
    else localStorage.removeItem(ADDRESS_STORAGE_KEY);
  } catch {
    /* the address is typed again next time */
  }
}

function FoundRow({ r, onConnect }: { r: ShowboxRow; onConnect: () => void }) {
  const t = useT();
  return (
    <li data-testid="box-found">
      <button type="button" className="props-card-main" onClick={onConnect}>
        <span className="props-card-text">
          <strong>{r.name || shortMac(r.mac)}</strong>
          <span className="t-caption muted">
            {[r.address, SOURCE_KEY[r.source] ? t(SOURCE_KEY[r.source] as string) : r.source, `FW ${r.fw}`].join(' · ')}
          </span>
        </span>
      </button>
      {r.keyed && <Chip tone={r.haveKey ? 'success' : 'warning'}>{t('props.keyProtected')}</Chip>}
    </li>
  );
}

function Finder({ onConnect }: { onConnect: (address: string, row?: ShowboxRow) => void }) {
  const t = useT();
  const [address, setAddress] = useState(() => storedAddress() ?? SHOWBOX_AP_ADDRESS);
  const [busy, setBusy] = useState(false);
  const [found, setFound] = useState<ShowboxRow[] | null>(null);
  const find = async (addr: string | null) => {
    setBusy(true);
    const rows = await session.run((b) => b.showboxFind(addr));
    setBusy(false);
    const list = Array.isArray(rows) ? rows : [];
    setFound(list);
    if (addr !== null && list[0]) onConnect(list[0].address, list[0]);
  };
  return (
    <>
      <p>
        {t('box.hint1')} ({SETUP_PASSWORD}) {t('box.hint2')}
      </p>
      <Button variant="primary" busy={busy} disabled={busy} onClick={() => find(null)} data-testid="box-find">
        {t(busy ? 'pair.searching' : 'box.find')}
      </Button>
      <div className="props-switch-row">
        <input
          className="props-input"
          value={address}
          aria-label={t('box.address')}
          data-testid="box-address"
          style={{ flex: 1 }}
          onChange={(e) => setAddress(e.target.value)}
        />
        <Button disabled={busy} onClick={() => find(address.trim())} data-testid="box-connect">
          {t('box.connect')}
        </Button>
      </div>
      {found && found.length === 0 && <p data-testid="box-none">{t('box.none')}</p>}
      {found && found.length > 0 && (
        <Card>
          <h2 className="t-title">{t('box.foundTitle')}</h2>
          <ul className="props-legacy-list">
            {found.map((r) => (
              <FoundRow key={r.address + r.mac} r={r} onConnect={() => onConnect(r.address, r)} />
            ))}
          </ul>
        </Card>
      )}
    </>
  );
}

function StatusCard({
  st,
  address,
  onStatus,
}: {
  st: ShowBoxStatusView;
  address: string;
  onStatus: (s: ShowBoxStatusView) => void;
}) {
  const t = useT();
  const phase = PHASE[st.phase];
  const send = async (cmd: string, on: boolean | null = null) => {
    const b = useSession.getState().backend;
    if (!b) return;
    try {
      const r = await b.showboxCmd(address, { cmd, index: null, on, value: null });
      if (r) onStatus(r);
    } catch (e) {
      const view = classifyError(e);
      if (view.code !== 'other') {
        showError(e);
        return;
      }
      const key = REFUSALS[view.message];
      pushToast('warning', t('box.refused', { msg: key ? t(key) : view.message }));
    }
  };
  const n = st.count > 0 ? st.index + 1 : 0;
  return (
    <Card>
      <div className="props-chips" data-testid="box-status">
        <Chip tone={phase?.tone ?? 'neutral'} testId="box-phase">
          {phase ? t(phase.key) : st.phase}
        </Chip>
        {st.blackout && <Chip tone="danger">{t('box.blackoutOn')}</Chip>}
        {st.espnowUp ? (
          <span>{t('box.channel', { channel: st.channel, group: st.group })}</span>
        ) : (
          <span className="danger-text">{t('box.espnowDown')}</span>
        )}
      </div>
      <p data-testid="box-cue">
        {st.cue !== null && st.count > 0 ? t('box.cue', { n, count: st.count, name: st.cue }) : t('box.noCue')}
      </p>
      <p className="mono">
        {fmtShowTimeShort(Math.max(0, st.showTimeMs))}
        {st.cueRemainingMs >= 0 && ` · ${t('box.left', { t: fmtShowTimeShort(st.cueRemainingMs) })}`}
      </p>
      <div className="box-buttons">
        <Button variant="play" disabled={st.recovering} onClick={() => send('go')} data-testid="box-go">
          GO
        </Button>
        <Button onClick={() => send('prev')}>{t('box.prev')}</Button>
        {st.phase === 'paused' ? (
          <Button onClick={() => send('resume')}>{t('box.resume')}</Button>
        ) : (
          <Button onClick={() => send('pause')}>{t('box.pause')}</Button>
        )}
        <Button onClick={() => send('next')}>{t('box.next')}</Button>
        <Button onClick={() => send('stop')}>{t('box.stop')}</Button>
        <Button variant={st.blackout ? 'danger' : 'secondary'} onClick={() => send('blackout', !st.blackout)}>
          {t('box.blackout')}
        </Button>
      </div>
    </Card>
  );
}

function PropsCard({ st }: { st: ShowBoxStatusView }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  return (
    <Card>
      <h2 className="t-title">
        {t('box.props', { following: st.propsFollowing, online: st.propsOnline })}
        {st.propsFollowing > 0 && (
          <span className="muted">
            {' '}
            · {t('box.worstSync')} <SyncChip us={st.worstSyncErrUs} online />
          </span>
        )}
      </h2>
      {st.props.length === 0 ? (
        <p className="muted">{t('box.noProps', { channel: st.channel })}</p>
      ) : (
        <ul className="props-legacy-list" lang={lang}>
          {st.props.map((p) => (
            <li key={p.mac} data-testid="box-prop">
              <span>
                <span aria-hidden style={{ color: p.online ? 'var(--success)' : 'var(--danger)' }}>
                  ●
                </span>{' '}
                {p.name || shortMac(p.mac)}{' '}
                <Chip tone={p.renderMode === 'show' ? 'success' : 'neutral'}>{p.renderMode}</Chip>{' '}
                {p.online && !p.following && <Chip tone="warning">{t('box.otherBox')}</Chip>}
                {!p.online && <Chip tone="danger">{t('box.notHeard')}</Chip>}
              </span>
              <span className="props-chips">
                <SyncChip us={p.syncErrUs} online={p.online} />
                <BatteryChip d={{ batteryPct: p.batteryPct, charging: null }} />
              </span>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export default function BoxScreen({ routeId }: ScreenProps) {
  const t = useT();
  const shown = useShown(routeId);
  const lang = useLang((s) => s.lang);
  const [address, setAddress] = useState<string | null>(() => storedAddress());
  const [status, setStatus] = useState<ShowBoxStatusView | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [known, setKnown] = useState<Record<string, ShowboxRow>>({});
  const asked = useRef<Set<string>>(new Set());

  const connect = (a: string, row?: ShowboxRow) => {
    storeAddress(a);
    if (row) setKnown((k) => ({ ...k, [a]: row }));
    setStatus(null);
    setFailure(null);
    setAddress(a);
  };

  useEffect(() => {
    if (!address || !shown) return;
    let live = true;
    const poll = async () => {
      const b = useSession.getState().backend;
      if (!b) return;
      try {
        const st = await b.showboxStatus(address);
        if (!live) return;
        setStatus(st);
        setFailure(null);
      } catch (e) {
        if (live) setFailure(errorText(e, lang).text);
      }
    };
    void poll();
    const h = setInterval(poll, STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(h);
    };
  }, [address, lang, shown]);

  useEffect(() => {
    if (!address || known[address] || asked.current.has(address)) return;
    asked.current.add(address);
    const b = useSession.getState().backend;
    b?.showboxFind(address)
      .then((rows) => {
        const r = rows?.[0];
        if (r) setKnown((k) => ({ ...k, [address]: r }));
      })
      .catch(() => undefined);
  }, [address, known]);

  const info = address ? known[address] : undefined;
  return (
    <section className="box-screen" data-testid="box-screen">
      <h1 className="screen-title" tabIndex={-1}>
        {t('nav.box')}
      </h1>
      {!address ? (
        <Finder onConnect={connect} />
      ) : (
        <>
          <div className="props-header">
            <span className="mono">{info?.name ? `${info.name} · ${address}` : address}</span>
            <Button
              size="sm"
              variant="ghost"
              data-testid="box-disconnect"
              onClick={() => {
                storeAddress(null);
                setAddress(null);
                setStatus(null);
              }}
            >
              {t('box.disconnect')}
            </Button>
          </div>
          {failure && (
            <p className="danger-text" data-testid="box-failure">
              {t('box.notAnswering', { msg: failure })}
            </p>
          )}
          {info?.keyed && !info.haveKey && <p className="warn-text">{t('box.keyMissing')}</p>}
          {status && (
            <>
              <StatusCard st={status} address={address} onStatus={setStatus} />
              <PropsCard st={status} />
              <SetlistEditor
                address={address}
                boxList={status.setlist}
                onUploaded={(st: ShowBoxStatusView, sl: SetListView) => {
                  setStatus(st);
                  pushToast('success', translate(lang, 'box.uploaded', { n: sl.entries.length }));
                }}
              />
            </>
          )}
        </>
      )}
    </section>
  );
}
