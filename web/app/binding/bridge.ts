// The desktop shell's injected bridge as the page sees it. The program injects `__LF_SHELL__`
// (invoke and listen) before any page script runs, in its window and in its loopback mode; a
// Tauri-style `__TAURI_INTERNALS__` (invoke plus numbered callbacks) is accepted as well. Both
// are wrapped into one ShellBridge. No bridge means the page is not inside the program.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type Unlisten = () => Promise<void>;

/** What the binding needs of any shell. */
export interface ShellBridge {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  /** Listens to `event` from any window; resolves once the listener is registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Listens to a plugin's own event (mobile plugin on phones). */
  pluginListen(plugin: string, event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** The program's own bridge. */
export interface LfShell {
  kind: string;
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): Promise<() => void>;
}

/** A Tauri-style bridge. */
export interface TauriInternals {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(cb: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
}

declare global {
  interface Window {
    __LF_SHELL__?: LfShell;
    __TAURI_INTERNALS__?: TauriInternals;
  }
}

export function fromLfShell(s: LfShell): ShellBridge {
  return {
    invoke: (cmd, args, options) => s.invoke(cmd, args, options),
    async listen(event, handler) {
      const off = await s.listen(event, (m) => handler(m?.payload));
      return async () => off();
    },
    // The desktop program has no plugin channels; mobile plugin events never arrive here.
    pluginListen: () => Promise.reject(new Error('no plugin events in this shell')),
  };
}

/** A message channel whose messages reach `onMessage` in order; serialised as its id. */
export class Channel {
  readonly id: number;
  constructor(t: TauriInternals, onMessage: (m: unknown) => void) {
    this.id = t.transformCallback(onMessage);
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export function fromTauri(t: TauriInternals): ShellBridge {
  return {
    invoke: (cmd, args, options) => t.invoke(cmd, args, options),
    async listen(event, handler) {
      const cb = t.transformCallback((msg) => handler((msg as { payload?: unknown } | null)?.payload));
      const eventId = (await t.invoke('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: cb,
      })) as number;
      return async () => {
        t.unregisterCallback?.(cb);
        await t.invoke('plugin:event|unlisten', { event, eventId });
      };
    },
    async pluginListen(plugin, event, handler) {
      const channel = new Channel(t, handler);
      try {
        await t.invoke(`plugin:${plugin}|register_listener`, { event, handler: channel });
      } catch {
        // Older plugin builds spell the command in camelCase.
        await t.invoke(`plugin:${plugin}|registerListener`, { event, handler: channel });
      }
      return async () => {
        await t.invoke(`plugin:${plugin}|remove_listener`, { event, channelId: channel.id });
      };
    },
  };
}

export function findBridge(w: Window = window): ShellBridge | null {
  const lf = w.__LF_SHELL__;
  if (lf && typeof lf.invoke === 'function' && typeof lf.listen === 'function') return fromLfShell(lf);
  const t = w.__TAURI_INTERNALS__;
  if (t && typeof t.invoke === 'function' && typeof t.transformCallback === 'function') return fromTauri(t);
  return null;
}
