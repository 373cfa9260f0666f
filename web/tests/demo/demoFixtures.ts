// A demo back end on fake time, with bundles written by the show writer, and a recorder of the
// events it emits.
import { vi } from 'vitest';
import { writeShowBundle } from '../../app/authoring/compiler/bundle';
import { createDeviceInstance, createProject } from '../../app/authoring/model/factories';
import type { DeviceInstance } from '../../app/authoring/model/schema';
import { EVENTS, type EventName, type Handlers } from '../../app/binding/commands';
import { createDemoBackend, type DemoBackend, type DemoEngine, type DemoOptions } from '../../app/demo/demoBackend';
import { pinnedEnv } from '../authoring/fixtures';
import { simpleBlob } from '../authoring/bundleFixtures';

export type DeviceSpec = Partial<DeviceInstance> & Pick<DeviceInstance, 'profileId' | 'name'>;

/** A show bundle with one device per spec, each with a one-clip blob of its profile's pixels. */
export function bundleOf(devices: DeviceSpec[], name = 'Demo test show'): Uint8Array {
  const env = pinnedEnv();
  const p = createProject({ id: `proj-${name}`, name, durationMs: 8000 }, env);
  p.devices = devices.map((d, i) => createDeviceInstance({ id: `d${i}`, ...d }, env));
  return writeShowBundle(p, new Map(p.devices.map((d, i) => [d.id, simpleBlob(p, i)])));
}

export const TWO_POI_STAFF: DeviceSpec[] = [
  { name: 'Poi L', profileId: 'lf.poi.apa102.20' },
  { name: 'Poi R', profileId: 'lf.poi.apa102.20' },
  { name: 'Staff', profileId: 'lf.staff.2x36' },
];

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
