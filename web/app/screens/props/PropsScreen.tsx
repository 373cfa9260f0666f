// The Props screen: header with Add by IP and the show-box button, the radar, the firmware
// banner, the prop cards, and the legacy section; a tap on a card opens the prop sheet.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, KeyRound, Plus } from 'lucide-react';
import type { DeviceRow, UploadProgress } from '../../binding/api.gen';
import { pushToast } from '../../errors/toasts';
import { useLang } from '../../i18n/current';
import { fmtPercent } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Card } from '../../ui/small';
import { fmtSync, shortMac, syncClass } from '../play/readiness';
import { NetKeySheet } from '../netkey/NetKeySheet';
import { LegacySection } from './LegacySection';
import {
  batteryTone,
  fwOlder,
  fwWarn,
  RADAR_MAX,
  radarPlace,
  sortProps,
  statusChip,
  type Chip as ChipModel,
} from './model';
import { updateFirmware, useOta } from './ota';
import { Chip, Prompt, PropPicture, profileName, useShown } from './parts';
import { PropSheet } from './PropSheet';
import './props.css';

export function useAssigned(): Set<string> {
  const slots = useSession((s) => s.session?.slots);
  return useMemo(() => new Set((slots ?? []).map((s) => s.mac).filter((m): m is string => !!m)), [slots]);
}

export function ChipView({ chip, testId }: { chip: ChipModel; testId?: string }) {
  const t = useT();
  return (
    <Chip tone={chip.tone} testId={testId}>
      {chip.raw ?? t(chip.key, chip.params)}
    </Chip>
  );
}

function Header({ online, shown }: { online: number; shown: boolean }) {
  const t = useT();
  const [asking, setAsking] = useState(false);
  const [keyOpen, setKeyOpen] = useState(false);
  // Leaving the screen closes the network key, and a revealed key with it.
  useEffect(() => {
    if (!shown) setKeyOpen(false);
  }, [shown]);
  return (
    <header className="props-header">
      <div>
        <div className="kicker" data-testid="props-kicker">
          {t('props.kicker', { n: online })}
        </div>
        <h1 className="screen-title" tabIndex={-1}>
          {t('props.title')}
        </h1>
      </div>
      <div className="props-header-actions">
        <Button
          size="sm"
          variant="ghost"
          iconLeft={<KeyRound size={16} aria-hidden />}
          onClick={() => setKeyOpen(true)}
          data-testid="open-netkey"
        >
          {t('nk.title')}
        </Button>
        <Button size="sm" iconLeft={<Box size={16} aria-hidden />} onClick={() => nav.push('box')} data-testid="to-box">
          {t('nav.box')}
        </Button>
        <Button
          size="sm"
          iconLeft={<Plus size={16} aria-hidden />}
          onClick={() => setAsking(true)}
          data-testid="add-ip"
        >
          {t('props.addIp')}
        </Button>
      </div>
      <NetKeySheet open={keyOpen} onClose={() => setKeyOpen(false)} />
      <Prompt
        open={asking}
        title={t('props.addIpPrompt')}
        confirmText={t('props.add')}
        numeric
        testId="add-ip-prompt"
        onCancel={() => setAsking(false)}
        onSubmit={async (text) => {
          setAsking(false);
          const done = await session.run((b) => b.deviceAddIp(text, null).then(() => true));
          if (done) pushToast('success', `+ ${text}`);
        }}
      />
    </header>
  );
}

