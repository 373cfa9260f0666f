// Remote control in the demo: this page as a host with one paired phone, and as a client of one
// simulated primary ("Stage laptop") whose state is the demo's own, pushed every 250 ms.
import type { DeviceRow, PlaybackState, RemoteClientRow, SetListRun, ShowSummary } from '../binding/api.gen';
import type { EventName } from '../binding/commands';
import type { DemoTimers } from './demoBackend';
import type { DemoRandom } from './rng';

export interface RemoteContext {
  now(): number;
  wall(): number;
  timers: DemoTimers;
  rng: DemoRandom;
  emit(name: EventName, payload: unknown): void;
  session(): ShowSummary | null;
  transport(): PlaybackState;
  run(): SetListRun | null;
  devices(): DeviceRow[];
  go(): Promise<unknown>;
  stop(): Promise<unknown>;
  pause(): Promise<unknown>;
  next(): Promise<unknown>;
  prev(): Promise<unknown>;
  blackout(on: boolean): Promise<unknown>;
  brightness(v: number): Promise<unknown>;
}

type Permissions = { transport: boolean; setlist: boolean; blackout: boolean; brightness: boolean };
const DEFAULT_PERMISSIONS: Permissions = { transport: true, setlist: true, blackout: true, brightness: false };
const SERVER_ID = '4c46646d6f000001';
const CLIENT_ID = 'demo-phone-01';
const PRIMARY = { id: 'demo-primary-01', name: 'Stage laptop', host: '192.168.4.10', port: 45470 };
const KINDS = ['go', 'stop', 'pause', 'next', 'prev', 'blackout', 'brightness'] as const;
const NEEDS: Record<(typeof KINDS)[number], keyof Permissions> = {
  go: 'transport',
  stop: 'transport',
  pause: 'transport',
  next: 'setlist',
  prev: 'setlist',
  blackout: 'blackout',
  brightness: 'brightness',
};
const DAY_MS = 86_400_000;

const fail = (message: string): never => {
  throw new Error(message);
};

