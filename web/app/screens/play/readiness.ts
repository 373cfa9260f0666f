// Whether each slot of the open show can play: its checks in order, the worst level, the fleet's
// counts and the play gate. Pure functions of the session's records; the Props screen shares the
// battery and sync thresholds.
import type { DeviceRow, ShowSummary, SlotRow, UploadProgress } from '../../binding/api.gen';
import { fmtUnit, type Lang } from '../../i18n/i18n';

export type Level = 'green' | 'amber' | 'red';
export interface Check {
  id: 'assign' | 'online' | 'upload' | 'show' | 'sha' | 'battery' | 'fw' | 'sync' | 'pixels';
  level: Level;
  key: string;
  params?: Record<string, string | number>;
}
export interface SlotReadiness {
  checks: Check[];
  level: Level;
  /** Red only because the show is not loaded yet: the slot needs preparing. */
  pending: boolean;
}
export interface FleetReadiness {
  slots: Map<number, SlotReadiness>;
  level: Level;
  total: number;
  green: number;
  amber: number;
  red: number;
  pending: number;
  needsUpload: number;
}
export type Gate = 'ready' | 'partial' | 'none';

const RANK: Record<Level, number> = { green: 0, amber: 1, red: 2 };
export const worst = (a: Level, b: Level): Level => (RANK[b] > RANK[a] ? b : a);

export type BatteryClass = 'critical' | 'low' | 'ok' | 'unknown';
export function batteryClass(pct: number | null | undefined): BatteryClass {
  if (pct === null || pct === undefined || !Number.isFinite(pct)) return 'unknown';
  if (pct <= 15) return 'critical';
  if (pct <= 35) return 'low';
  return 'ok';
}

export type SyncClass = 'good' | 'fair' | 'poor' | 'unknown';
export function syncClass(us: number | null | undefined): SyncClass {
  if (us === null || us === undefined || !Number.isFinite(us)) return 'unknown';
  const a = Math.abs(us);
  if (a <= 2000) return 'good';
  if (a <= 5000) return 'fair';
  return 'poor';
}

/** A sync error as the chips show it: milliseconds with one decimal from 1 000 µs, else µs. */
export function fmtSync(us: number, lang: Lang): string {
  const a = Math.abs(us);
  return a >= 1000 ? fmtUnit(a / 1000, 'ms', lang, 1) : fmtUnit(Math.round(a), 'µs', lang);
}

/** The last three groups of a MAC. */
export function shortMac(mac: string): string {
  return mac.split(':').slice(-3).join(':');
}

/** A charging prop: the status field names the charger at work or a full battery. */
export function isCharging(d: Pick<DeviceRow, 'charging'>): boolean {
  return d.charging === 'charging' || d.charging === 'full';
}

/** "v" + major[.minor[.patch]], missing parts 0; null when it is not a version. */
export function parseVersion(v: string | null | undefined): [number, number, number] | null {
  const m = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?/.exec((v ?? '').trim());
  if (!m) return null;
  return [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)];
}

function olderThan(a: [number, number, number], b: [number, number, number]): boolean {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return (a[i] as number) < (b[i] as number);
  return false;
}

const SYNC_LEVEL: Record<Exclude<SyncClass, 'unknown'>, Level> = { good: 'green', fair: 'amber', poor: 'red' };

