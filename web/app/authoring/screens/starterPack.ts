// The starter pack's actions: the row texts, and adding one template to the user's shows. The
// modules that build starter shows, bundles and rigs are loaded only when an add starts.
import { STARTER_TEMPLATES, type StarterTemplate } from '../starter/templates';

/** A template's length in ms: its bars at its tempo, plus a second. */
export function starterLengthMs(t: Pick<StarterTemplate, 'sections' | 'bpm'>): number {
  const bars = t.sections.reduce((n, s) => n + s.bars, 0);
  return Math.round((bars * 4 * 60000) / t.bpm) + 1000;
}

export const minutesSeconds = (ms: number) => {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export const starterTemplates = (): readonly StarterTemplate[] => STARTER_TEMPLATES;

/** Builds the template for the simulator's rig and imports its bundle; the file name, or null when
 * the import failed (the session store has shown why). Build errors pass to the caller. */
export async function addStarterShow(
  id: string,
  lang: 'en' | 'cs',
  rig: Record<string, number>,
  importBytes: (bytes: Uint8Array, name: string) => Promise<unknown>,
): Promise<string | null> {
  const [{ buildStarterShow }, { buildShowBundle }, { rosterFromCounts }] = await Promise.all([
    import('../starter/build'),
    import('../compiler/compile'),
    import('../../explore/sim/virtualRig'),
  ]);
  const show = buildStarterShow(id, { roster: rosterFromCounts(rig), lang });
  const { bundle } = buildShowBundle(show.project, { assets: show.assets });
  const name = `${show.project.name}.lfshow`;
  const entry = await importBytes(bundle, name);
  return entry === undefined ? null : name;
}
