// The desktop shell's injected bridge as the page sees it, and the two operations built on it:
// listening to a named event and registering a mobile-plugin listener. The shell injects the
// object before any page script runs; its absence means the page is not inside the program.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface ShellBridge {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  /** Registers a callback and returns its numeric id; the shell calls it by that id. */
  transformCallback(cb: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
}

declare global {
  interface Window {
    __TAURI_INTERNALS__?: ShellBridge;
  }
}

export function findBridge(w: Window = window): ShellBridge | null {
  const b = w.__TAURI_INTERNALS__;
  return b && typeof b.invoke === 'function' ? b : null;
}

export interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export type Unlisten = () => Promise<void>;

/** Listens to `event` from any window; resolves once the shell has registered the listener. */
export async function listen(
  bridge: ShellBridge,
  event: string,
  handler: (payload: unknown) => void,
): Promise<Unlisten> {
  const cb = bridge.transformCallback((msg) => handler((msg as EventMessage | null)?.payload));
  const eventId = (await bridge.invoke('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: cb,
  })) as number;
  return async () => {
    bridge.unregisterCallback?.(cb);
    await bridge.invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** A message channel whose messages reach `onMessage` in order; serialised as its id. */
export class Channel {
  readonly id: number;
  constructor(bridge: ShellBridge, onMessage: (m: unknown) => void) {
    this.id = bridge.transformCallback(onMessage);
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export async function addPluginListener(
  bridge: ShellBridge,
  plugin: string,
  event: string,
  handler: (payload: unknown) => void,
): Promise<Unlisten> {
  const handlerChannel = new Channel(bridge, handler);
  try {
    await bridge.invoke(`plugin:${plugin}|register_listener`, { event, handler: handlerChannel });
  } catch {
    // Older plugin builds spell the command in camelCase.
    await bridge.invoke(`plugin:${plugin}|registerListener`, { event, handler: handlerChannel });
  }
  return async () => {
    await bridge.invoke(`plugin:${plugin}|remove_listener`, { event, channelId: handlerChannel.id });
  };
}