export function slotReadiness(
  slot: Pick<SlotRow, 'mac' | 'loaded' | 'verify' | 'pixelCount'>,
  device: DeviceRow | undefined,
  upload: UploadProgress | undefined,
  firmwareVersion: string | null | undefined,
  lang: Lang = 'en',
): SlotReadiness {
  const checks: Check[] = [];
  const done = (): SlotReadiness => {
    let level: Level = 'green';
    for (const c of checks) level = worst(level, c.level);
    const reds = checks.filter((c) => c.level === 'red');
    return { checks, level, pending: level === 'red' && reds.every((c) => c.key === 'chk.notLoaded') };
  };
  if (!slot.mac) {
    checks.push({ id: 'assign', level: 'red', key: 'chk.unassigned' });
    return done();
  }
  if (!device || !device.online) {
    checks.push({ id: 'online', level: 'red', key: 'chk.offline' });
    return done();
  }
  let uploading = false;
  if (upload && upload.kind === 'show') {
    if (upload.state === 'uploading') {
      const p = upload.total > 0 ? Math.floor((100 * upload.sent) / upload.total) : 0;
      checks.push({ id: 'upload', level: 'amber', key: 'chk.uploading', params: { p } });
      uploading = true;
    } else if (upload.state === 'failed') {
      checks.push({ id: 'upload', level: 'red', key: 'chk.uploadFailed' });
    }
  }
  if (!uploading)
    checks.push(
      slot.loaded
        ? { id: 'show', level: 'green', key: 'chk.loaded' }
        : { id: 'show', level: 'red', key: 'chk.notLoaded' },
    );
  if (slot.verify?.status === 'ok') checks.push({ id: 'sha', level: 'green', key: 'chk.shaOk' });
  else if (slot.verify?.status === 'mismatch') checks.push({ id: 'sha', level: 'red', key: 'chk.shaBad' });

  const battery = batteryClass(device.batteryPct);
  const p = device.batteryPct ?? 0;
  const charging = isCharging(device);
  if (battery === 'unknown') checks.push({ id: 'battery', level: 'amber', key: 'chk.batteryUnknown' });
  else if (battery === 'critical' && !charging)
    checks.push({ id: 'battery', level: 'red', key: 'chk.batteryLow', params: { p } });
  else if (battery === 'low' && !charging)
    checks.push({ id: 'battery', level: 'amber', key: 'chk.batteryLow', params: { p } });
  else checks.push({ id: 'battery', level: 'green', key: 'chk.battery', params: { p } });

  const fw = parseVersion(device.fw);
  const carried = parseVersion(firmwareVersion);
  if (fw && carried) {
    const v = (device.fw ?? '').trim().replace(/^v/, '');
    if (fw[0] !== 3) checks.push({ id: 'fw', level: 'red', key: 'chk.fwIncompatible', params: { v } });
    else if (olderThan(fw, carried)) checks.push({ id: 'fw', level: 'amber', key: 'chk.fwOld', params: { v } });
  }

  const sync = syncClass(device.syncErrUs);
  if (sync === 'unknown') checks.push({ id: 'sync', level: 'red', key: 'chk.unsynced' });
  else
    checks.push({
      id: 'sync',
      level: SYNC_LEVEL[sync],
      key: 'chk.sync',
      params: { v: fmtSync(device.syncErrUs as number, lang) },
    });

  const devPixels = device.pixelCount;
  if (devPixels !== null && devPixels !== undefined && slot.pixelCount > 0 && devPixels !== slot.pixelCount)
    checks.push({ id: 'pixels', level: 'amber', key: 'chk.pixels', params: { dev: devPixels, slot: slot.pixelCount } });
  return done();
}

export function fleetReadiness(
  session: Pick<ShowSummary, 'slots'> | null,
  devicesByMac: Record<string, DeviceRow>,
  uploads: Record<string, UploadProgress>,
  firmwareVersion: string | null | undefined,
  lang: Lang = 'en',
): FleetReadiness {
  const out: FleetReadiness = {
    slots: new Map(),
    level: 'green',
    total: 0,
    green: 0,
    amber: 0,
    red: 0,
    pending: 0,
    needsUpload: 0,
  };
  for (const slot of session?.slots ?? []) {
    const device = slot.mac ? devicesByMac[slot.mac] : undefined;
    const r = slotReadiness(slot, device, slot.mac ? uploads[slot.mac] : undefined, firmwareVersion, lang);
    out.slots.set(slot.slot, r);
    out.total++;
    out[r.level]++;
    out.level = worst(out.level, r.level);
    if (r.pending) out.pending++;
    if (device?.online && !slot.loaded) out.needsUpload++;
  }
  return out;
}

export function playGate(f: Pick<FleetReadiness, 'total' | 'level' | 'green' | 'amber'>): Gate {
  if (f.total === 0 || f.level !== 'red') return 'ready';
  return f.green + f.amber === 0 ? 'none' : 'partial';
}
