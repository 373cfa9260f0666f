// Show bundles for the demo tests and the browser check, written by the show writer: one device
// per spec, each with a one-clip blob of its profile's pixel count.
import { writeShowBundle } from '../../app/authoring/compiler/bundle';
import { createDeviceInstance, createProject } from '../../app/authoring/model/factories';
import type { DeviceInstance } from '../../app/authoring/model/schema';
import { simpleBlob } from '../authoring/bundleFixtures';
import { pinnedEnv } from '../authoring/fixtures';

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
