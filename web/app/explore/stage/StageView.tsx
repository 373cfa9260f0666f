// The 3D stage view: props glowing on a dark stage with light trails, performers as mannequins.
// Every input may change at any time; the view redraws every display frame at the time source's
// show time and reports its back end and stats. Scrolled out of view it draws nothing (a help page
// holds several stages, and each would keep a weak GPU busy); a screenshot asked for meanwhile still
// gets its frame. The trails start afresh when it comes back, as after any jump in time.
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import type { ChoreoEvaluator } from '../choreo/evaluator';
import type { PerformerSpec, StageDeviceSpec } from '../rig/deviceRig';
import type { GetColors } from './stageFrame';
import { StageRenderer, type Backend, type StageStats } from './stageRenderer';
import { fpsColour, qualityOf, trailConfig, type CameraPreset, type Quality, type TrailConfig } from './stageMath';
import './stage.css';

export interface StageTime {
  getShowTimeUs(): number;
  playing: boolean;
}

export interface StageViewHandle {
  focusDevice(id: string): void;
  setCameraPreset(p: CameraPreset): void;
  screenshot(): Promise<string>;
  screenshotBlob(): Promise<Blob>;
  getStats(): StageStats | null;
  getEngine(): StageRenderer | null;
}

export interface StageViewProps {
  devices: readonly StageDeviceSpec[];
  performers?: readonly PerformerSpec[];
  getColors?: GetColors | null;
  time: StageTime;
  bpm?: number;
  beatsAt?: (ms: number) => number;
  quality?: Quality;
  trails?: boolean | string | Partial<TrailConfig>;
  camera?: CameraPreset;
  choreo?: ChoreoEvaluator | null;
  selection?: readonly string[];
  lighting?: 'stage' | 'showroom';
  stageLight?: number;
  trailBoost?: number;
  autoRotate?: boolean;
  showFps?: boolean;
  forceWebGL?: boolean;
  powerPreference?: 'high-performance' | 'low-power';
  onSelectDevice?: (id: string | null) => void;
  onStats?: (s: StageStats) => void;
  onFirstFrame?: (backend: Backend) => void;
  onReady?: (backend: Backend) => void;
  className?: string;
  testId?: string;
  ariaLabel?: string;
  ref?: Ref<StageViewHandle>;
}

const EMPTY: readonly PerformerSpec[] = [];
// Drawing resumes this far before the view scrolls back in, so that it arrives drawn.
const VIEW_MARGIN_PX = 100;

