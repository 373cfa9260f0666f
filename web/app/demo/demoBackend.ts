// The demo back end: the whole back-end interface answered from memory, so the page runs in an
// ordinary browser with ten simulated props, a show library, a session with slot mapping,
// transport with countdown and loop, simulated uploads, network keys, firmware rows, a virtual
// prop, Bluetooth provisioning, permissions and the UI store. Clock, timers, fetch and the render
// engine are injected so tests run it on fake time.
import type {
  AppInfo,
  DeviceKeyResult,
  DeviceKeyRow,
  DeviceKeyStatus,
  DeviceRow,
  DeviceSecurityRow,
  FirmwareImageRow,
  NetworkKeyStatus,
  OtaResult,
  PlaybackState,
  PortStatus,
  ProfileStatus,
  Settings,
  ShowEntry,
  ShowSummary,
  SlotRow,
  SlotUploadRow,
  SlotVerify,
  UploadProgress,
  VdevStatus,
} from '../binding/api.gen';
import type { Backend, Invoke } from '../binding/backend';
import { COMMANDS, EVENTS, type CommandName, type EventName, type Handlers } from '../binding/commands';
import { readShowBundle, type ShowBundleContents } from '../authoring/compiler/bundle';
import { sha256Hex } from '../authoring/hash';
import { DEFAULT_SETTINGS } from '../session/sessionStore';
import { mapSlots, normalizeMac, type Assignment, type MapSlot } from './mapping';
import { baseRow, demoProps, VDEV_MAC, type DemoProp } from './props';
import { createDemoRandom } from './rng';
import { createDemoJam } from '../jam/demoJam';
import { createDemoGig } from './gig';
import { createDemoRemote } from './remote';
import { createDemoSafety } from './safety';
import { encodeVdevFrame } from '../explore/lightstick/vdevFrame';

export type Scenario = 'otherwifi' | 'fresh' | 'phone' | null;

export interface DemoTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

/** What the demo needs of the render engine: open a blob, render one frame of RGB bytes. */
export interface DemoEngine {
  openShow(bytes: Uint8Array): { render8(tUs: number): Uint8Array; close(): void };
}

export interface DemoOptions {
  now?: () => number;
  seed?: number;
  screenshot?: boolean;
  demoShowUrl?: string | null;
  uploadBps?: number;
  /** The page address's query, for the `sim` scenario switch. */
  search?: string;
  timers?: DemoTimers;
  fetch?: (url: string) => Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  engine?: () => Promise<DemoEngine>;
  randomBytes?: (n: number) => Uint8Array;
}

export interface DemoBackend extends Backend {
  kind: 'demo';
  readonly scenario: Scenario;
  /** Stops the demo's timers (tests; the page keeps one for its whole life). */
  dispose(): void;
}

export const DEMO_SELFTEST_GOLDEN = 'LF-SELFTEST v1 demo 3c9a51f0';
export const DEMO_OTA_PUBKEY = '5f1e0c7a9b3d24e68a0f13c5b7d92e4f6a1c8e0b3d5f7a9c2e4b6d8f0a1c3e5b';
const KEY_TEXT = 'device returned 401: network key required (Authorization: Bearer <key>)';
const NO_SHOW = 'no show is open';
const HEX64 = /^[0-9a-f]{64}$/;
const GENERIC_PROFILES = new Set([
  'lf.poi.apa102.20/20',
  'lf.poi.apa102.128/128',
  'lf.generic.strip.60/60',
  'sim-poi-60/60',
]);

export function scenarioOf(search: string): Scenario {
  const s = new URLSearchParams(search).get('sim');
  return s === 'otherwifi' || s === 'fresh' || s === 'phone' ? s : null;
}

