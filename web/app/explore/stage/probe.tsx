// The stage reachable from a browser check or benchmark: a page that imports this module gets
// `window.__lfStageProbe`, which mounts a StageView of built-in profiles full-window with a show time
// the check sets. Never imported by a screen.
import { createRoot, type Root } from 'react-dom/client';
import { getTemplate } from '../../authoring/props/templates';
import type { StageDeviceSpec } from '../rig/deviceRig';
import { rainbowColours, type Quality } from './stageMath';
import { StageView, type StageViewHandle } from './StageView';
import type { StageStats } from './stageRenderer';

export interface ProbeDevice {
  id: string;
  profileId: string;
  position: [number, number, number];
  preset?: string;
  /** Overrides the profile's LED chip PWM rate (Hz). */
  pwmHz?: number;
}

export interface ProbeOptions {
  devices: ProbeDevice[];
  trails?: string;
  quality?: Quality;
  forceWebGL?: boolean;
  camera?: 'audience' | 'hero' | 'top' | 'side' | 'free';
  /** Trails follow the LEDs' PWM. */
  pwm?: boolean;
  /** Overrides the quality preset's floor reflections. */
  reflections?: boolean;
  /** Every LED dark (the bodies alone). */
  dark?: boolean;
  lighting?: 'stage' | 'showroom';
}

export interface StageProbe {
  mount(o: ProbeOptions): Promise<string>;
  setTime(us: number): void;
  /** Resolves after `n` more rendered frames. */
  frames(n: number): Promise<void>;
  shot(): Promise<string>;
  stats(): StageStats | null;
  unmount(): void;
  /** Draws `n` frames one after the other (each waited for on the GPU); ms per frame and stats. */
  benchStage(n: number, t0Us: number, dtUs: number): Promise<{ ms: number; stats: StageStats }>;
  /** The same props' pixels as one strip row each on a 2D canvas of this size; ms per frame. */
  benchStrips(n: number, t0Us: number, dtUs: number, w: number, h: number): Promise<number>;
}

declare global {
  interface Window {
    __lfStageProbe?: StageProbe;
  }
}

let root: Root | null = null;
let timeUs = 0;
let handle: StageViewHandle | null = null;
const time = { getShowTimeUs: () => timeUs, playing: true };
let dark = false;
const getColors = (_id: string, tUs: number, out: Uint8Array) =>
  void (dark ? out.fill(0) : rainbowColours(out.length / 3, tUs / 1e6, out));

function frames(n: number): Promise<void> {
  const eng = handle?.getEngine();
  if (!eng) return Promise.reject(new Error('not mounted'));
  const want = eng.frameCount + n;
  return new Promise((ok) => {
    const tick = () => (eng.frameCount >= want ? ok() : requestAnimationFrame(tick));
    tick();
  });
}

window.__lfStageProbe = {
  mount(o) {
    const el = document.getElementById('stage') ?? document.body.appendChild(document.createElement('div'));
    el.id = 'stage';
    el.style.cssText = 'position:fixed;inset:0';
    root?.unmount();
    root = createRoot(el);
    dark = o.dark ?? false;
    const profileOf = (d: ProbeDevice) => {
      const p = getTemplate(d.profileId)!;
      return d.pwmHz ? { ...p, ledChip: { ...p.ledChip!, pwmHz: d.pwmHz } } : p;
    };
    const devices: StageDeviceSpec[] = o.devices.map((d) => ({
      id: d.id,
      profile: profileOf(d),
      stage: { position: d.position, motionPresetId: d.preset ?? 'builtin:static' },
    }));
    return new Promise((ok) => {
      root!.render(
        <StageView
          ref={(h) => {
            handle = h;
          }}
          devices={devices}
          time={time}
          getColors={getColors}
          trails={o.pwm ? { mode: (o.trails ?? 'eye') as 'eye', pwm: true } : (o.trails ?? 'eye')}
          lighting={o.lighting}
          quality={o.quality ?? 'medium'}
          forceWebGL={o.forceWebGL}
          camera={o.camera ?? 'audience'}
          onFirstFrame={(b) => {
            if (o.reflections !== undefined) handle?.getEngine()?.setReflections(o.reflections);
            ok(b);
          }}
        />,
      );
    });
  },
  setTime(us) {
    timeUs = us;
  },
  frames,
  shot: () => handle!.screenshot(),
  stats: () => handle?.getStats() ?? null,
  unmount() {
    root?.unmount();
    root = null;
    handle = null;
  },
  async benchStage(n, t0Us, dtUs) {
    const eng = handle!.getEngine()!;
    eng.external = true;
    try {
      await eng.finish();
      const start = performance.now();
      for (let i = 0; i < n; i++) {
        eng.render(t0Us + i * dtUs);
        await eng.finish();
      }
      return { ms: (performance.now() - start) / n, stats: { ...eng.stats } };
    } finally {
      eng.external = false;
    }
  },
  async benchStrips(n, t0Us, dtUs, w, h) {
    const eng = handle!.getEngine()!;
    const entries = eng.frame.entries;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    document.body.appendChild(c);
    const g = c.getContext('2d')!;
    const rowH = h / entries.length;
    const start = performance.now();
    for (let i = 0; i < n; i++) {
      const t = t0Us + i * dtUs;
      g.fillStyle = '#000';
      g.fillRect(0, 0, w, h);
      entries.forEach((e, row) => {
        getColors(e.id, t, e.bytes);
        const px = e.bytes.length / 3;
        const cw = w / px;
        for (let p = 0; p < px; p++) {
          g.fillStyle = `rgb(${e.bytes[p * 3]},${e.bytes[p * 3 + 1]},${e.bytes[p * 3 + 2]})`;
          g.fillRect(p * cw, row * rowH, Math.ceil(cw), rowH);
        }
      });
      // Waits for the drawing as the stage waits for its GPU.
      g.getImageData(0, 0, 1, 1);
    }
    const ms = (performance.now() - start) / n;
    c.remove();
    return ms;
  },
};
