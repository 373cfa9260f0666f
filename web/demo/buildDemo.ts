// The demo bundle's bytes: the demo project compiled device by device and packed as a show bundle,
// with the compiler's warnings.
import { buildShowBundle } from '../app/authoring/compiler/compile';
import { demoProject } from './demoProject';

export function buildDemoBundle(): { bundle: Uint8Array; warnings: string[] } {
  const { project, assets } = demoProject();
  const r = buildShowBundle(project, { assets });
  return { bundle: r.bundle, warnings: r.warnings.map((w) => JSON.stringify(w)) };
}
