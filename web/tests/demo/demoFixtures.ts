// A demo back end on fake time, with bundles written by the show writer, and a recorder of the
// events it emits.
import { vi } from 'vitest';
import { EVENTS, type EventName, type Handlers } from '../../app/binding/commands';
import { createDemoBackend, type DemoBackend, type DemoEngine, type DemoOptions } from '../../app/demo/demoBackend';

export { bundleOf, TWO_POI_STAFF, type DeviceSpec } from './showBundles';

export interface Rig {
  demo: DemoBackend;
  events: { name: EventName; payload: any }[];
  of(name: EventName): any[];
  advance(ms: number): Promise<void>;
  dispose(): void;
}

/** A fake engine whose every frame is pixel i = (i, 2i, 3i) bytes, opened blobs counted. */
export function fakeEngine(pixels: number) {
  const opened: Uint8Array[] = [];
  const engine: DemoEngine = {
    openShow(bytes) {
      opened.push(bytes);
      return {
        render8: () => Uint8Array.from({ length: pixels * 3 }, (_, k) => (Math.floor(k / 3) * ((k % 3) + 1)) & 255),
        close: () => undefined,
      };
    },
  };
  return { opened, load: async () => engine };
}

export function demoRig(options: DemoOptions = {}): Rig {
  vi.useFakeTimers();
  const demo = createDemoBackend({
    now: () => Date.now(),
    demoShowUrl: null,
    storage: null,
    engine: async () => fail(),
    ...options,
  });
  const events: Rig['events'] = [];
  const handlers: Handlers = {};
  for (const name of Object.keys(EVENTS) as EventName[])
    (handlers as Record<string, (p: unknown) => void>)[name] = (payload) => events.push({ name, payload });
  void demo.subscribe(handlers);
  return {
    demo,
    events,
    of: (name) => events.filter((e) => e.name === name).map((e) => e.payload),
    advance: (ms) => vi.advanceTimersByTimeAsync(ms).then(() => undefined),
    dispose() {
      demo.dispose();
      vi.useRealTimers();
    },
  };
}

function fail(): never {
  throw new Error('no engine in this test');
}

/** Imports `bytes` and opens the show. */
export async function opened(rig: Rig, bytes: Uint8Array) {
  const entry = await rig.demo.libraryImportBytes(bytes, 'show.lfshow');
  return rig.demo.showOpen(entry.id);
}