function Radar({ rows }: { rows: DeviceRow[] }) {
  const t = useT();
  const shown = rows.filter((d) => d.online).slice(0, RADAR_MAX);
  const seen = useRef<Set<string>>(new Set());
  const [ripple, setRipple] = useState(0);
  const [fresh, setFresh] = useState<Set<string>>(new Set());
  const macs = shown.map((d) => d.mac).join(',');
  useEffect(() => {
    const added = shown.filter((d) => !seen.current.has(d.mac)).map((d) => d.mac);
    if (added.length > 0 && seen.current.size > 0) haptics.trigger('success');
    for (const m of added) seen.current.add(m);
    setFresh(new Set(added));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [macs]);
  const known = rows.length > 0;
  const size = known ? 168 : 232;
  const reread = async () => {
    haptics.trigger('light');
    setRipple((n) => n + 1);
    const list = await session.run((b) => b.devicesList());
    if (Array.isArray(list))
      useSession.setState({ devices: list, devicesByMac: Object.fromEntries(list.map((d) => [d.mac, d])) });
  };
  return (
    <Card className="props-radar-card">
      <button
        type="button"
        className="props-radar"
        style={{ width: size, height: size }}
        onClick={reread}
        aria-label={t('props.radarTap')}
        data-testid="radar"
      >
        <span key={ripple} className="props-ripple" aria-hidden />
        {shown.map((d, i) => {
          const p = radarPlace(d.mac, i);
          const r = (p.dist * size) / 2;
          const a = (p.angle * Math.PI) / 180;
          return (
            <span
              key={d.mac}
              className={`props-blip ${fresh.has(d.mac) ? 'pop' : ''}`}
              data-testid="radar-blip"
              data-angle={p.angle}
              style={{ left: size / 2 + r * Math.cos(a), top: size / 2 + r * Math.sin(a) }}
            >
              <PropPicture mac={d.mac} profileId={d.profileId} name={d.name} lit size={26} />
            </span>
          );
        })}
      </button>
      <div className="props-radar-text">
        {known ? (
          <>
            <h2 className="t-title">{t('props.found', { n: rows.length })}</h2>
            <p className="muted">{t('props.foundHint')}</p>
          </>
        ) : (
          <>
            <h2 className="t-title">{t('props.looking')}</h2>
            <p className="muted">{t('props.lookingHint')}</p>
          </>
        )}
        <Button variant="primary" onClick={() => nav.push('pair')} data-testid="to-pair">
          {t('props.addProp')}
        </Button>
      </div>
    </Card>
  );
}

function FirmwareBanner({ rows }: { rows: DeviceRow[] }) {
  const t = useT();
  const carried = useSession((s) => s.info?.firmwareVersion);
  const busy = useOta((s) => s.busy);
  const old = rows.filter((d) => d.online && fwOlder(d.fw, carried));
  if (old.length === 0 || !carried) return null;
  return (
    <Card className="props-fw-banner">
      <span data-testid="fw-available">{t('props.fwAvailable', { v: carried })}</span>
      <Button
        variant="primary"
        size="sm"
        busy={busy}
        disabled={busy}
        data-testid="update-all"
        onClick={() =>
          updateFirmware(
            old.map((d) => d.mac),
            { force: false },
          )
        }
      >
        {t('props.updateAll', { n: old.length })}
      </Button>
    </Card>
  );
}

export function BatteryChip({ d }: { d: Pick<DeviceRow, 'batteryPct' | 'charging'> }) {
  const lang = useLang((s) => s.lang);
  const pct = d.batteryPct;
  return (
    <Chip tone={batteryTone(d)} testId="chip-battery">
      {pct === null || pct === undefined ? '?' : `${d.charging === 'charging' ? '⚡ ' : ''}${fmtPercent(pct, lang)}`}
    </Chip>
  );
}

export function SyncChip({ us, online }: { us: number | null | undefined; online: boolean }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const c = syncClass(us);
  if (c === 'unknown')
    return online ? (
      <Chip tone="danger" testId="chip-sync">
        {t('chk.unsynced')}
      </Chip>
    ) : null;
  const tone = c === 'good' ? 'success' : c === 'fair' ? 'warning' : 'danger';
  return (
    <Chip tone={tone} testId="chip-sync">
      ± {fmtSync(us as number, lang)}
    </Chip>
  );
}

function uploadPct(u: UploadProgress | undefined): number | null {
  if (!u || u.state !== 'uploading') return null;
  return u.total > 0 ? Math.floor((100 * u.sent) / u.total) : 0;
}

function PropCard({ d, assigned, onOpen }: { d: DeviceRow; assigned: boolean; onOpen: () => void }) {
  const t = useT();
  const carried = useSession((s) => s.info?.firmwareVersion);
  const vdevMac = useSession((s) => (s.vdev as { mac?: string } | null)?.mac);
  const upload = useSession((s) => s.uploads[d.mac]);
  const [blink, setBlink] = useState(0);
  const chip = statusChip(d, assigned);
  const pct = uploadPct(upload);
  const line = [
    profileName(d.profileId),
    d.pixelCount !== null && d.pixelCount !== undefined ? `${d.pixelCount} LED` : '',
    d.ip,
  ]
    .filter(Boolean)
    .join(' · ');
  return (
    <div className={`card props-card ${d.online ? '' : 'offline'}`} data-testid="prop-card" data-mac={d.mac}>
      <button type="button" className="props-card-main" onClick={onOpen}>
        <PropPicture mac={d.mac} profileId={d.profileId} name={d.name} lit={d.online} blinkKey={blink} />
        <span className="props-card-text">
          <span className="props-card-name">
            {d.name || shortMac(d.mac)}
            {vdevMac === d.mac && <Chip tone="select">{t('props.thisPhone')}</Chip>}
          </span>
          <span className="t-caption muted">{line}</span>
        </span>
      </button>
      <Button
        size="sm"
        disabled={!d.online}
        haptic="none"
        data-testid="blink"
        onClick={() => {
          haptics.trigger('medium');
          setBlink((n) => n + 1);
          void session.run((b) => b.deviceIdentify(d.mac));
        }}
      >
        {t('props.blink')}
      </Button>
      <div className="props-chips">
        <BatteryChip d={d} />
        <SyncChip us={d.syncErrUs} online={d.online} />
        <Chip tone={fwWarn(d.fw, carried) ? 'warning' : 'neutral'} testId="chip-fw">
          FW {d.fw ?? '?'}
        </Chip>
        {chip && <ChipView chip={chip} testId="chip-status" />}
        {d.rssi !== null && d.rssi !== undefined && <Chip>{d.rssi} dBm</Chip>}
      </div>
      {pct !== null && (
        <div className="props-progress" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
          <span style={{ width: `${pct}%` }} />
        </div>
      )}
    </div>
  );
}

export default function PropsScreen({ routeId }: ScreenProps) {
  const t = useT();
  const shown = useShown(routeId);
  const devices = useSession((s) => s.devices);
  const assigned = useAssigned();
  const [open, setOpen] = useState<string | null>(null);
  const rows = useMemo(() => sortProps(devices.filter((d) => (d.source as string) !== 'legacy')), [devices]);
  const online = rows.filter((d) => d.online).length;
  return (
    <section className="props-screen" data-testid="screen-devices">
      <Header online={online} shown={shown} />
      <Radar rows={rows} />
      <FirmwareBanner rows={rows} />
      {rows.length === 0 && (
        <Button variant="ghost" onClick={() => nav.push('explore.simulator')} data-testid="to-sim">
          {t('props.trySim')}
        </Button>
      )}
      <div className="props-list">
        {rows.map((d) => (
          <PropCard key={d.mac} d={d} assigned={assigned.has(d.mac)} onOpen={() => setOpen(d.mac)} />
        ))}
      </div>
      <LegacySection shown={shown} />
      {open && <PropSheet mac={open} onClose={() => setOpen(null)} />}
    </section>
  );
}
