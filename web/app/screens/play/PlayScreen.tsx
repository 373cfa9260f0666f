// The Play screen: without an open show the picker of recent shows; with one the header, the
// ready card, the transport, the output, the slot cards with their LED previews, the assign sheet
// and the countdown.
import { useEffect, useMemo, useRef, useState } from 'react';
import { X } from 'lucide-react';
import type { DeviceRow, ShowEntry, ShowSummary, SlotRow } from '../../binding/api.gen';
import { useLang } from '../../i18n/current';
import { fmtBytes, fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Confirm } from '../../ui/Confirm';
import { haptics } from '../../ui/haptics';
import { Card, Pill, ProgressRing, Range } from '../../ui/small';
import { StatusStrip } from '../../showctl/StatusStrip';
import { AssignSheet } from './AssignSheet';
import { Countdown } from './Countdown';
import { CuesSection } from './cues/CuesSection';
import { keepPreviews, previewHandle, previewKey, showPreview } from './previews';
import { fleetReadiness, playGate, shortMac, type Check, type FleetReadiness, type SlotReadiness } from './readiness';
import { TransportCard, transportCommand } from './Transport';
import './play.css';

/** The library id of the open show, which keys its previews. */
const entryOf = (show: ShowSummary) => show.entry?.id ?? show.showId;

/** The three most recently opened shows, newest first. */
export function recentShows(library: readonly ShowEntry[]): ShowEntry[] {
  return [...library]
    .sort((a, b) => (b.lastOpenedAt ?? 0) - (a.lastOpenedAt ?? 0) || (b.importedAt ?? 0) - (a.importedAt ?? 0))
    .slice(0, 3);
}

function Picker() {
  const t = useT();
  const library = useSession((s) => s.library);
  const [opening, setOpening] = useState<string | null>(null);
  const recent = recentShows(library);
  return (
    <section className="play-picker" data-testid="play-picker">
      <h1 className="screen-title" tabIndex={-1}>
        {t('show.none')}
      </h1>
      {recent.length === 0 && <p className="muted">{t('show.pick')}</p>}
      <div className="picker-list">
        {recent.map((e) => (
          <Button
            key={e.id}
            block
            busy={opening === e.id}
            disabled={opening !== null}
            onClick={async () => {
              setOpening(e.id);
              await session.openShow(e.id);
              setOpening(null);
            }}
          >
            <span className="picker-name">{e.name}</span>
            <span className="muted mono">{fmtShowTimeShort(e.durationMs)}</span>
          </Button>
        ))}
      </div>
      <Button variant="primary" onClick={() => nav.tab('shows')}>
        {recent.length > 0 ? t('show.allShows') : t('show.openShow')}
      </Button>
    </section>
  );
}

function Header({ show, fleet }: { show: ShowSummary; fleet: FleetReadiness }) {
  const t = useT();
  const state = useSession((s) => s.transport.state);
  const [asking, setAsking] = useState(false);
  const audio = show.audio;
  const kicker = state === 'play' ? 'show.kicker.play' : state === 'pause' ? 'show.kicker.pause' : 'show.kicker.stop';
  return (
    <header className="play-header">
      <div>
        <div className="kicker">{t(kicker)}</div>
        <h1 className="screen-title" tabIndex={-1} data-testid="show-name">
          {show.name}
        </h1>
        <div className="muted t-caption">
          {fmtShowTimeShort(show.durationMs)} · {t('show.props', { n: fleet.total })} ·{' '}
          {audio?.hasAudio && !audio.silent ? (
            (audio.device ?? t('show.music'))
          ) : audio?.hasAudio ? (
            <span className="warn-text">{t('show.silent')}</span>
          ) : (
            <span className="warn-text">{t('show.noMusic')}</span>
          )}
        </div>
      </div>
      <div className="play-header-actions">
        <Button size="sm" title={t('show.jamHint')} onClick={() => nav.push('jam')}>
          {t('show.jam')}
        </Button>
        <button
          type="button"
          className="linkbtn"
          aria-label={t('show.close')}
          data-testid="close-show"
          onClick={() => setAsking(true)}
        >
          <X size={22} aria-hidden />
        </button>
      </div>
      <Confirm
        open={asking}
        title={t('show.closeAsk')}
        confirmText={t('show.close')}
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          void session.closeShow();
        }}
      />
    </header>
  );
}