const fail = (message: string): never => {
  throw new Error(message);
};
const copy = <T>(v: T): T => (v === undefined ? v : structuredClone(v));
const str = (v: unknown, d = '') => (typeof v === 'string' ? v : d);
const num = (v: unknown, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const obj = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const sha256Key = (hex: string) =>
  sha256Hex(Uint8Array.from(hex.match(/../g)!.map((b) => parseInt(b, 16)))).slice(0, 8);

interface LibraryItem {
  entry: ShowEntry;
  bytes: Uint8Array;
  bundle: ShowBundleContents;
}

interface ManifestSlot extends MapSlot {
  deviceId: string;
  buildId: string;
  sha256: string;
  hand: string | null;
  performer: string | null;
}

interface OpenSession {
  item: LibraryItem;
  overrides: Map<number, string>;
  mapping: Map<number, Assignment>;
  verified: Map<number, SlotVerify>;
}

interface VirtualProp {
  startedAt: number;
  name: string;
  pixels: number;
  handle: { key: string; h: ReturnType<DemoEngine['openShow']> } | null;
  lastEmitted: string;
}

function manifestSlots(item: LibraryItem): ManifestSlot[] {
  const devices = Array.isArray(item.bundle.manifest.devices) ? item.bundle.manifest.devices : [];
  return devices
    .map((d) => {
      const e = obj(d);
      const profileId = str(e.profileId);
      return {
        slot: num(e.slot),
        name: str(e.name),
        deviceId: str(e.deviceId),
        profileId,
        pixelCount: num(e.pixelCount),
        buildId: str(e.buildId),
        sha256: str(e.sha256),
        hand: typeof e.hand === 'string' ? e.hand : null,
        performer: typeof e.performer === 'string' ? e.performer : null,
        assignedMac: typeof e.assignedMac === 'string' ? e.assignedMac : null,
        profileType: (() => {
          const t = obj(item.bundle.profiles.get(profileId)).type;
          return typeof t === 'string' ? t : null;
        })(),
      };
    })
    .sort((a, b) => a.slot - b.slot);
}

export function createDemoBackend(options: DemoOptions = {}): DemoBackend {
  const now = options.now ?? (() => performance.now());
  const timers: DemoTimers = options.timers ?? {
    setTimeout: (f, ms) => globalThis.setTimeout(f, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id as number),
    setInterval: (f, ms) => globalThis.setInterval(f, ms),
    clearInterval: (id) => globalThis.clearInterval(id as number),
  };
  const search = options.search ?? (typeof location !== 'undefined' ? location.search : '');
  const scenario = scenarioOf(search);
  const screenshot = options.screenshot ?? false;
  const uploadBps = options.uploadBps ?? 400000;
  const storage =
    options.storage !== undefined ? options.storage : typeof localStorage !== 'undefined' ? localStorage : null;
  const doFetch = options.fetch ?? ((url: string) => fetch(url));
  const randomBytes = options.randomBytes ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)) as Uint8Array);
  const engineLoader =
    options.engine ??
    (async () => {
      const { loadSharedEngine } = await import('../explore/engine/engineWasm');
      return (await loadSharedEngine()) as unknown as DemoEngine;
    });
  const rng = createDemoRandom(options.seed ?? 7);
  const sleep = (ms: number) => new Promise<void>((r) => timers.setTimeout(r, ms));

  // ---- state -----------------------------------------------------------------------------------
  let settings: Settings = { ...DEFAULT_SETTINGS };
  const props = demoProps(rng, { screenshot, otherWifi: scenario === 'otherwifi' && !screenshot });
  if (scenario === 'fresh' && !screenshot) props.clear();
  const library = new Map<string, LibraryItem>();
  let uploads = new Map<string, UploadProgress>();
  const profileRows = new Map<string, ProfileStatus>();
  let session: OpenSession | null = null;
  const transport = {
    state: 'stop' as 'stop' | 'play' | 'pause',
    anchor: 0,
    pausePos: 0,
    loop: null as [number, number] | null,
    blackout: false,
    brightness: 1,
    epoch: 0,
  };
  const netKeys = new Map<string, string>();
  const deviceKeys = new Map<string, Map<string, string | null>>();
  let vdev: VirtualProp | null = null;
  const permissions: Record<string, string> = Object.fromEntries(
    ['localNetwork', 'nearbyWifi', 'bluetooth', 'notifications'].map((k) => [
      k,
      scenario === 'phone' ? 'prompt' : 'not-required',
    ]),
  );

  // ---- events ----------------------------------------------------------------------------------
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const addListener = (event: string, fn: (p: unknown) => void) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
  };
  const emitRaw = (event: string, payload: unknown) => {
    for (const fn of [...(listeners.get(event) ?? [])]) {
      try {
        fn(copy(payload));
      } catch (e) {
        console.error('demo event handler failed', e);
      }
    }
  };
  const emit = (name: EventName, payload: unknown) => emitRaw(EVENTS[name], payload);

  // ---- library ---------------------------------------------------------------------------------
  let loadDone: Promise<void> = Promise.resolve();

  function importBytes(bytes: Uint8Array, fileName: string, source: string): ShowEntry {
    const bundle = readShowBundle(bytes, { verify: source !== 'demo' });
    const id = sha256Hex(bytes).slice(0, 16);
    const have = library.get(id);
    if (have) return copy(have.entry);
    const m = bundle.manifest;
    const named = str(m.name).trim();
    const entry: ShowEntry = {
      id,
      name: named !== '' ? named : fileName.replace(/\.[^.]*$/, ''),
      fileName,
      showId: str(m.showId, '00000000'),
      durationMs: num(m.durationMs),
      deviceCount: Array.isArray(m.devices) ? m.devices.length : 0,
      hasAudio: bundle.audio !== null,
      sizeBytes: bytes.length,
      importedAt: Math.round(now()),
      lastOpenedAt: 0,
      source,
    };
    library.set(id, { entry, bytes, bundle });
    emit('library', libraryEntries());
    return copy(entry);
  }

  const libraryEntries = () =>
    [...library.values()]
      .map((i) => i.entry)
      .sort((a, b) => Math.max(b.lastOpenedAt, b.importedAt) - Math.max(a.lastOpenedAt, a.importedAt));

  // ---- network keys ----------------------------------------------------------------------------
  const netKey = () => netKeys.get(settings.showNetwork) ?? null;
  const devKeys = () => {
    let m = deviceKeys.get(settings.showNetwork);
    if (!m) deviceKeys.set(settings.showNetwork, (m = new Map()));
    return m;
  };
  const expectedKey = (mac: string): string | null => (devKeys().has(mac) ? devKeys().get(mac)! : netKey());
  const keyMatches = (p: DemoProp) => p.key === null || p.key === expectedKey(p.row.mac);
  const mayChange = (p: DemoProp) =>
    keyMatches(p) || (expectedKey(p.row.mac) === null && p.key !== null && p.key === netKey());
  const keyStatus = (): NetworkKeyStatus => {
    const k = netKey();
    return {
      network: settings.showNetwork,
      keySet: k !== null,
      fingerprint: k === null ? null : sha256Key(k),
      backend: k === null ? null : 'os_keychain',
      preferredBackend: 'os_keychain',
      warning: null,
    };
  };
  const portStatus = (): PortStatus => ({ localPort: 45455, portConflict: null, key: keyStatus() });
  const parseKey = (hex: unknown, strip: RegExp) => {
    const t = str(hex).replace(strip, '').toLowerCase();
    if (!HEX64.test(t)) fail(`network key must be 64 hex characters (got ${t.length})`);
    return t;
  };
  function setNetKey(hex: string): NetworkKeyStatus {
    netKeys.set(settings.showNetwork, hex);
    emit('net', portStatus());
    return keyStatus();
  }
  function clearNetKey(): NetworkKeyStatus {
    netKeys.delete(settings.showNetwork);
    const m = devKeys();
    for (const [mac, v] of [...m]) if (v === null) m.delete(mac);
    emit('net', portStatus());
    return keyStatus();
  }
  const deviceKeyRows = (): DeviceKeyRow[] =>
    [...devKeys()]
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([mac, k]) => ({ mac, kind: k === null ? 'none' : 'key', fingerprint: k === null ? null : sha256Key(k) }));

  // ---- transport -------------------------------------------------------------------------------
  function position(): number {
    if (transport.state === 'pause') return transport.pausePos;
    if (transport.state !== 'play') return 0;
    let p = now() - transport.anchor;
    const loop = transport.loop;
    if (loop && p >= loop[1]) p = loop[0] + ((p - loop[0]) % (loop[1] - loop[0]));
    return p;
  }
  const startsInMs = () => {
    if (transport.state !== 'play') return 0;
    const d = transport.pausePos - (now() - transport.anchor);
    return d > 0 ? d : 0;
  };
  const showIdNow = () => (session ? str(session.item.bundle.manifest.showId, '00000000') : '00000000');
  function transportView(): PlaybackState {
    return {
      state: transport.state,
      showId: showIdNow(),
      showTimeMs: transport.state === 'stop' ? 0 : Math.round(position()),
      durationMs: session ? num(session.item.bundle.manifest.durationMs) : 0,
      loopStartMs: transport.loop?.[0] ?? null,
      loopEndMs: transport.loop?.[1] ?? null,
      blackout: transport.blackout,
      brightness: transport.brightness,
      epoch: transport.epoch,
      startsInMs: Math.round(startsInMs()),
      clockStalled: false,
    };
  }
  const transportAnswer = () => {
    const v = transportView();
    emit('transport', v);
    return v;
  };

  // ---- session ---------------------------------------------------------------------------------
  const needSession = () => session ?? fail(NO_SHOW);
  const holds = (p: DemoProp | undefined, showId: string, buildId: string) =>
    !!p && p.row.showId === showId && p.buildId !== null && p.buildId.toLowerCase() === buildId.toLowerCase();

  function remap(): void {
    if (!session) return;
    const slots = manifestSlots(session.item);
    const rows = [...props.values()].map((p) => ({
      mac: p.row.mac,
      name: p.row.name,
      online: p.row.online,
      profileId: p.row.profileId,
      pixelCount: p.row.pixelCount,
    }));
    session.mapping = mapSlots(slots, rows, session.overrides, session.mapping);
  }

  function sessionView(): ShowSummary | null {
    if (!session) return null;
    const { item } = session;
    const m = item.bundle.manifest;
    const tempo = obj(m.tempo);
    const audio = obj(m.audio);
    const hasAudio = item.bundle.audio !== null;
    const showId = str(m.showId, '00000000');
    const slots: SlotRow[] = manifestSlots(item).map((s) => {
      const a = session!.mapping.get(s.slot) ?? { mac: null, reason: 'unassigned' as const };
      const v = session!.verified.get(s.slot);
      return {
        slot: s.slot,
        name: s.name,
        deviceId: s.deviceId,
        profileId: s.profileId,
        pixelCount: s.pixelCount,
        buildId: s.buildId,
        sha256: s.sha256,
        sizeBytes: item.bundle.devices.get(s.slot)?.length ?? 0,
        hand: s.hand,
        performer: s.performer,
        assignedMac: s.assignedMac,
        mac: a.mac,
        reason: a.reason,
        loaded: holds(a.mac ? props.get(a.mac) : undefined, showId, s.buildId),
        verify: v && v.mac === a.mac ? { ...v } : null,
      };
    });
    const markers = (Array.isArray(m.markers) ? m.markers : []).map((x) => {
      const e = obj(x);
      return {
        tMs: num(e.t ?? e.tMs),
        endMs: typeof (e.endT ?? e.endMs) === 'number' ? num(e.endT ?? e.endMs) : null,
        label: str(e.label),
        color: str(e.color),
      };
    });
    return {
      entry: copy(item.entry),
      showId,
      name: item.entry.name,
      durationMs: num(m.durationMs),
      meta: {
        markers,
        bpm: typeof tempo.bpm === 'number' ? tempo.bpm : null,
        beatsPerBar: typeof tempo.beatsPerBar === 'number' ? tempo.beatsPerBar : null,
        tempoOffsetMs: typeof tempo.offsetMs === 'number' ? tempo.offsetMs : null,
        audioOffsetMs: 0,
        audioGainDb: 0,
        slotExtra: slots.map((s) => ({ slot: s.slot, hand: s.hand, performer: s.performer })),
        createdWith: typeof m.createdWith === 'string' ? m.createdWith : null,
        timecode: null,
      },
      audio: {
        hasAudio,
        silent: !hasAudio || !settings.playAudio,
        device: hasAudio ? 'Demo output' : null,
        sampleRate: hasAudio ? 48000 : null,
        channels: hasAudio ? 2 : null,
        outputLatencyMs: hasAudio ? 22 : 0,
        offsetMs: num(audio.offsetMs) - settings.latencyOffsetMs,
        error: null,
      },
      slots,
    };
  }

  function refresh(): void {
    remap();
    emit('devices', devicesList());
    emit('session', sessionView());
    emit('transport', transportView());
  }
  const devicesList = (): DeviceRow[] => [...props.values()].map((p) => copy(p.row));

  function setOverride(slot: number, mac: string | null): ShowSummary {
    const s = needSession();
    const n = mac ? (normalizeMac(mac) ?? mac) : '';
    if (n !== '') for (const [k, v] of [...s.overrides]) if (k !== slot && v === n) s.overrides.delete(k);
    s.overrides.set(slot, n);
    s.mapping.delete(slot);
    refresh();
    return sessionView()!;
  }

  function closeSession(): void {
    transport.state = 'stop';
    transport.pausePos = 0;
    session = null;
    emit('session', null);
    emit('transport', transportView());
  }

  // ---- preflight -------------------------------------------------------------------------------
  async function preflight(force: boolean) {
    const s = needSession();
    const started = now();
    const showId = str(s.item.bundle.manifest.showId, '00000000');
    const rows: SlotUploadRow[] = [];
    const running: Promise<void>[] = [];
    let uploaded = 0;
    let skipped = 0;
    const keyFail = `network key rejected — set the show network's key in Settings (${KEY_TEXT})`;
    for (const slot of manifestSlots(s.item)) {
      const mac = s.mapping.get(slot.slot)?.mac ?? null;
      if (!mac) {
        rows.push({
          slot: slot.slot,
          mac: null,
          profile: null,
          uploaded: false,
          ok: false,
          error: 'no device assigned',
        });
        continue;
      }
      const p = props.get(mac);
      const row: SlotUploadRow = { slot: slot.slot, mac, profile: 'none', uploaded: false, ok: false, error: null };
      rows.push(row);
      if (!p || !p.row.online) {
        row.error = 'device offline';
        continue;
      }
      const reason = s.mapping.get(slot.slot)?.reason;
      const profileHeld = s.item.bundle.profiles.has(slot.profileId);
      if (
        profileHeld &&
        reason !== 'manual' &&
        reason !== 'assignedMac' &&
        slot.profileId !== '' &&
        (p.row.profileId ?? '') !== '' &&
        slot.profileId !== p.row.profileId &&
        !GENERIC_PROFILES.has(`${p.row.profileId}/${p.row.pixelCount}`)
      ) {
        row.error = `profile change needs confirmation: device runs ${p.row.profileId}, slot needs ${slot.profileId}`;
        continue;
      }
      if (profileHeld) {
        let state: string;
        if (p.row.profileId !== slot.profileId || p.row.pixelCount !== slot.pixelCount) {
          if (!keyMatches(p)) state = 'failed';
          else {
            p.row.profileId = slot.profileId;
            p.row.pixelCount = slot.pixelCount;
            state = 'pushed';
          }
        } else state = 'unchanged';
        row.profile = state;
        profileRows.set(mac, { mac, profileId: slot.profileId, state, error: state === 'failed' ? KEY_TEXT : null });
        emit('profiles', [...profileRows.values()]);
        if (state === 'failed') {
          row.error = `device profile: ${keyFail}`;
          continue;
        }
      }
      if (!keyMatches(p)) {
        row.error = keyFail;
        continue;
      }
      if (!force && holds(p, showId, slot.buildId)) {
        skipped++;
        s.verified.set(slot.slot, { mac, status: 'ok', deviceSha256: slot.sha256, message: null });
        row.ok = true;
        continue;
      }
      const blob = s.item.bundle.devices.get(slot.slot) ?? new Uint8Array(0);
      running.push(
        upload(mac, blob.length).then(() => {
          p.buildId = slot.buildId;
          p.sha256 = slot.sha256;
          p.row.showId = showId;
          p.row.showBuildId = slot.buildId;
          s.verified.set(slot.slot, { mac, status: 'ok', deviceSha256: slot.sha256, message: null });
          uploaded++;
          row.uploaded = true;
          row.ok = true;
        }),
      );
    }
    await Promise.all(running);
    rows.sort((a, b) => a.slot - b.slot);
    refresh();
    return {
      slots: rows,
      uploaded,
      failed: rows.filter((r) => !r.ok).length,
      skipped,
      durationMs: Math.round(now() - started),
    };
  }

  function upload(mac: string, total: number): Promise<void> {
    const t0 = now();
    const row: UploadProgress = { mac, kind: 'show', state: 'uploading', sent: 0, total, attempt: 1, error: null };
    uploads.set(mac, row);
    emit('uploads', [...uploads.values()]);
    return new Promise((resolve) => {
      const step = () => {
        row.sent = Math.min(total, Math.floor(((now() - t0) / 1000) * uploadBps));
        if (row.sent >= total) {
          row.state = 'done';
          emit('uploads', [...uploads.values()]);
          resolve();
          return;
        }
        emit('uploads', [...uploads.values()]);
        timers.setTimeout(step, 50);
      };
      timers.setTimeout(step, 50);
    });
  }

  // ---- virtual prop ----------------------------------------------------------------------------
  const vdevRow = () => props.get(VDEV_MAC)?.row ?? null;
  const vdevSlot = () => {
    if (!session) return null;
    for (const [slot, a] of session.mapping)
      if (a.mac === VDEV_MAC) return manifestSlots(session.item).find((s) => s.slot === slot) ?? null;
    return null;
  };
  function vdevStatus(): VdevStatus | null {
    const row = vdevRow();
    if (!vdev || !row) return null;
    const elapsed = now() - vdev.startedAt;
    const slot = vdevSlot();
    const showId = showIdNow();
    const held = !!slot && holds(props.get(VDEV_MAC), showId, slot.buildId);
    const playingOther = transport.state === 'play' && session !== null && !held;
    return {
      running: true,
      mac: VDEV_MAC,
      name: row.name,
      pixels: vdev.pixels,
      profileId: 'lf.stick.phone',
      ip: row.ip,
      udpPort: 45454,
      httpPort: 8080,
      state: playingOther ? 'idle' : (row.state ?? 'idle'),
      controller: elapsed >= 1200 ? '127.0.0.1:45455' : null,
      synced: elapsed >= 1800,
      syncErrUs: 140,
      show: held ? { showId, buildId: slot!.buildId, durationMs: num(session!.item.bundle.manifest.durationMs) } : null,
      showTimeMs: held && transport.state !== 'stop' ? Math.round(position()) : null,
      batteryPct: 76,
      uptimeS: Math.floor(elapsed / 1000),
    };
  }
  const vdevKeyOf = (s: VdevStatus | null) => JSON.stringify(s && { ...s, uptimeS: 0, showTimeMs: 0 });
  function emitVdev() {
    const s = vdevStatus();
    if (vdev) vdev.lastEmitted = vdevKeyOf(s);
    emit('vdev', s);
    return s;
  }
  const vdevName = (v: unknown) => str(v).trim().slice(0, 32);

  // ---- prop tick -------------------------------------------------------------------------------
  function tick(): void {
    const starts = startsInMs();
    const showId = session ? showIdNow() : null;
    const pos = Math.round(position());
    for (const p of props.values()) {
      if (!p.row.online) continue;
      if (transport.state === 'play')
        p.row.state =
          starts > 0 ? 'armed' : showId !== null && p.row.showId === showId && p.buildId ? 'playing' : 'error';
      else p.row.state = transport.state === 'pause' ? 'paused' : 'idle';
      // The rows' show time is unsigned, as the props report it: a lead-in shows 0.
      p.row.showTimeMs = Math.max(0, pos);
      const e = p.row.syncErrUs;
      if (e !== null && e < 2000) p.row.syncErrUs = Math.max(60, Math.round(0.9 * e + rng.draw() * 120));
      p.row.lastSeenMs = Math.round(rng.draw() * 900);
    }
    emit('devices', devicesList());
    if (transport.state !== 'stop') emit('transport', transportView());
    if (session) emit('session', sessionView());
  }
  function vdevCheck(): void {
    if (!vdev) return;
    const s = vdevStatus();
    if (vdevKeyOf(s) !== vdev.lastEmitted) emitVdev();
  }
  const intervals = [timers.setInterval(tick, 500), timers.setInterval(vdevCheck, 500)];
  const safety = createDemoSafety({
    timers,
    transport: () => transportView(),
    devices: () => devicesList(),
    session: () => sessionView(),
    emit: emitRaw,
  });

  // ---- the commands ----------------------------------------------------------------------------
  const appInfo = (): AppInfo => ({
    version: '3.5.0',
    platform: 'web',
    mobile: scenario === 'phone',
    dataDir: '(browser)',
    nativeBle: false,
    firmwareVersion: '3.2.0',
    firmwareBoards: ['s3_v2', 's3_devkit', 'esp32_apa102', 'esp32_ws2812'],
    selftestGolden: DEMO_SELFTEST_GOLDEN,
  });
  const platformStatus = () => ({
    platform: 'web',
    osVersion: '',
    showMode: transport.state !== 'stop',
    multicastLock: false,
    wifiLock: false,
    wakeLock: false,
    batteryExempt: true,
    keepScreenOn: settings.keepScreenOn,
    audioSession: 'n/a',
    wifiSsid: scenario === 'otherwifi' ? 'Hotel-Guest' : 'Lumaforge-Show',
    wifiBound: false,
    dnd: 'off',
    screenLockSecure: true,
    powerSave: false,
    phoneBatteryPct: 78,
    phoneCharging: false,
    audioRoute: 'bluetooth',
    mediaVolumePct: 85,
  });
  const nothing = async () => null;
  const knownProp = (mac: unknown) => props.get(normalizeMac(mac) ?? str(mac)) ?? null;
  const macList = (v: unknown) => (Array.isArray(v) ? v.map((m) => normalizeMac(m) ?? str(m)) : []);

  const methods = {
    async appInfo() {
      return appInfo();
    },
    async settingsGet() {
      return { ...settings };
    },
    async settingsSet(s: Settings | null | undefined) {
      const before = settings.showNetwork;
      settings = { ...DEFAULT_SETTINGS, ...(s ?? {}) };
      if (settings.showNetwork !== before) emit('net', portStatus());
      emit('session', sessionView());
      return { ...settings };
    },
    async diagnostics() {
      const rows = [...props.values()];
      return {
        authFailures: 0,
        beaconsSent: 1200,
        bundledFirmware: null,
        decodeErrors: 0,
        devicesKnown: rows.length,
        devicesOnline: rows.filter((p) => p.row.online).length,
        interfaces: [
          {
            broadcast: scenario === 'otherwifi' ? '10.0.0.255' : '192.168.4.255',
            ip: scenario === 'otherwifi' ? '10.0.0.23' : '192.168.4.2',
            loopback: false,
            name: 'Wi-Fi',
            netmask: '255.255.255.0',
          },
          { broadcast: '127.255.255.255', ip: '127.0.0.1', loopback: true, name: 'Loopback', netmask: '255.0.0.0' },
        ],
        localPort: 45455,
        newDevicesRefused: 0,
        packetsIn: 5400,
        player: { lastError: null, outputLatencyUs: 22000, stalledFrames: 0, underruns: 0 },
        platform: platformStatus(),
        portConflict: null,
        replayDrops: 0,
        senderId: 'demo0001',
        syncRequests: 300,
      };
    },
    async uiStoreGet(key: string) {
      try {
        const v = storage?.getItem(`lf.ui.${key}`);
        return v === null || v === undefined ? null : JSON.parse(v);
      } catch {
        return null;
      }
    },
    async uiStoreSet(key: string, value: unknown) {
      try {
        if (value === null || value === undefined) storage?.removeItem(`lf.ui.${key}`);
        else storage?.setItem(`lf.ui.${key}`, JSON.stringify(value));
      } catch {
        /* a full or blocked storage loses the entry */
      }
      return null;
    },
    async checkPermissions() {
      return { states: { ...permissions } };
    },
    async requestPermissions() {
      for (const k of Object.keys(permissions)) if (permissions[k] === 'prompt') permissions[k] = 'granted';
      return { states: { ...permissions } };
    },
    async requestBatteryExemption() {
      return true;
    },
    openAppSettings: nothing,
    setKeepScreenOn: nothing,
    moveToBackground: nothing,
    openSystemSettings: nothing,
    bleIdentify: nothing,
    deviceReboot: nothing,
    deviceTest: nothing,
    legacyUpgrade: nothing,
    async takePendingOpenFiles() {
      return [] as string[];
    },
    async legacyDevices() {
      return [];
    },
    async appExit(mode: string) {
      if (mode === 'stop') {
        transport.state = 'stop';
        transport.pausePos = 0;
        transport.epoch++;
        emit('transport', transportView());
      }
      emit(
        'log',
        mode === 'keep'
          ? { level: 'warn', message: 'exit: the show keeps running on the props' }
          : { level: 'info', message: 'exit: show stopped' },
      );
      return null;
    },

    // library
    async libraryList() {
      await loadDone;
      return copy(libraryEntries());
    },
    async libraryImportUrl(url: string) {
      const res = await doFetch(url);
      if (!res.ok) fail(`HTTP ${res.status}`);
      const bytes = new Uint8Array(await res.arrayBuffer());
      const last = str(url).split(/[?#]/)[0]!.split('/').pop() ?? '';
      return importBytes(bytes, last !== '' ? decodeURIComponent(last) : 'download.lfshow', 'url');
    },
    async libraryImportPath() {
      return fail('file paths are not available in the browser');
    },
    async libraryRename(id: string, name: string) {
      const item = library.get(id) ?? fail('show not found');
      item.entry.name = str(name);
      emit('library', libraryEntries());
      return copy(item.entry);
    },
    async libraryDelete(id: string) {
      if (session?.item.entry.id === id) closeSession();
      library.delete(id);
      emit('library', libraryEntries());
      return null;
    },

    // session and mapping
    async showOpen(id: string) {
      await loadDone;
      const item = library.get(id) ?? fail('show not found');
      if (transport.state !== 'stop') fail('stop the running show first');
      item.entry.lastOpenedAt = Math.round(now());
      session = { item, overrides: new Map(), mapping: new Map(), verified: new Map() };
      uploads = new Map();
      emit('uploads', []);
      refresh();
      return sessionView()!;
    },
    async showClose() {
      closeSession();
      return null;
    },
    async sessionGet() {
      return sessionView();
    },
    async mappingSet(slot: number, mac: string | null) {
      const s = needSession();
      if (mac === 'auto') {
        s.overrides.delete(slot);
        s.mapping.delete(slot);
        refresh();
        return sessionView()!;
      }
      return setOverride(slot, mac);
    },
    async mappingConfirmProfile(slot: number) {
      const s = needSession();
      const mac = s.mapping.get(slot)?.mac ?? fail(`slot ${slot} has no device assigned`);
      return setOverride(slot, mac);
    },
    async mappingReset() {
      const s = needSession();
      s.overrides.clear();
      s.mapping.clear();
      refresh();
      return sessionView()!;
    },
    async preflightRun(force: boolean | null) {
      return preflight(force === true);
    },

    // transport
    async transportGet() {
      return transportView();
    },
    async play(fromMs: number | null, countdownS: number | null) {
      needSession();
      const lead = countdownS ?? settings.countdownS;
      const leadMs = lead === 0 ? 400 : lead * 1000;
      if (transport.state === 'pause' && (fromMs === null || fromMs === undefined)) {
        transport.anchor = now() + leadMs - transport.pausePos;
      } else if (transport.state !== 'play' || (fromMs !== null && fromMs !== undefined)) {
        transport.pausePos = Math.max(0, fromMs ?? 0);
        transport.anchor = now() + leadMs - transport.pausePos;
      }
      transport.state = 'play';
      transport.epoch++;
      return transportAnswer();
    },
    async pause() {
      if (transport.state === 'play') {
        transport.pausePos = Math.max(0, position());
        transport.state = 'pause';
        transport.epoch++;
      }
      return transportAnswer();
    },
    async stop() {
      transport.state = 'stop';
      transport.pausePos = 0;
      transport.epoch++;
      return transportAnswer();
    },
    async seek(ms: number) {
      if (transport.state === 'play') transport.anchor = now() - num(ms);
      else transport.pausePos = num(ms);
      transport.epoch++;
      return transportAnswer();
    },
    async setLoop(startMs: number | null, endMs: number | null) {
      const both = typeof startMs === 'number' && typeof endMs === 'number';
      if (both && endMs! <= startMs!) fail('loop end must be after loop start');
      transport.loop = both ? [startMs!, endMs!] : null;
      transport.epoch++;
      return transportAnswer();
    },
    async setBrightness(v: number) {
      transport.brightness = Math.min(1, Math.max(0, num(v, 1)));
      return transportAnswer();
    },
    async setBlackout(on: boolean) {
      transport.blackout = on === true;
      return transportAnswer();
    },

    // props
    async devicesList() {
      return devicesList();
    },
    async devicesFlash(macs: string[] | null) {
      return macList(macs).filter((m) => props.get(m)?.row.online).length;
    },
    async deviceIdentify(mac: string) {
      if (!knownProp(mac)?.row.online) fail('device offline');
      return null;
    },
    async deviceRename(mac: string, name: string) {
      const p = knownProp(mac) ?? fail('unknown device');
      p.row.name = str(name).trim();
      refresh();
      return null;
    },
    async deviceSelftest() {
      return { message: DEMO_SELFTEST_GOLDEN, pass: true };
    },
    async deviceForget(mac: string) {
      const key = normalizeMac(mac) ?? str(mac);
      const had = props.delete(key);
      refresh();
      return had;
    },
    async deviceAddIp() {
      return fail('not available in the demo');
    },

    // firmware
    async firmwareImages(): Promise<FirmwareImageRow[]> {
      return [
        ['s3_v2', 's3_v2', 1517840, false],
        ['s3_v2', 's3_v2_signed', 1518096, true],
        ['s3_devkit', 's3_devkit', 1495296, false],
        ['esp32_apa102', 'esp32_apa102', 1260592, false],
        ['esp32_ws2812', 'esp32_ws2812', 1379248, false],
      ].map(([board, env, size, enforces]) => ({
        board: board as string,
        env: env as string,
        size: size as number,
        signed: true,
        enforcesSignature: enforces as boolean,
      }));
    },
    async otaUpdate(macs: string[], imagePath: string | null, _force: boolean, sigPath: string | null) {
      return macList(macs).map((mac): OtaResult => {
        const p = props.get(mac);
        if (!p)
          return {
            mac,
            ok: false,
            skipped: false,
            error: 'unknown device',
            board: null,
            signed: false,
            signatureRequired: false,
          };
        if (p.signedOta && imagePath && !sigPath)
          return {
            mac,
            ok: false,
            skipped: false,
            error: 'this prop only accepts signed firmware (signed OTA): no signature (.sig) was found for the image',
            board: 's3_v2',
            signed: false,
            signatureRequired: true,
          };
        const skipped = !imagePath && p.row.fw === '3.2.0';
        p.row.fw = '3.2.0';
        return {
          mac,
          ok: true,
          skipped,
          error: null,
          board: 's3_v2',
          signed: !skipped && (!imagePath || !!sigPath),
          signatureRequired: p.signedOta,
        };
      });
    },
    async deviceSecurity(macs: string[]) {
      return macList(macs).map((mac): DeviceSecurityRow => {
        const p = props.get(mac);
        if (!p?.row.online)
          return { mac, board: null, signedOta: null, otaPubkey: null, netKeySet: null, error: 'device offline' };
        return {
          mac,
          board: 's3_v2',
          signedOta: p.signedOta,
          otaPubkey: p.signedOta ? DEMO_OTA_PUBKEY : null,
          netKeySet: p.key !== null,
          error: null,
        };
      });
    },
    async profileStatuses() {
      return [...profileRows.values()].map((r) => ({ ...r }));
    },

    // network keys
    async netStatus() {
      return portStatus();
    },
    async netRestart() {
      return portStatus();
    },
    async netKeySet(hex: string) {
      return setNetKey(parseKey(hex, /^\s+|\s+$/g));
    },
    async netKeyGenerate() {
      return setNetKey([...randomBytes(32)].map((b) => b.toString(16).padStart(2, '0')).join(''));
    },
    async netKeyClear() {
      return clearNetKey();
    },
    async netKeyReveal() {
      return netKey();
    },
    async netProtectDevices(macs: string[]) {
      return macList(macs).map((mac): DeviceKeyResult => {
        const p = props.get(mac);
        if (!p?.row.online) return { mac, ok: false, error: 'device offline' };
        if (!mayChange(p)) return { mac, ok: false, error: `the device has another key (${KEY_TEXT})` };
        p.key = netKey();
        devKeys().delete(mac);
        return { mac, ok: true, error: null };
      });
    },
    async netRemoveProtection(macs: string[], forgetKey: boolean) {
      const results = macList(macs).map((mac): DeviceKeyResult => {
        const p = props.get(mac);
        if (!p?.row.online) return { mac, ok: false, error: 'device offline' };
        if (!mayChange(p)) return { mac, ok: false, error: `the device has another key (${KEY_TEXT})` };
        p.key = null;
        devKeys().set(mac, null);
        return { mac, ok: true, error: null };
      });
      const forget = forgetKey === true && results.every((r) => r.ok) && netKey() !== null;
      if (forget) clearNetKey();
      else emit('net', portStatus());
      return { results, keyForgotten: forget };
    },
    async netDeviceKeys() {
      return deviceKeyRows();
    },
    async netDeviceKeySet(mac: string, hex: string) {
      const k = parseKey(hex, /\s+/g);
      const m = normalizeMac(mac) ?? str(mac);
      if (k === netKey()) devKeys().delete(m);
      else devKeys().set(m, k);
      return deviceKeyRows();
    },
    async netDeviceKeyClear(mac: string) {
      devKeys().delete(normalizeMac(mac) ?? str(mac));
      return deviceKeyRows();
    },
    async netKeyStatuses(macs: string[] | null) {
      const list =
        macs === null || macs === undefined
          ? [...props.values()].filter((p) => p.row.online).map((p) => p.row.mac)
          : macList(macs);
      const out: DeviceKeyStatus[] = [];
      for (const mac of list) {
        const p = props.get(mac);
        if (!p) continue;
        const exp = expectedKey(mac);
        const controller_key = exp === null ? null : sha256Key(exp);
        if (!p.row.online) {
          out.push({ mac, status: 'unknown', device_key_set: null, controller_key, detail: null });
          continue;
        }
        const status: DeviceKeyStatus['status'] =
          p.key !== null
            ? exp === null
              ? 'locked'
              : p.key === exp
                ? 'match'
                : 'mismatch'
            : exp !== null
              ? 'unprotected'
              : 'open';
        out.push({ mac, status, device_key_set: p.key !== null, controller_key, detail: null });
      }
      return out;
    },

    // virtual prop
    async vdevGet() {
      return vdevStatus();
    },
    async vdevStart(o: { name?: string | null; pixels?: number | null } | null) {
      const name = vdevName(o?.name);
      const pixels = o?.pixels ?? vdev?.pixels ?? 72;
      if (!Number.isInteger(pixels) || pixels < 8 || pixels > 288) fail('pixel count must be 8–288');
      if (!vdev || !props.has(VDEV_MAC)) {
        vdev = { startedAt: now(), name, pixels, handle: null, lastEmitted: '' };
        props.set(VDEV_MAC, {
          buildId: null,
          sha256: null,
          key: null,
          signedOta: false,
          row: baseRow({
            mac: VDEV_MAC,
            name: name || 'Light stick 1A2B',
            ip: '192.168.4.99',
            httpPort: 8080,
            fwBuild: 'phone',
            profileId: 'lf.stick.phone',
            pixelCount: pixels,
            batteryPct: 76,
            batteryMv: 3984,
            charging: 'no',
            rssi: -42,
            syncErrUs: 140,
            tempC: 33,
            uptimeS: 0,
          }),
        });
      } else if (name) props.get(VDEV_MAC)!.row.name = name;
      refresh();
      return emitVdev()!;
    },
    async vdevRename(name: string) {
      const n = vdevName(name);
      if (!n) fail('the name must not be empty');
      const row = vdevRow();
      if (row) row.name = n;
      refresh();
      return emitVdev();
    },
    async vdevStop() {
      if (session) for (const [k, v] of [...session.overrides]) if (v === VDEV_MAC) session.overrides.delete(k);
      props.delete(VDEV_MAC);
      vdev?.handle?.h.close();
      vdev = null;
      refresh();
      emit('vdev', null);
      return null;
    },

    // Bluetooth
    async bleScan() {
      await sleep(600);
      return [
        { id: 'demo-ble-1', name: 'Lumaforge-7A3C', rssi: -52, state: 2, capabilities: 7 },
        { id: 'demo-ble-2', name: 'Lumaforge-19F0', rssi: -71, state: 1, capabilities: 7 },
      ];
    },
    async bleProvision(args: { ssid?: string } | null) {
      await sleep(900);
      return {
        ok: true,
        url: 'http://192.168.4.31/',
        error: null,
        deviceInfo: ['Lumaforge prop', '3.2.0', 'ESP32-S3', str(args?.ssid)],
      };
    },
  };

  const vdevFrame = async (aheadMs: number): Promise<Uint8Array | null> => {
    const st = vdevStatus();
    if (!vdev || !st) return null;
    const slot = vdevSlot();
    const held = !!slot && holds(props.get(VDEV_MAC), showIdNow(), slot.buildId);
    const row = vdevRow()!;
    let rgb = new Uint8Array(vdev.pixels * 3);
    let t: number | null = null;
    if (held && (row.state === 'playing' || row.state === 'paused')) {
      t = row.state === 'playing' ? position() + num(aheadMs) : position();
      const key = `${slot!.slot}/${slot!.buildId}`;
      try {
        if (!vdev.handle || vdev.handle.key !== key) {
          vdev.handle?.h.close();
          const engine = await engineLoader();
          const blob = session!.item.bundle.devices.get(slot!.slot)!;
          if (!vdev) return null;
          vdev.handle = { key, h: engine.openShow(blob) };
        }
        const frame = vdev.handle.h.render8(Math.round(Math.max(0, t) * 1000));
        rgb = new Uint8Array(vdev.pixels * 3);
        rgb.set(frame.subarray(0, rgb.length));
        const gain = transport.blackout ? 0 : transport.brightness;
        if (gain < 1) for (let i = 0; i < rgb.length; i++) rgb[i] = Math.round(rgb[i]! * gain);
      } catch (e) {
        console.error('demo virtual prop: render failed', e);
        rgb = new Uint8Array(vdev.pixels * 3);
      }
    }
    return encodeVdevFrame(st.state, t, rgb);
  };

  const jam = createDemoJam({ now, timers, random: () => rng.draw(), session: () => sessionView(), emit: emitRaw });
  const gig = createDemoGig({
    now,
    jam: {
      running: () => jam.running(),
      start: () => void jam.answer('jam_start', {}),
      end: () => jam.end(),
    },
    timers,
    rng,
    emit,
    language: () => settings.language,
    library: () => libraryEntries(),
    session: () => sessionView(),
    transport: () => transportView(),
    devices: () => devicesList(),
    openShow: (id) => methods.showOpen(id),
    preflight: (force) => preflight(force),
    play: (fromMs, countdownS) => methods.play(fromMs, countdownS),
    pause: () => methods.pause(),
    stop: () => methods.stop(),
    setBrightness: (v) => methods.setBrightness(v),
  });
  Object.assign(methods, gig.methods);
  const remote = createDemoRemote({
    now,
    wall: () => Date.now(),
    timers,
    rng,
    emit,
    session: () => sessionView(),
    transport: () => transportView(),
    run: () => gig.runView(),
    devices: () => devicesList(),
    go: () => gig.methods.setlistGo(),
    stop: () => methods.stop(),
    pause: () => methods.pause(),
    next: () => gig.methods.setlistJumpBy(1),
    prev: () => gig.methods.setlistJumpBy(-1),
    blackout: (on) => methods.setBlackout(on),
    brightness: (v) => methods.setBrightness(v),
  });
  Object.assign(methods, remote.methods);
  let setlistSafety = { ...gig.setlistSafety };

  const unsupported = (name: string) => async () => fail(`${name}: not available in the demo`);
  const all = methods as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
  for (const name of Object.keys(COMMANDS) as CommandName[])
    if (!all[name]) all[name] = unsupported(COMMANDS[name].cmd);

  // Raw invoke: the tables' commands by their names, the safety interface, the mobile plugin's
  // commands with their desktop answers, and the shell's refusal of any other name.
  const byCmd = new Map<string, CommandName>();
  for (const name of Object.keys(COMMANDS) as CommandName[]) byCmd.set(COMMANDS[name].cmd, name);
  const pluginAnswers: Record<string, () => unknown> = {
    'plugin:lf-mobile|platform_status': platformStatus,
    'plugin:lf-mobile|haptic': () => null,
    'plugin:lf-mobile|open_store_page': () => null,
    'plugin:lf-mobile|request_review': () => ({ available: false }),
    'plugin:lf-mobile|check_app_update': () => ({ supported: false, available: false }),
    'plugin:lf-mobile|safe_area_insets': () => ({ top: 0, bottom: 0, left: 0, right: 0 }),
    'plugin:lf-mobile|share': () => ({ shared: false }),
    'plugin:lf-mobile|notify_status': () => ({ supported: false, permission: 'denied', enabled: false, scheduled: 0 }),
    'plugin:lf-mobile|notify_request': () => ({ supported: false, permission: 'denied', enabled: false, scheduled: 0 }),
    'plugin:lf-mobile|notify_schedule': () => ({ scheduled: 0 }),
    'plugin:lf-mobile|notify_cancel_all': () => ({ scheduled: 0 }),
    'plugin:lf-mobile|midi_devices': () => ({ supported: false, devices: [], openId: null }),
    'plugin:lf-mobile|midi_open': () => ({ supported: false, devices: [], openId: null }),
  };
  const invoke = (async (cmd: string, args?: unknown) => {
    const a = obj(args);
    const name = byCmd.get(cmd);
    if (name) {
      const spec = COMMANDS[name] as { args: readonly (string | readonly [string, unknown])[]; record?: boolean };
      if (spec.record) return all[name]!(a);
      return all[name]!(
        ...spec.args.map((s) => {
          const [k, d] = typeof s === 'string' ? [s, null] : s;
          return a[k] === undefined ? d : a[k];
        }),
      );
    }
    if (cmd === 'vdev_frame') return (await vdevFrame(num(a.aheadMs))) ?? new Uint8Array(0);
    if (cmd === 'library_bytes') return backend.libraryBytes(str(a.id));
    if (cmd === 'show_slot_lfsb') return backend.slotLfsb(num(a.slot));
    // The exit guard's question, answered as the program answers it: a show that is not stopped.
    if (cmd === 'app_exit_needs_confirmation') return transport.state !== 'stop';
    if (cmd === 'setlist_safety_get') return { ...setlistSafety };
    if (cmd === 'setlist_safety_set') {
      setlistSafety = { holdOnFailedPrepare: obj(a.safety).holdOnFailedPrepare === true };
      return { ...setlistSafety };
    }
    const j = jam.answer(cmd, a);
    if (j.handled) return j.value;
    const s = safety.answer(cmd, a, () => sessionView());
    if (s.handled) return s.value;
    const plugin = pluginAnswers[cmd];
    if (plugin) return plugin();
    return fail(`unknown command: ${cmd}`);
  }) as Invoke;

  const backend: DemoBackend = {
    ...(all as unknown as Backend),
    kind: 'demo',
    canScanQr: false,
    scenario,
    invoke,
    async listen(event, handler) {
      const off = addListener(event, handler);
      return async () => {
        off();
      };
    },
    async libraryImportBytes(bytes, name) {
      return importBytes(bytes, name, 'file');
    },
    async libraryBytes(id) {
      await loadDone;
      return (library.get(id) ?? fail('show not found')).bytes;
    },
    async slotLfsb(slot) {
      const s = needSession();
      return s.item.bundle.devices.get(slot) ?? fail(`no slot ${slot}`);
    },
    vdevFrame,
    pickShowFile: async () => null,
    pickFirmwareFile: async () => null,
    pickSignatureFile: async () => null,
    scanQr: async () => null,
    subscribe(handlers: Handlers) {
      const offs: (() => void)[] = [];
      for (const name of Object.keys(EVENTS) as EventName[]) {
        const h = handlers[name];
        if (h) offs.push(addListener(EVENTS[name], h as (p: unknown) => void));
      }
      return async () => {
        for (const off of offs) off();
      };
    },
    dispose() {
      for (const id of intervals) timers.clearInterval(id);
      safety.dispose();
      gig.dispose();
      remote.dispose();
      jam.end();
      vdev?.handle?.h.close();
    },
  };

  if (options.demoShowUrl !== null && scenario !== 'fresh') {
    const url = options.demoShowUrl ?? '/demo/demo.lfshow';
    loadDone = (async () => {
      try {
        const res = await doFetch(url);
        if (!res.ok) return;
        importBytes(new Uint8Array(await res.arrayBuffer()), 'demo.lfshow', 'demo');
      } catch {
        /* no demo show: the library starts empty */
      }
    })();
  }
  return backend;
}
