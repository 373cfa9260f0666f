// The pre-show checklist as one pure function of its inputs: the open session, the props, the
// network and key reports, the platform's report, the settings and the running set. The screen
// only draws what this returns, so every rule is tested here.
import type {
  DeviceKeyStatus,
  DeviceRow,
  PlatformStatus,
  PortStatus,
  SetListRun,
  ShowSummary,
} from '../binding/api.gen';
import type { Lang } from '../i18n/i18n';
import { fmtSync, isCharging, parseVersion, syncClass } from '../screens/play/readiness';

export type CheckGroup = 'props' | 'network' | 'audio' | 'phone';
export type CheckLevel = 'ok' | 'warn' | 'fail' | 'info';
export type CheckAction =
  'prepare' | 'devices' | 'openShow' | 'settings' | 'protect' | 'battery' | 'dnd' | 'sound' | 'security';

export interface Check {
  id: string;
  group: CheckGroup;
  level: CheckLevel;
  key: string;
  params?: Record<string, string | number>;
  action?: CheckAction;
}

export interface CheckSummary {
  checks: Check[];
  fail: number;
  warn: number;
  ok: number;
  ready: boolean;
}

export const GROUP_ORDER: readonly CheckGroup[] = ['props', 'network', 'audio', 'phone'];

export interface CheckInputs {
  session: Pick<ShowSummary, 'slots' | 'audio'> | null;
  devicesByMac: Record<string, DeviceRow>;
  net: Pick<PortStatus, 'portConflict' | 'key'> | null;
  keyReports: readonly Pick<DeviceKeyStatus, 'mac' | 'status'>[] | null;
  platform: Partial<PlatformStatus> | null;
  mobile: boolean;
  firmwareVersion: string | null;
  keepScreenOn: boolean;
  run: Pick<SetListRun, 'name' | 'count' | 'items'> | null;
  lang: Lang;
}

const SUPPORTED_MAJOR = 3;

function propChecks(i: CheckInputs, out: Check[]) {
  const s = i.session;
  if (!s) {
    out.push({ id: 'show', group: 'props', level: 'fail', key: 'pre.noShow', action: 'openShow' });
    return;
  }
  const slots = s.slots.length;
  const assigned = s.slots.filter((sl) => sl.mac);
  const online = assigned.map((sl) => i.devicesByMac[sl.mac as string]).filter((d): d is DeviceRow => !!d?.online);
  if (assigned.length < slots || online.length < assigned.length) {
    out.push({
      id: 'online',
      group: 'props',
      level: 'fail',
      key: 'pre.propsMissing',
      params: { n: slots - online.length, total: slots },
      action: 'devices',
    });
  } else {
    out.push({ id: 'online', group: 'props', level: 'ok', key: 'pre.propsOnline', params: { n: slots } });
  }
  const loaded = s.slots.filter((sl) => sl.loaded).length;
  if (loaded === slots) {
    out.push({ id: 'uploaded', group: 'props', level: 'ok', key: 'pre.uploadedAll', params: { n: slots } });
  } else {
    out.push({
      id: 'uploaded',
      group: 'props',
      level: 'fail',
      key: 'pre.uploadedSome',
      params: { n: loaded, total: slots },
      action: 'prepare',
    });
  }
  if (online.length === 0) return;

  // Battery: the lowest among the props not charging; among all when every reporting prop charges.
  const reporting = online.filter((d) => d.batteryPct !== null && Number.isFinite(d.batteryPct));
  if (reporting.length === 0) {
    out.push({ id: 'battery', group: 'props', level: 'warn', key: 'pre.batteryUnknown' });
  } else {
    const discharging = reporting.filter((d) => !isCharging(d));
    const pool = discharging.length > 0 ? discharging : reporting;
    const low = pool.reduce((a, b) => ((b.batteryPct as number) < (a.batteryPct as number) ? b : a));
    const p = low.batteryPct as number;
    const level: CheckLevel = discharging.length === 0 ? 'ok' : p <= 15 ? 'fail' : p <= 35 ? 'warn' : 'ok';
    out.push({
      id: 'battery',
      group: 'props',
      level,
      key: level === 'ok' ? 'pre.batteryOk' : 'pre.batteryLow',
      params: { name: low.name, p: Math.round(p) },
    });
  }

  const unsynced = online.filter((d) => d.syncErrUs === null || !Number.isFinite(d.syncErrUs)).length;
  if (unsynced > 0) {
    out.push({ id: 'sync', group: 'props', level: 'fail', key: 'pre.notSynced', params: { n: unsynced } });
  } else {
    const worst = Math.max(...online.map((d) => Math.abs(d.syncErrUs as number)));
    const cls = syncClass(worst);
    const level: CheckLevel = cls === 'good' ? 'ok' : cls === 'fair' ? 'warn' : 'fail';
    out.push({ id: 'sync', group: 'props', level, key: 'pre.sync', params: { v: fmtSync(worst, i.lang) } });
  }

  const versions = [...new Set(online.map((d) => d.fw ?? '?'))].sort().join(', ');
  const parsed = online.map((d) => parseVersion(d.fw));
  const wrongMajor = parsed.filter((v) => v !== null && v[0] !== SUPPORTED_MAJOR).length;
  const program = parseVersion(i.firmwareVersion);
  const older = program
    ? parsed.filter((v) => v !== null && v[0] === SUPPORTED_MAJOR && olderThan(v, program)).length
    : 0;
  if (wrongMajor > 0) {
    out.push({
      id: 'firmware',
      group: 'props',
      level: 'fail',
      key: 'pre.fwIncompatible',
      params: { n: wrongMajor, v: versions },
      action: 'devices',
    });
  } else if (older > 0) {
    out.push({
      id: 'firmware',
      group: 'props',
      level: 'warn',
      key: 'pre.fwOlder',
      params: { n: older, v: versions },
      action: 'devices',
    });
  } else {
    out.push({ id: 'firmware', group: 'props', level: 'ok', key: 'pre.fwOk', params: { v: versions } });
  }
}