const TONE: Record<string, string> = {
  accent: 'var(--accent)',
  play: 'var(--play)',
  warning: 'var(--warning)',
  danger: 'var(--danger)',
};

function ReadyCard({ show, fleet }: { show: ShowSummary; fleet: FleetReadiness }) {
  const t = useT();
  const preparing = useSession((s) => s.preparing);
  const uploads = useSession((s) => s.uploads);
  const profiles = useSession((s) => s.profiles);
  const stopped = useSession((s) => s.transport.state === 'stop');
  const macs = useMemo(() => new Set(show.slots.map((s) => s.mac).filter((m): m is string => !!m)), [show.slots]);
  let sent = 0;
  let total = 0;
  for (const m of macs) {
    const u = uploads[m];
    if (u && u.kind === 'show') {
      sent += u.sent;
      total += u.total;
    }
  }
  const ok = fleet.green + fleet.amber;
  const allPendingRed = fleet.red > 0 && fleet.red === fleet.pending;
  const value = preparing && total > 0 ? sent / total : fleet.total > 0 ? ok / fleet.total : 1;
  const tone = preparing
    ? 'accent'
    : fleet.level === 'green'
      ? 'play'
      : fleet.level === 'amber'
        ? 'warning'
        : allPendingRed
          ? 'accent'
          : 'danger';
  const allReady = fleet.red === 0 && fleet.total > 0;
  const title = allReady ? t('show.ready') : t('show.readyCount', { ok, n: fleet.total });
  const wasReady = useRef(allReady);
  useEffect(() => {
    if (allReady && !wasReady.current) haptics.trigger('success');
    wasReady.current = allReady;
  }, [allReady]);
  const loaded = show.slots.filter((s) => s.loaded).length;
  const second = preparing
    ? `${t('show.uploading')} ${fmtBytes(sent, useLang.getState().lang)}`
    : loaded === 0 && allPendingRed
      ? t('show.notPrepared')
      : `${loaded}/${show.slots.length} · ${t('show.loaded')}`;
  let firstAmber: Check | undefined;
  for (const s of show.slots) {
    firstAmber ??= fleet.slots.get(s.slot)?.checks.find((c) => c.level === 'amber');
  }
  const prof = [...macs].map((m) => ({ mac: m, p: profiles[m] })).filter((x) => x.p);
  const count = (st: string) => prof.filter((x) => x.p?.state === st).length;
  const failed = prof.filter((x) => x.p?.state === 'failed');
  return (
    <Card className="ready-card">
      <div className="ready-top" data-testid="ready-card">
        <ProgressRing value={value} size={64} thickness={6} color={TONE[tone]} label={title} />
        <div>
          <div className="t-title" data-testid="ready-title">
            {title}
          </div>
          <div className="muted t-caption" data-testid="ready-line">
            {second}
          </div>
          {fleet.level === 'amber' && firstAmber && (
            <div className="warn-text t-caption">
              {t('show.readyCheck', { what: t(firstAmber.key, firstAmber.params), n: fleet.amber })}
            </div>
          )}
        </div>
      </div>
      {prof.length > 0 && (
        <div className="profile-chips t-caption">
          {t('show.profile')}: {count('checking') > 0 && <Pill>{t('show.profileChecking')}</Pill>}
          {count('pushed') > 0 && <Pill tone="success">{t('show.profilePushed', { n: count('pushed') })}</Pill>}
          {count('unchanged') > 0 && <Pill>{t('show.profileUnchanged', { n: count('unchanged') })}</Pill>}
          {failed.length > 0 && (
            <Pill tone="danger">
              {t('show.profileFailed', { n: failed.length })}:{' '}
              {failed.map((f) => `${f.mac} ${f.p?.error ?? ''}`).join(', ')}
            </Pill>
          )}
        </div>
      )}
      {fleet.needsUpload > 0 ? (
        <Button
          variant="primary"
          block
          busy={preparing}
          disabled={!stopped}
          data-testid="prepare"
          onClick={() => void session.prepare(false)}
        >
          {preparing ? t('show.uploading') : t('show.prepare')}
        </Button>
      ) : (
        <Button size="sm" disabled={!stopped || preparing} onClick={() => void session.prepare(true)}>
          {t('show.reupload')}
        </Button>
      )}
    </Card>
  );
}

