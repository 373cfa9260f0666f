// The compact profiles of every template and of a table of generated props, as the simulated prop's
// acceptance test reads them (sim/tests/data/compact_profiles.json). The file must match what the
// writer makes now; STAGEHAND_WRITE_FIXTURES=1 writes it again.
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { compactDeviceProfile } from '../../app/authoring/props/compact';
import { generate, type GeneratorValues } from '../../app/authoring/props/generators';
import { listTemplates } from '../../app/authoring/props/templates';

// Tests run in web/.
const FIXTURE = resolve(process.cwd(), '../sim/tests/data/compact_profiles.json');

const GENERATED: [string, GeneratorValues][] = [
  ['poi', {}],
  ['poi', { stripsAroundAxis: 3 }],
  ['poi', { stripsAroundAxis: 3, stripWiring: 'serial', ledCount: 64 }],
  ['poi', { chip: 'SK9822', supplyV: 7.4, ledCount: 144 }],
  ['visual_poi', { doubleSidedWiring: 'parallel', pxCount: 1024 }],
  ['visual_poi', { doubleSided: false, chip: 'HD108' }],
  ['staff', { fullLength: true, stripsAroundAxis: 3 }],
  ['dragon_staff', { wiring: 'parallel', hubs: 3 }],
  ['dragon_staff', { hubs: 2, spokesPerHub: 8 }],
  ['fan', { wiring: 'mixed', ribs: 16 }],
  ['hoop', { stripsAroundTube: 2, chip: 'SK6812-RGBW' }],
  ['cube', { edgePath: 'snake', ledsPerEdge: 256 }],
  ['polygon', { sides: 12, ledsPerSide: 10 }],
  ['hose', { helix: false, length: 10, ledsPerM: 400 }],
  ['chair', { legsLit: true }],
  ['strip', { ledCount: 4096, chip: 'WS2812C-2020' }],
  ['matrix', { rows: 16, cols: 16 }],
  ['matrix', { rows: 20, cols: 8, serpentine: false }],
];

function entries() {
  const templates = listTemplates().map((t) => ({
    name: t.id,
    pixelCount: t.pixels.count,
    profile: compactDeviceProfile(t),
  }));
  const generated = GENERATED.map(([kind, values]) => {
    const p = generate(kind, values);
    return { name: `${kind} ${JSON.stringify(values)}`, pixelCount: p.pixels.count, profile: compactDeviceProfile(p) };
  });
  return [...templates, ...generated];
}

it('keeps the simulated prop’s table of compact profiles current', () => {
  const text = `${JSON.stringify(entries(), null, 1)}\n`;
  if (process.env.STAGEHAND_WRITE_FIXTURES === '1') writeFileSync(FIXTURE, text);
  expect(readFileSync(FIXTURE, 'utf8')).toBe(text);
});
