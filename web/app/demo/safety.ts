// The demo's show-safety interface: health computed from the transport, the props and the session
// every 2 s and pushed as a health event; this instance always owns the props; no re-attach offer.
import type { DeviceRow, PlaybackState, ShowSummary } from '../binding/api.gen';
import type { DemoTimers } from './demoBackend';

export const DEMO_CONTROLLER_ID = 'demo0001';
const LOW_BATTERY_PCT = 35;
const ALARM_BATTERY_PCT = 15;

export interface SafetySources {
  timers: DemoTimers;
  transport(): PlaybackState;
  devices(): DeviceRow[];
  session(): ShowSummary | null;
  emit(event: string, payload: unknown): void;
}

const ownership = () => ({
  controllerId: DEMO_CONTROLLER_ID,
  owning: true,
  passive: false,
  sessionId: null,
  takeover: false,
  devicesFollowing: 0,
  foreign: [],
  priority: 100,
  persistent: false,
});

export function demoHealth(t: PlaybackState, devices: readonly DeviceRow[], s: ShowSummary | null) {
  const running = t.state === 'play' || t.state === 'pause';
  const byMac = new Map(devices.map((d) => [d.mac, d]));
  const props = (s?.slots ?? []).map((slot) => {
    const d = slot.mac ? byMac.get(slot.mac) : undefined;
    const state = !slot.mac
      ? 'unmapped'
      : !d?.online
        ? 'offline'
        : !running
          ? 'idle'
          : slot.loaded
            ? 'playing'
            : 'wrong_show';
    return {
      slot: slot.slot,
      mac: slot.mac,
      name: slot.name,
      state,
      batteryPct: d?.batteryPct ?? null,
      syncErrUs: d?.syncErrUs ?? null,
      freewheelS: null,
    };
  });
  const watched = s
    ? (s.slots.map((x) => (x.mac ? byMac.get(x.mac) : undefined)).filter(Boolean) as DeviceRow[])
    : devices;
  const alarms = watched
    .filter((d) => d.batteryPct !== null && d.batteryPct <= LOW_BATTERY_PCT)
    .map((d) => ({
      kind: 'prop',
      severity: d.batteryPct! <= ALARM_BATTERY_PCT && running ? 'alarm' : 'warn',
      slot: s?.slots.find((x) => x.mac === d.mac)?.slot ?? null,
      mac: d.mac,
      name: d.name,
      code: 'low_battery',
      params: { name: d.name, pct: d.batteryPct },
      message: `${d.name}: battery ${d.batteryPct} %`,
    }));
  const level = alarms.some((a) => a.severity === 'alarm') ? 'alarm' : alarms.length ? 'warn' : 'ok';
  const count = (st: string) => props.filter((p) => p.state === st).length;
  return {
    level,
    running,
    counts: {
      total: props.length,
      playing: running ? count('playing') : 0,
      dark: 0,
      unsynced: 0,
      wrongShow: count('wrong_show'),
      lowBattery: alarms.length,
      offline: running ? count('offline') : 0,
      freewheeling: 0,
      takenOver: 0,
    },
    alarms,
    props,
    owner: true,
    foreignController: null,
    audioStalled: false,
    timecodeLost: false,
  };
}

export function createDemoSafety(src: SafetySources) {
  const health = () => demoHealth(src.transport(), src.devices(), src.session());
  const timer = src.timers.setInterval(() => src.emit('lf://health', health()), 2000);
  return {
    answer(cmd: string, _args: Record<string, unknown>, session: () => ShowSummary | null) {
      switch (cmd) {
        case 'safety_health':
          return { handled: true, value: health() };
        case 'safety_ownership':
        case 'safety_take_over':
          return { handled: true, value: ownership() };
        case 'safety_reattach_offer':
          return { handled: true, value: null };
        case 'safety_reattach':
          return { handled: true, value: session() };
        case 'safety_release':
        case 'safety_reattach_dismiss':
        case 'safety_dmx_safe_now':
          return { handled: true, value: null };
        default:
          return { handled: false, value: undefined };
      }
    },
    dispose() {
      src.timers.clearInterval(timer);
    },
  };
}
