// The built-in prop profiles. Each is made by its generator at the template's dimensions, checked
// and frozen the first time the catalogue is used.
import { deepFreeze } from '../hash';
import { generate, type GeneratorValues } from './generators';
import { validateProfile, type PropProfile } from './profile';

interface TemplateSpec {
  id: string;
  name: string;
  generator: string;
  values?: GeneratorValues;
}

const SPECS: readonly TemplateSpec[] = [
  { id: 'lf.chair.frame', name: 'Lit chair frame (SK6812)', generator: 'chair' },
  { id: 'lf.cube.12x20', name: 'Cube 12×20', generator: 'cube' },
  { id: 'lf.dragon.2x3x15', name: 'Dragon staff 2×3×15', generator: 'dragon_staff' },
  { id: 'lf.fan.7rib', name: 'Fan 7 ribs + arc', generator: 'fan' },
  { id: 'lf.generic.strip.60', name: 'Generic strip 60 px', generator: 'strip' },
  { id: 'lf.hoop.100', name: 'Hoop Ø0.9 m, 100 px', generator: 'hoop' },
  { id: 'lf.hose.2m.helix', name: 'LED hose 2 m (helix, WS2812B)', generator: 'hose' },
  {
    id: 'lf.poi.apa102.128',
    name: 'Poi 128 (APA102-2020, older)',
    generator: 'poi',
    values: { headLen: 0.25, ledCount: 128, chip: 'APA102-2020', mcu: 'esp32', dataPin: 23, clockPin: 18 },
  },
  { id: 'lf.poi.apa102.20', name: 'Poi 20 (APA102, board v2 A02)', generator: 'poi' },
  { id: 'lf.staff.2x36', name: 'Staff 2×36', generator: 'staff' },
  { id: 'lf.triangle.3x30', name: 'Triangle 3×30', generator: 'triangle' },
  { id: 'lf.visualpoi.apa102.72', name: 'Visual poi 72 (double-sided)', generator: 'visual_poi' },
  {
    id: 'lf.visualpoi.hd107s.160',
    name: 'Visual poi 160 HD (double-sided)',
    generator: 'visual_poi',
    values: { pxCount: 160, stickLen: 0.55, chip: 'HD107S', clockHz: 30_000_000 },
  },
];

let catalogue: ReadonlyMap<string, PropProfile> | undefined;

function templates(): ReadonlyMap<string, PropProfile> {
  if (!catalogue) {
    const built = SPECS.map((s) =>
      deepFreeze(validateProfile(generate(s.generator, s.values ?? {}, { id: s.id, name: s.name }))),
    );
    catalogue = new Map(built.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)).map((p) => [p.id, p]));
  }
  return catalogue;
}

/** The frozen built-in profile with this id, or undefined. */
export function getTemplate(id: string): PropProfile | undefined {
  return templates().get(id);
}

/** Every built-in profile, sorted by id. */
export function listTemplates(): PropProfile[] {
  return [...templates().values()];
}

/** Looks profiles up by id: the project's own copy first, then the built-in one. */
export function profileResolver(
  projectProfiles: readonly { id: string }[] = [],
): (id: string) => PropProfile | undefined {
  const own = new Map(projectProfiles.map((p) => [p.id, p as PropProfile]));
  return (id) => own.get(id) ?? getTemplate(id);
}