function olderThan(a: [number, number, number], b: [number, number, number]): boolean {
  for (let k = 0; k < 3; k++) if (a[k] !== b[k]) return (a[k] as number) < (b[k] as number);
  return false;
}

function setChecks(i: CheckInputs, out: Check[]) {
  if (!i.run) return;
  const missing = i.run.items.filter((it) => it.missing).length;
  if (missing > 0) {
    out.push({ id: 'setlist', group: 'props', level: 'fail', key: 'pre.setMissing', params: { n: missing } });
  } else {
    out.push({
      id: 'setlist',
      group: 'props',
      level: 'ok',
      key: 'pre.setOk',
      params: { name: i.run.name, n: i.run.count },
    });
  }
}

function networkChecks(i: CheckInputs, out: Check[]) {
  const conflict = i.net?.portConflict;
  if (conflict) {
    out.push({ id: 'port', group: 'network', level: 'fail', key: 'pre.portConflict', params: { port: conflict.port } });
  }
  if (!i.net) return;
  if (!i.net.key.keySet) {
    out.push({ id: 'key', group: 'network', level: 'warn', key: 'pre.noKey', action: 'protect' });
    return;
  }
  const macs = i.session ? new Set(i.session.slots.map((sl) => sl.mac).filter(Boolean)) : null;
  const reports = (i.keyReports ?? []).filter((r) => !macs || macs.has(r.mac));
  const other = reports.filter((r) => r.status === 'mismatch' || r.status === 'locked').length;
  const open = reports.filter((r) => r.status === 'unprotected').length;
  if (other > 0) {
    out.push({
      id: 'key',
      group: 'network',
      level: 'fail',
      key: 'pre.keyOther',
      params: { n: other },
      action: 'protect',
    });
  } else if (open > 0) {
    out.push({
      id: 'key',
      group: 'network',
      level: 'warn',
      key: 'pre.keyOpen',
      params: { n: open },
      action: 'protect',
    });
  } else {
    out.push({
      id: 'key',
      group: 'network',
      level: 'ok',
      key: 'pre.keyOk',
      params: { fp: i.net.key.fingerprint ?? '' },
    });
  }
}

