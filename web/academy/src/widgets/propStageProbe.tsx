// The prop stage reachable from a browser check: a page that imports this module gets
// `window.__lfPropStageProbe`, which mounts a widget's prop stage full-window, its colours from a
// demo player and its time from a paused demo clock the check moves. Never imported by a page.
import { createRoot, type Root } from 'react-dom/client';
import { loadEngine } from '../../../app/explore/engine/engineWasm';
import { propGeometry } from '../../../app/explore/geometry/propGeometry';
import { rainbowColours } from '../../../app/explore/stage/stageMath';
import { DemoClock } from './DemoClock';
import { DemoPlayer, type DemoEngine, type DemoShowHandle } from './DemoPlayer';
import { builtinProfile, demoProject } from './demoProject';
import { PropStage } from './PropStage';

export interface PropStageProbe {
  /**
   * Mounts the stage of a built-in profile playing a rainbow; the engine from `wasmUrl`, else a
   * stand-in that renders the stage's rainbow. Resolves with the engine's kind.
   */
  mount(o: { profileId: string; wasmUrl?: string | null }): Promise<'engine' | 'stand-in'>;
  seek(ms: number): void;
  /** The player's gain: 0 leaves the prop dark. */
  gain(g: number): void;
  /** Resolves after `n` more display frames. */
  frames(n: number): Promise<void>;
  unmount(): void;
}

declare global {
  interface Window {
    __lfPropStageProbe?: PropStageProbe;
  }
}

let root: Root | null = null;
let player: DemoPlayer | null = null;
const clock = new DemoClock(0, false);

/** A show that renders the stage's moving rainbow, for a page without the engine module. */
class StandInShow implements DemoShowHandle {
  closed = false;
  constructor(readonly pixelCount: number) {}
  render8(tUs: number, out = new Uint8Array(this.pixelCount * 3)): Uint8Array {
    return rainbowColours(this.pixelCount, tUs / 1e6, out);
  }
  close() {
    this.closed = true;
  }
}

const standIn = (pixels: number): DemoEngine => ({ openShow: () => new StandInShow(pixels) });

const probe: PropStageProbe = {
  async mount({ profileId, wasmUrl }) {
    probe.unmount();
    const profile = builtinProfile(profileId);
    const project = demoProject(profile, [{ effect: 'rainbow', params: { hueSpeed: 200 } }]);
    project.devices[0]!.id = 'preview';
    const pixels = propGeometry(profile).pixelCount;
    player = new DemoPlayer({ engine: wasmUrl ? () => loadEngine({ wasmUrl }) : async () => standIn(pixels) });
    await player.load(project);
    clock.seek(0);
    const el = document.getElementById('prop-stage') ?? document.body.appendChild(document.createElement('div'));
    el.id = 'prop-stage';
    el.style.cssText = 'position:fixed;inset:0';
    root = createRoot(el);
    root.render(
      <PropStage profile={profile} getColors={player.getColors} clock={clock} autoRotate={false} className="probe" />,
    );
    return wasmUrl ? 'engine' : 'stand-in';
  },
  seek: (ms) => clock.seek(ms),
  gain(g) {
    if (player) player.gain = g;
  },
  frames: (n) =>
    new Promise((ok) => {
      let left = n;
      const tick = () => (left-- <= 0 ? ok() : requestAnimationFrame(tick));
      tick();
    }),
  unmount() {
    root?.unmount();
    root = null;
    player?.dispose();
    player = null;
  },
};

window.__lfPropStageProbe = probe;