export function createDemoRemote(ctx: RemoteContext) {
  let settings = {
    enabled: false,
    name: 'Lumaforge Stagehand',
    port: 45470,
    defaultPermissions: { ...DEFAULT_PERMISSIONS },
  };
  let pairing: { code: string; expires: number; failures: number } | null = null;
  let clients: RemoteClientRow[] = [];
  const idle = () => ({
    status: 'idle',
    primary: null as unknown,
    state: null as unknown,
    permissions: null as Permissions | null,
    error: null as string | null,
    errorCode: null as string | null,
    rttMs: null as number | null,
    stateAtMs: null as number | null,
  });
  let client = idle();
  let paired = false;
  let push: unknown = null;

  function hostStatus() {
    const open = pairing && pairing.expires > ctx.now() ? pairing : null;
    return {
      running: settings.enabled,
      port: settings.enabled ? settings.port : null,
      serverId: SERVER_ID,
      name: settings.name,
      keyed: false,
      pairing: open
        ? { code: open.code, expiresInMs: Math.round(open.expires - ctx.now()), failures: open.failures }
        : null,
      clients: structuredClone(clients),
      error: null,
      addresses: settings.enabled ? [`192.168.4.2:${settings.port}`] : [],
    };
  }
  const hostView = () => ({ settings: structuredClone(settings), status: hostStatus() });
  const hostChanged = () => {
    const v = hostView();
    ctx.emit('remoteHost', v.status);
    return v;
  };

  function remoteState() {
    const s = ctx.session();
    const devices = ctx.devices();
    const byMac = new Map(devices.map((d) => [d.mac, d]));
    const rows = s
      ? s.slots.map((slot) => {
          const d = slot.mac ? byMac.get(slot.mac) : undefined;
          return {
            slot: slot.slot,
            slotName: slot.name,
            mac: slot.mac,
            name: d?.name ?? null,
            online: d?.online ?? false,
            batteryPct: d?.batteryPct ?? null,
            charging: d?.charging ?? null,
            syncErrUs: d?.syncErrUs ?? null,
            state: d?.state ?? null,
            loaded: slot.loaded,
          };
        })
      : devices
          .filter((d) => d.online)
          .map((d) => ({
            slot: null,
            slotName: null,
            mac: d.mac,
            name: d.name,
            online: true,
            batteryPct: d.batteryPct,
            charging: d.charging,
            syncErrUs: d.syncErrUs,
            state: d.state,
            loaded: false,
          }));
    return {
      show: s ? { name: s.name, durationMs: s.durationMs, showId: s.showId, slots: s.slots.length } : null,
      transport: ctx.transport(),
      setlist: ctx.run(),
      devices: rows,
      devicesOnline: devices.filter((d) => d.online).length,
      chase: null,
      atUnixMs: Math.round(ctx.wall()),
    };
  }
  const refreshClient = () => {
    client.state = remoteState();
    client.stateAtMs = Math.round(ctx.wall());
    ctx.emit('remote', structuredClone(client));
  };
  const stopPush = () => {
    if (push !== null) ctx.timers.clearInterval(push);
    push = null;
  };
  const primaryRow = () => ({ ...PRIMARY, keyed: false, keyFingerprint: null });

  const methods = {
    async remoteHostGet() {
      return hostView();
    },
    async remoteHostSet(s: Partial<typeof settings> | null) {
      const name = String(s?.name ?? '').trim();
      settings = {
        enabled: s?.enabled === true,
        name: name || 'Lumaforge Stagehand',
        port: s?.port ?? settings.port,
        defaultPermissions: { ...DEFAULT_PERMISSIONS, ...(s?.defaultPermissions ?? settings.defaultPermissions) },
      };
      if (settings.enabled && clients.length === 0)
        clients.push({
          id: CLIENT_ID,
          name: 'Anna’s phone',
          permissions: { ...settings.defaultPermissions },
          pairedAt: Math.round(ctx.wall() - DAY_MS),
          lastSeenAt: Math.round(ctx.wall()),
          connected: true,
          addr: '192.168.4.31',
        });
      if (!settings.enabled) pairing = null;
      return hostChanged();
    },
    async remotePairingOpen() {
      if (!settings.enabled) fail('turn on remote control first');
      const code = String(Math.floor(ctx.rng.draw() * 1000000) % 1000000).padStart(6, '0');
      pairing = { code, expires: ctx.now() + 300000, failures: 0 };
      return hostChanged();
    },
    async remotePairingClose() {
      pairing = null;
      return hostChanged();
    },
    async remoteClientPermissions(id: string, p: Permissions) {
      const c = clients.find((x) => x.id === id) ?? fail(`unknown remote ${id}`);
      c.permissions = { ...p };
      return hostChanged();
    },
    async remoteClientForget(id: string) {
      clients = clients.filter((c) => c.id !== id);
      return hostChanged();
    },
    async remoteDiscover() {
      await new Promise<void>((r) => ctx.timers.setTimeout(r, 400));
      return [{ ...primaryRow(), paired, online: true }];
    },
    async remotePrimaries() {
      return paired
        ? [{ ...primaryRow(), pairedAt: Math.round(ctx.wall() - 3600000), lastConnectedAt: Math.round(ctx.wall()) }]
        : [];
    },
    async remoteGet() {
      return structuredClone(client);
    },
    async remoteConnect(args: { host?: string | null; code?: string | null } | null) {
      stopPush();
      client = { ...idle(), status: 'connecting' };
      ctx.emit('remote', structuredClone(client));
      await new Promise<void>((r) => ctx.timers.setTimeout(r, 300));
      const code = args?.code ?? null;
      const refuse = (error: string, errorCode: string): never => {
        client = { ...idle(), status: 'error', error, errorCode };
        ctx.emit('remote', structuredClone(client));
        return fail(error);
      };
      if (!paired && !code) refuse('not paired with this primary — enter its pairing code', 'unknown_client');
      if (code !== null && (!/^\d{6}$/.test(code) || code === '000000')) refuse('wrong pairing code', 'bad_code');
      paired = true;
      client = {
        status: 'connected',
        primary: { ...primaryRow(), host: args?.host || PRIMARY.host },
        state: null,
        permissions: { ...DEFAULT_PERMISSIONS },
        error: null,
        errorCode: null,
        rttMs: 4.2,
        stateAtMs: null,
      };
      refreshClient();
      push = ctx.timers.setInterval(() => client.status === 'connected' && refreshClient(), 250);
      return structuredClone(client);
    },
    async remoteDisconnect() {
      stopPush();
      client = idle();
      ctx.emit('remote', structuredClone(client));
      return null;
    },
    async remoteForget() {
      const was = paired;
      paired = false;
      return was;
    },
    async remoteCommand(command: { cmd?: unknown; on?: unknown; value?: unknown } | null) {
      if (client.status !== 'connected') fail('not connected to a primary');
      const kind = String(command?.cmd ?? '');
      // A kind the program's reader does not know is refused by it, never run as something else.
      if (!(KINDS as readonly string[]).includes(kind))
        fail(`unknown variant \`${kind}\`, expected one of ${KINDS.map((k) => `\`${k}\``).join(', ')}`);
      const k = kind as (typeof KINDS)[number];
      if (!client.permissions?.[NEEDS[k]]) fail('not allowed by the primary');
      if (k === 'go') await ctx.go();
      else if (k === 'stop') await ctx.stop();
      else if (k === 'pause') await ctx.pause();
      else if (k === 'next') await ctx.next().catch(() => undefined);
      else if (k === 'prev') await ctx.prev().catch(() => undefined);
      else if (k === 'blackout') await ctx.blackout(command?.on === true);
      else await ctx.brightness(Number(command?.value ?? 1));
      refreshClient();
      return null;
    },
  };
  return { methods, dispose: stopPush };
}