function OutputCard({ show }: { show: ShowSummary }) {
  const t = useT();
  const brightness = useSession((s) => s.transport.brightness);
  const blackout = useSession((s) => s.transport.blackout);
  const offset = useSession((s) => s.settings.latencyOffsetMs);
  const audio = show.audio;
  return (
    <Card className="output-card">
      <label className="t-caption muted" htmlFor="brightness">
        {t('show.brightness')}
      </label>
      <div className="output-row">
        <Range
          value={Math.round(brightness * 100)}
          min={0}
          max={100}
          label={t('show.brightness')}
          onChange={(v) => void transportCommand((b) => b.setBrightness(v / 100))}
        />
        <span className="mono">{Math.round(brightness * 100)}%</span>
      </div>
      <Button
        variant={blackout ? 'danger' : 'secondary'}
        className={blackout ? 'pulse' : ''}
        aria-pressed={blackout}
        data-testid="blackout"
        onClick={() => void transportCommand((b) => b.setBlackout(!blackout))}
      >
        {blackout ? t('show.blackoutOn') : t('show.blackoutOff')}
      </Button>
      <div className="t-caption muted">
        {audio && !audio.silent && audio.device && (
          <>
            {t('show.output', { dev: audio.device })}
            {audio.sampleRate ? ` · ${(audio.sampleRate / 1000).toFixed(1)} kHz` : ''} ·{' '}
          </>
        )}
        {t('show.offset', { ms: offset })}
        {audio?.error && <span className="danger-text"> · {audio.error}</span>}
      </div>
    </Card>
  );
}

function LedPreview({ entryId, slot }: { entryId: string; slot: SlotRow }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const backend = useSession((s) => s.backend);
  const key = previewKey(entryId, slot.slot, slot.buildId);
  useEffect(() => {
    if (!backend) return;
    let off: (() => void) | null = null;
    let alive = true;
    void previewHandle(backend, key, slot.slot).then((h) => {
      if (alive && h && ref.current) off = showPreview(ref.current, h);
    });
    return () => {
      alive = false;
      off?.();
    };
  }, [backend, key, slot.slot]);
  return <canvas ref={ref} className="led-preview" data-testid={`preview-${slot.slot}`} width={1} height={1} />;
}

const LEVEL_TONE = { green: 'success', amber: 'warning', red: 'danger' } as const;

function chipText(t: (k: string, v?: Record<string, string | number>) => string, c: Check, device: DeviceRow) {
  if (c.key === 'chk.notLoaded') return t('show.notPrepared');
  if (c.id === 'battery' && device.charging === 'charging') return `⚡ ${t(c.key, c.params)}`;
  if (c.key === 'chk.sync') return `± ${c.params?.v}`;
  if (c.key === 'chk.pixels') return t(c.key, c.params);
  return t(c.key, c.params);
}

