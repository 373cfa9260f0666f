// The demo's simulated show network: ten props with fixed names, profiles and batteries, their
// radio values drawn from the demo generator.
import type { DeviceRow } from '../binding/api.gen';
import type { DemoRandom } from './rng';

export const DEMO_MAC_PREFIX = '02:4C:46';
export const VDEV_MAC = '02:4C:46:56:44:01';

interface PropSeed {
  name: string;
  profileId: string;
  pixels: number;
  battery: number | null;
}

const SEEDS: readonly PropSeed[] = [
  { name: 'Poi L', profileId: 'lf.poi.apa102.20', pixels: 20, battery: 92 },
  { name: 'Poi R', profileId: 'lf.poi.apa102.20', pixels: 20, battery: 88 },
  { name: 'Visual poi', profileId: 'lf.visualpoi.apa102.72', pixels: 72, battery: 64 },
  { name: 'Staff', profileId: 'lf.staff.2x36', pixels: 72, battery: 31 },
  { name: 'Dragon', profileId: 'lf.dragon.2x3x15', pixels: 90, battery: 17 },
  { name: 'Fan', profileId: 'lf.fan.7rib', pixels: 124, battery: 76 },
  { name: 'Hoop', profileId: 'lf.generic.strip.60', pixels: 60, battery: null },
  { name: 'Cube', profileId: 'lf.cube.12x20', pixels: 240, battery: 100 },
  { name: 'Spare poi', profileId: 'lf.poi.apa102.20', pixels: 20, battery: 55 },
  { name: 'Rope dart', profileId: 'lf.generic.strip.60', pixels: 60, battery: 81 },
];

const SCREENSHOT_BATTERY = [92, 88, 81, 96, 74, 86, 100, 79, 90, 83];

export interface DemoProp {
  buildId: string | null;
  sha256: string | null;
  key: string | null;
  signedOta: boolean;
  row: DeviceRow;
}

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');
export const demoMac = (i: number) => `${DEMO_MAC_PREFIX}:00:00:${hex2(i + 1)}`;

export function baseRow(partial: Partial<DeviceRow> & Pick<DeviceRow, 'mac' | 'name' | 'ip'>): DeviceRow {
  return {
    httpPort: 80,
    online: true,
    source: 'hello',
    fw: '3.2.0',
    fwBuild: 'demo',
    hwRev: 2,
    profileId: null,
    pixelCount: null,
    state: 'idle',
    batteryPct: null,
    batteryMv: null,
    charging: null,
    rssi: null,
    showId: null,
    showBuildId: null,
    showTimeMs: null,
    syncErrUs: null,
    tempC: null,
    uptimeS: null,
    freeShowBytes: 3900000,
    lastSeenMs: 0,
    ownerId: null,
    freewheel: false,
    foreignController: null,
    renderMode: null,
    staged: false,
    ...partial,
  };
}

export function demoProps(rng: DemoRandom, opts: { screenshot: boolean; otherWifi: boolean }): Map<string, DemoProp> {
  const out = new Map<string, DemoProp>();
  SEEDS.forEach((s, i) => {
    const rssi = -48 - Math.round(rng.draw() * 30);
    const sync = i === 4 ? 2600 : 180 + Math.round(rng.draw() * 700);
    const temp = 31 + Math.round(rng.draw() * 8);
    const battery = opts.screenshot ? SCREENSHOT_BATTERY[i]! : s.battery;
    const charging = opts.screenshot ? 'no' : battery === null ? null : i === 7 ? 'charging' : 'no';
    const row = baseRow({
      mac: demoMac(i),
      name: s.name,
      ip: `192.168.4.${20 + i}`,
      online: opts.screenshot || (!opts.otherWifi && i !== 8),
      fw: opts.screenshot || i !== 5 ? '3.2.0' : '3.1.0',
      profileId: s.profileId,
      pixelCount: s.pixels,
      batteryPct: battery,
      batteryMv: battery === null ? null : 3300 + 9 * battery,
      charging,
      rssi: opts.screenshot ? -44 - ((7 * i) % 18) : rssi,
      syncErrUs: opts.screenshot ? 140 + ((37 * i) % 160) : sync,
      tempC: temp,
      uptimeS: 600 + 37 * i,
    });
    out.set(row.mac, { buildId: null, sha256: null, key: null, signedOta: i === 7, row });
  });
  return out;
}
