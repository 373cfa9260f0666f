// The back-end object every store and screen uses: one promise-returning method per command,
// the file pickers, QR scanning and `subscribe`. Built once per page; holds no state of its own.
import { findBridge, type ShellBridge, type Unlisten } from './bridge';
import type { ShowEntry } from './api.gen';
import {
  buildArgs,
  COMMANDS,
  EVENTS,
  type AnswerOf,
  type ArgsOf,
  type CommandId,
  type CommandMethods,
  type CommandName,
  type EventName,
  type Handlers,
} from './commands';

export type Platform = 'desktop' | 'android' | 'ios';

export type { CommandMethods };

/** The raw invoke: typed for the tables' commands, untyped for the shell's own plugins. */
export interface Invoke {
  <C extends CommandId>(cmd: C, args?: Partial<ArgsOf<C>>): Promise<AnswerOf<C>>;
  (cmd: `plugin:${string}`, args?: unknown): Promise<unknown>;
}

export interface Backend extends CommandMethods {
  kind: 'native' | 'demo';
  canScanQr: boolean;
  libraryImportBytes(bytes: Uint8Array, name: string): Promise<ShowEntry>;
  libraryBytes(id: string): Promise<Uint8Array>;
  slotLfsb(slot: number): Promise<Uint8Array>;
  vdevFrame(aheadMs: number): Promise<Uint8Array | null>;
  pickShowFile(): Promise<string | null>;
  pickFirmwareFile(): Promise<string | null>;
  pickSignatureFile(): Promise<string | null>;
  scanQr(): Promise<string | null>;
  subscribe(handlers: Handlers): () => Promise<void>;
  /** The raw invoke, for the wrappers of commands outside this object (safety, jam, mobile). */
  invoke: Invoke;
  listen(event: string, handler: (payload: any) => void): Promise<Unlisten>;
}

export function detectPlatform(ua: string = navigator.userAgent): Platform {
  if (/Android/i.test(ua)) return 'android';
  if (/iPhone|iPad|iPod/i.test(ua)) return 'ios';
  return 'desktop';
}

const CHUNK = 32768;

/** Base64 of `bytes`, converting to characters in 32 KiB chunks and encoding the join once. */
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + CHUNK))));
  }
  return btoa(parts.join(''));
}

export function toBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  return new Uint8Array(0);
}

function pickerFilters(platform: Platform, name: string, ext: string[]) {
  return platform === 'desktop' ? [{ name, extensions: ext }] : undefined;
}

