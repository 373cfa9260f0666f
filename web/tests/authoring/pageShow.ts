// The browser check's page module: fixture projects compiled into show bundles by the page's own
// compiler (the round-trip fixture, and a choreographed show through the choreography evaluator).
// Built into one script and run inside the program's page.
import { buildShowBundle, inspectLfsb, readShowBundle } from '../../app/authoring/compiler';
import type { Project } from '../../app/authoring/model/schema';
import { choreographedProject } from './choreoFixture';
import { richProject } from './richFixture';

export interface PageShow {
  name: string;
  bundle: Uint8Array;
  manifest: { showId: string; durationMs: number; stage?: string; devices: { slot: number; file: string }[] };
  /** Blob bytes by slot, as the page compiled them. */
  blobs: Map<number, Uint8Array>;
  /** Layer count by slot. */
  layers: Map<number, number>;
}

function compiled(project: Project, assets?: Map<string, Uint8Array>): PageShow {
  const bundle = buildShowBundle(project, assets ? { assets } : {}).bundle;
  const read = readShowBundle(bundle);
  return {
    name: project.name,
    bundle,
    manifest: read.manifest as unknown as PageShow['manifest'],
    blobs: read.devices,
    layers: new Map([...read.devices].map(([slot, blob]) => [slot, inspectLfsb(blob).layers.length])),
  };
}

/** The fixture shows compiled in the page. */
export function pageShows(): PageShow[] {
  const rich = richProject();
  return [compiled(rich.project, rich.assets), compiled(choreographedProject())];
}