function SlotCard({
  show,
  slot,
  r,
  onOpen,
}: {
  show: ShowSummary;
  slot: SlotRow;
  r: SlotReadiness;
  onOpen: () => void;
}) {
  const t = useT();
  const device = useSession((s) => (slot.mac ? s.devicesByMac[slot.mac] : undefined));
  const upload = useSession((s) => (slot.mac ? s.uploads[slot.mac] : undefined));
  const playing = useSession((s) => s.transport.state === 'play');
  const edge = r.pending
    ? 'var(--s6)'
    : TONE[r.level === 'green' ? 'play' : r.level === 'amber' ? 'warning' : 'danger'];
  const chips = device?.online ? r.checks : r.checks.filter((c) => c.level !== 'green');
  return (
    <button
      type="button"
      className={`slot-card${playing && device?.online ? ' glowing' : ''}`}
      style={{ borderLeftColor: edge }}
      data-testid={`slot-${slot.slot}`}
      onClick={onOpen}
    >
      <div className="slot-head">
        <span className="slot-name">{slot.name}</span>
        {slot.hand && <Pill>{slot.hand}</Pill>}
        {slot.performer && <span className="muted t-caption">{slot.performer}</span>}
        <span className="muted t-caption">{t('show.led', { n: slot.pixelCount })}</span>
        <span className="slot-level">
          <Pill tone={r.pending ? 'neutral' : LEVEL_TONE[r.level]}>
            {t(r.pending ? 'show.level.pending' : `show.level.${r.level}`)}
          </Pill>
        </span>
      </div>
      <LedPreview entryId={entryOf(show)} slot={slot} />
      <div className="slot-prop t-caption">
        {slot.mac ? (
          <>
            <span className={`dot${device?.online ? ' on' : ''}`} aria-hidden />
            <span>{device?.name || shortMac(slot.mac)}</span>
            <span className="muted">{t(`show.reason.${slot.reason}`)}</span>
          </>
        ) : (
          <span className="danger-text">{t('show.unassigned')}</span>
        )}
      </div>
      {upload && upload.kind === 'show' && upload.state === 'uploading' && (
        <div className="slot-progress" aria-hidden>
          <div style={{ width: `${upload.total > 0 ? (100 * upload.sent) / upload.total : 0}%` }} />
        </div>
      )}
      {device && chips.length > 0 && (
        <div className="slot-chips">
          {chips.map((c, i) => (
            <Pill key={i} tone={c.key === 'chk.notLoaded' ? 'neutral' : LEVEL_TONE[c.level]}>
              {chipText(t, c, device)}
            </Pill>
          ))}
        </div>
      )}
      {!device && slot.mac && (
        <div className="slot-chips">
          {chips.map((c, i) => (
            <Pill key={i} tone="danger">
              {t(c.key, c.params)}
            </Pill>
          ))}
        </div>
      )}
    </button>
  );
}

function OpenShow({ show }: { show: ShowSummary }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const devicesByMac = useSession((s) => s.devicesByMac);
  const uploads = useSession((s) => s.uploads);
  const fw = useSession((s) => s.info?.firmwareVersion);
  const devices = useSession((s) => s.devices);
  const [assign, setAssign] = useState<number | null>(null);
  const fleet = useMemo(
    () => fleetReadiness(show, devicesByMac, uploads, fw, lang),
    [show, devicesByMac, uploads, fw, lang],
  );
  const gate = playGate(fleet);
  const anyOnline = devices.some((d) => d.online);
  const keys = useMemo(() => new Set(show.slots.map((s) => previewKey(entryOf(show), s.slot, s.buildId))), [show]);
  useEffect(() => keepPreviews(keys), [keys]);
  return (
    <section className="play-screen" data-testid="play-open">
      <div className="play-main">
        <Header show={show} fleet={fleet} />
        <StatusStrip />
        <ReadyCard show={show} fleet={fleet} />
        <TransportCard show={show} fleet={fleet} gate={gate} anyOnline={anyOnline} />
        <OutputCard show={show} />
        <CuesSection show={show} />
      </div>
      <div className="play-slots">
        <h2 className="t-h3">{t('show.slots')}</h2>
        {show.slots.map((s) => (
          <SlotCard
            key={s.slot}
            show={show}
            slot={s}
            r={fleet.slots.get(s.slot) as SlotReadiness}
            onOpen={() => setAssign(s.slot)}
          />
        ))}
      </div>
      <AssignSheet show={show} slot={assign} onClose={() => setAssign(null)} />
      <Countdown />
    </section>
  );
}

export default function PlayScreen(_props: ScreenProps) {
  const show = useSession((s) => s.session);
  const ready = useSession((s) => s.ready);
  if (!ready) return null;
  return <div data-testid="screen-show">{show ? <OpenShow show={show} /> : <Picker />}</div>;
}