export function createNativeBackend(bridge: ShellBridge, platform: Platform = detectPlatform()): Backend {
  const invoke = (cmd: string, args?: unknown, options?: { headers: Record<string, string> }) =>
    bridge.invoke(cmd, args ?? {}, options);
  const phone = platform !== 'desktop';

  const methods = {} as Record<CommandName, (...args: unknown[]) => Promise<unknown>>;
  for (const name of Object.keys(COMMANDS) as CommandName[]) {
    const spec = COMMANDS[name];
    methods[name] = (...args: unknown[]) => invoke(spec.cmd, buildArgs(spec, args));
  }

  const pick = async (name: string, ext: string[]): Promise<string | null> => {
    const filters = pickerFilters(platform, name, ext);
    const chosen = await invoke('plugin:dialog|open', {
      options: { multiple: false, directory: false, ...(filters ? { filters } : {}) },
    });
    return typeof chosen === 'string' ? chosen : null;
  };

  const backend: Backend = {
    ...(methods as unknown as CommandMethods),
    kind: 'native',
    canScanQr: phone,
    invoke: ((cmd: string, args?: unknown) => invoke(cmd, args)) as Invoke,
    listen: (event, handler) => bridge.listen(event, handler),

    async libraryImportBytes(bytes, name) {
      const headers = { 'x-lf-name': encodeURIComponent(name) };
      const body = platform === 'android' ? { b64: toBase64(bytes) } : bytes;
      return (await bridge.invoke('library_import_bytes', body, { headers })) as ShowEntry;
    },
    async libraryBytes(id) {
      return toBytes(await invoke('library_bytes', { id }));
    },
    async slotLfsb(slot) {
      return toBytes(await invoke('show_slot_lfsb', { slot }));
    },
    async vdevFrame(aheadMs) {
      const b = toBytes(await invoke('vdev_frame', { aheadMs }));
      return b.length === 0 ? null : b;
    },

    pickShowFile: () => pick('Lumaforge show', ['lfshow', 'zip']),
    pickFirmwareFile: () => pick('Firmware', ['bin']),
    pickSignatureFile: () => pick('Signature', ['sig']),

    async scanQr() {
      if (!phone) return null;
      const perm = async (cmd: string) => String(await invoke(`plugin:barcode-scanner|${cmd}`));
      let state = await perm('check_permissions');
      if (state !== 'granted') state = await perm('request_permissions');
      if (state !== 'granted') throw new Error('camera permission denied');
      const res = (await invoke('plugin:barcode-scanner|scan', { windowed: false, formats: ['QR_CODE'] })) as {
        content?: unknown;
      } | null;
      return typeof res?.content === 'string' ? res.content : null;
    },

    subscribe(handlers) {
      const regs: Promise<Unlisten>[] = [];
      const order = (Object.keys(EVENTS) as EventName[]).filter((n) => n !== 'session');
      for (const name of order) {
        const h = handlers[name];
        if (h) regs.push(bridge.listen(EVENTS[name], h as (payload: unknown) => void));
      }
      if (handlers.session) regs.push(bridge.listen(EVENTS.session, handlers.session as (payload: unknown) => void));
      const openFile = handlers.openFile;
      if (phone && openFile) {
        regs.push(
          bridge.pluginListen('lf-mobile', 'openFile', (p) =>
            openFile((p as { path?: unknown } | null)?.path as string),
          ),
        );
      }
      // A failed registration stays silent: its handler never fires.
      for (const r of regs) r.catch(() => undefined);
      return async () => {
        await Promise.all(
          regs.map(async (r) => {
            try {
              await (
                await r
              )();
            } catch {
              /* ignored: the page no longer listens either way */
            }
          }),
        );
      };
    },
  };
  return backend;
}

export type BackendChoice = { backend: Backend } | { backend: null; reason: 'outside' };

let chosen: Promise<BackendChoice> | null = null;

/**
 * Chooses the implementation once per page: the shell binding when the bridge is present and
 * screenshot mode is off; otherwise the demo back end, loaded as its own chunk. When that chunk
 * cannot be loaded the page is outside the program and the root says so.
 */
export function chooseBackend(w: Window = window, screenshot = false): Promise<BackendChoice> {
  if (!chosen) {
    const bridge = findBridge(w);
    chosen =
      bridge && !screenshot
        ? Promise.resolve({ backend: createNativeBackend(bridge) })
        : import('../demo/demoBackend').then(
            ({ createDemoBackend }) => ({ backend: createDemoBackend({ screenshot }) }),
            (e: unknown) => {
              console.error('demo back end failed to load', e);
              return { backend: null, reason: 'outside' as const };
            },
          );
  }
  return chosen;
}

export function resetBackendChoiceForTests(): void {
  chosen = null;
}

// The simulator's playback relay: one slot, replayed to a new listener at once.
export interface SimReport {
  playing: boolean;
  showName: string | null;
  durationMs: number;
  sample?: (slot: number, ms: number) => string | null;
}
type SimListener = (r: SimReport) => void;
let simLast: SimReport | null = null;
let simListener: SimListener | null = null;
export const simRelay = {
  report(r: SimReport) {
    simLast = r;
    simListener?.(r);
  },
  on(l: SimListener): () => void {
    simListener = l;
    if (simLast) l(simLast);
    return () => {
      if (simListener === l) simListener = null;
    };
  },
};