function audioChecks(i: CheckInputs, out: Check[]) {
  const audio = i.session?.audio;
  if (audio) {
    if (audio.error) {
      out.push({ id: 'audio', group: 'audio', level: 'fail', key: 'pre.audioError', params: { e: audio.error } });
    } else if (audio.hasAudio && audio.silent) {
      out.push({ id: 'audio', group: 'audio', level: 'warn', key: 'pre.silent', action: 'settings' });
    } else if (audio.hasAudio) {
      out.push({
        id: 'audio',
        group: 'audio',
        level: 'ok',
        key: 'pre.audioOk',
        params: { dev: audio.device ?? '', ms: Math.round(audio.outputLatencyMs) },
      });
    } else {
      out.push({ id: 'audio', group: 'audio', level: 'info', key: 'pre.noMusic' });
    }
  }
  const route = i.platform?.audioRoute;
  if (route) {
    const bt = route === 'bluetooth' || route === 'airplay';
    out.push({
      id: 'route',
      group: 'audio',
      level: bt ? 'warn' : 'ok',
      key: bt ? 'pre.routeWireless' : 'pre.routeOk',
      params: { r: route },
    });
  }
  const vol = i.platform?.mediaVolumePct;
  const plays = !!audio && audio.hasAudio && !audio.silent && !audio.error;
  if (plays && vol !== null && vol !== undefined && Number.isFinite(vol)) {
    if (vol === 0) out.push({ id: 'volume', group: 'audio', level: 'fail', key: 'pre.muted', action: 'sound' });
    else if (vol < 50)
      out.push({
        id: 'volume',
        group: 'audio',
        level: 'warn',
        key: 'pre.volumeLow',
        params: { p: Math.round(vol) },
        action: 'sound',
      });
  }
}

function phoneChecks(i: CheckInputs, out: Check[]) {
  const p = i.platform;
  const phone = i.mobile && !!p;
  if (phone) {
    out.push(
      p.batteryExempt
        ? { id: 'exempt', group: 'phone', level: 'ok', key: 'pre.exemptOk' }
        : { id: 'exempt', group: 'phone', level: 'fail', key: 'pre.exemptMissing', action: 'battery' },
    );
    if (p.powerSave === true)
      out.push({ id: 'saver', group: 'phone', level: 'warn', key: 'pre.powerSave', action: 'battery' });
    const pct = p.phoneBatteryPct;
    if (pct !== null && pct !== undefined && Number.isFinite(pct)) {
      const v = Math.round(pct);
      if (p.phoneCharging !== true && pct < 30) {
        out.push({
          id: 'phoneBattery',
          group: 'phone',
          level: pct < 15 ? 'fail' : 'warn',
          key: 'pre.phoneLow',
          params: { p: v },
        });
      } else {
        out.push({ id: 'phoneBattery', group: 'phone', level: 'ok', key: 'pre.phoneOk', params: { p: v } });
      }
    }
  }
  out.push(
    i.keepScreenOn
      ? { id: 'screen', group: 'phone', level: 'ok', key: 'pre.screenOn' }
      : { id: 'screen', group: 'phone', level: 'info', key: 'pre.screenLocks', action: 'settings' },
  );
  if (i.mobile && p?.screenLockSecure === false)
    out.push({ id: 'lock', group: 'phone', level: 'info', key: 'pre.noLock', action: 'security' });
  if (phone) {
    const dnd = p.dnd;
    if (dnd === 'off') out.push({ id: 'dnd', group: 'phone', level: 'warn', key: 'pre.dndOff', action: 'dnd' });
    else if (!dnd || dnd === 'unknown') out.push({ id: 'dnd', group: 'phone', level: 'info', key: 'pre.dndManual' });
    else out.push({ id: 'dnd', group: 'phone', level: 'ok', key: 'pre.dndOn' });
  }
}

/** Every check in its order, with the counts; ready while nothing fails. */
export function buildChecks(i: CheckInputs): CheckSummary {
  const checks: Check[] = [];
  propChecks(i, checks);
  setChecks(i, checks);
  networkChecks(i, checks);
  audioChecks(i, checks);
  phoneChecks(i, checks);
  const count = (l: CheckLevel) => checks.filter((c) => c.level === l).length;
  const fail = count('fail');
  return { checks, fail, warn: count('warn'), ok: count('ok'), ready: fail === 0 };
}