export function StageView(props: StageViewProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const engineRef = useRef<StageRenderer | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [ready, setReady] = useState(false);
  // Whether the view is near the viewport; true until the first observation says otherwise.
  const inView = useRef(true);
  const [fps, setFps] = useState<StageStats | null>(null);
  const performers = props.performers ?? EMPTY;
  const quality = qualityOf(props.quality);

  useImperativeHandle(
    props.ref,
    () => ({
      focusDevice: (id) => engineRef.current?.focusDevice(id),
      setCameraPreset: (p) => engineRef.current?.setCameraPreset(p),
      screenshot: () => engineRef.current?.screenshot() ?? Promise.reject(new Error('stage not ready')),
      screenshotBlob: async () => {
        const url = await (engineRef.current?.screenshot() ?? Promise.reject(new Error('stage not ready')));
        return (await fetch(url)).blob();
      },
      getStats: () => (engineRef.current ? { ...engineRef.current.stats } : null),
      getEngine: () => engineRef.current,
    }),
    [],
  );

  // The engine lives as long as the view; the renderer's back end is fixed at creation.
  useEffect(() => {
    const canvas = canvasRef.current!;
    const p = propsRef.current;
    const engine = new StageRenderer(canvas, {
      forceWebGL: p.forceWebGL,
      powerPreference: p.powerPreference,
      quality: qualityOf(p.quality),
    });
    let raf = 0;
    let alive = true;
    let fired = false;
    engine.onFirstFrame = (b) => {
      if (fired) return;
      fired = true;
      propsRef.current.onFirstFrame?.(b);
    };
    engine
      .init()
      .then((backend) => {
        if (!alive) return;
        engineRef.current = engine;
        const box = boxRef.current!;
        engine.resize(box.clientWidth, box.clientHeight);
        setReady(true);
        propsRef.current.onReady?.(backend);
        const loop = () => {
          if (!alive) return;
          const cur = propsRef.current;
          if (engine.external) cur.onStats?.(engine.stats);
          else if (inView.current || engine.screenshotPending) {
            engine.render(cur.time.getShowTimeUs());
            cur.onStats?.(engine.stats);
          }
          raf = requestAnimationFrame(loop);
        };
        raf = requestAnimationFrame(loop);
      })
      .catch((e: unknown) => console.warn('[visualizer] renderer failed', e));
    return () => {
      alive = false;
      cancelAnimationFrame(raf);
      engineRef.current = null;
      engine.dispose();
    };
  }, []);

  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last) inView.current = last.isIntersecting;
      },
      { rootMargin: `${VIEW_MARGIN_PX}px` },
    );
    io.observe(box);
    return () => io.disconnect();
  }, []);

  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => engineRef.current?.resize(box.clientWidth, box.clientHeight));
    ro.observe(box);
    return () => ro.disconnect();
  }, []);

  const e = ready ? engineRef.current : null;
  const bpm = props.bpm ?? 120;
  useEffect(() => {
    e?.setDevices(props.devices, [...performers], { bpm }, props.choreo ?? null);
  }, [e, props.devices, performers, bpm, props.choreo]);
  useEffect(() => {
    if (e) e.getColors = props.getColors ?? null;
  }, [e, props.getColors]);
  useEffect(() => e?.setQuality(quality), [e, quality]);
  const trails = props.trails;
  const trailKey = JSON.stringify(trails ?? null);
  useEffect(() => {
    e?.setTrails(trailConfig(trails));
    // The key stands for the value: an object literal each render must not clear the trails.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [e, trailKey]);
  useEffect(() => {
    if (e) e.trailBoost = props.trailBoost ?? 9;
  }, [e, props.trailBoost]);
  useEffect(
    () => e?.setLighting(props.lighting ?? 'stage', props.stageLight ?? 1),
    [e, props.lighting, props.stageLight],
  );
  useEffect(() => {
    if (e?.controls) e.controls.autoRotate = !!props.autoRotate;
  }, [e, props.autoRotate]);
  useEffect(() => {
    if (e) e.selection = [...(props.selection ?? [])];
  }, [e, props.selection]);
  const camera = props.camera ?? 'audience';
  useEffect(() => {
    // The preset waits for the props so that it frames them.
    if (e) e.setCameraPreset(camera);
  }, [e, camera, props.devices, performers]);

  useEffect(() => {
    if (!e || !props.showFps) return;
    const id = setInterval(() => setFps({ ...e.stats }), 300);
    return () => clearInterval(id);
  }, [e, props.showFps]);

  // A press and release less than 5 px apart selects the prop under the pointer.
  const down = useRef<[number, number] | null>(null);
  return (
    <div
      ref={boxRef}
      className={`stage-view ${props.className ?? ''}`}
      data-testid={props.testId ?? 'stage-view'}
      data-backend={e?.backend ?? 'unknown'}
    >
      <canvas
        ref={canvasRef}
        className="stage-canvas"
        role="img"
        aria-label={props.ariaLabel ?? '3D stage'}
        onPointerDown={(ev) => (down.current = [ev.clientX, ev.clientY])}
        onPointerUp={(ev) => {
          const d = down.current;
          down.current = null;
          if (!d || !e || Math.hypot(ev.clientX - d[0], ev.clientY - d[1]) >= 5) return;
          const r = canvasRef.current!.getBoundingClientRect();
          propsRef.current.onSelectDevice?.(e.pick(ev.clientX - r.left, ev.clientY - r.top));
        }}
      />
      {props.showFps && fps && (
        <div className="stage-fps" data-testid="stage-fps">
          <div>
            <span style={{ color: fpsColour(fps.fps) }}>{Math.round(fps.fps)} fps</span> {fps.frameMs.toFixed(1)} ms
          </div>
          <div>
            cpu {fps.cpuMs.toFixed(1)} · trails {fps.trailMs.toFixed(1)} ms
          </div>
          <div>
            {fps.leds} LED · {fps.devices} props
          </div>
          <div>
            {(fps.segments / 1000).toFixed(1)}k seg · K≈{fps.avgK.toFixed(1)}
          </div>
          <div>
            {fps.backend} · {fps.quality}
          </div>
        </div>
      )}
    </div>
  );
}
