// The page's one simulator: the store on the shared engine, the demo file, the library's bytes and
// the explore storage.
import type { Project } from '../../authoring/model/schema';
import { exploreStore } from '../../onboarding/explore';
import { useSession } from '../../session/sessionStore';
import { SimPlayer } from '../engine/simPlayer';
import { SimClock } from './clock';
import { showFromBundle, showFromProject, showFromTemplate, type Progress, type SimShow } from './simShow';
import { createSimStore, type SimStore } from './simStore';

export const DEMO_URL = '/demo/demo.lfshow';

let playerPromise: Promise<SimPlayer> | null = null;
const sharedPlayer = () => {
  playerPromise ??= SimPlayer.create().catch((e: unknown) => {
    playerPromise = null;
    throw e;
  });
  return playerPromise;
};

export async function fetchDemoShow(): Promise<Uint8Array> {
  const r = await fetch(DEMO_URL);
  if (!r.ok) throw new Error(`demo show: HTTP ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

let instance: SimStore | null = null;

/** The page's simulator, made on first use. */
export function simulator(): SimStore {
  instance ??= createSimStore({
    player: sharedPlayer,
    clock: new SimClock(),
    buildTemplate: showFromTemplate,
    readBundle: showFromBundle,
    fetchDemo: fetchDemoShow,
    libraryBytes: async (id) => {
      const b = useSession.getState().backend;
      if (!b) throw new Error('show not found');
      return b.libraryBytes(id);
    },
    storage: exploreStore,
  });
  return instance;
}

/** Compiles an automatic show, keeps it under `key` and makes it the simulator's source. */
export async function addCustomSimShow(
  project: Project,
  assets: Map<string, Uint8Array>,
  key: string,
  progress?: Progress,
): Promise<SimShow> {
  const show = await showFromProject(project, assets, key, 'custom', progress);
  simulator().addCustomSimShow(show);
  return show;
}

export { sourceKey, type SimState, type SimStore } from './simStore';
export type { SimShow, SimSource } from './simShow';
