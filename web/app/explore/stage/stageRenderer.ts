// The stage's drawing on three.js: the WebGPU renderer (or its WebGL2 back end), one instanced mesh
// for every LED, one instanced quad mesh for trail segments drawn into two half-float images used in
// turn, bodies and rope tubes, mannequins, floor (with reflections on the presets that have them) and
// lights, and the composite with knee, bloom and filmic tone.
import {
  ACESFilmicToneMapping,
  AdditiveBlending,
  AmbientLight,
  BoxGeometry,
  BufferAttribute,
  Color,
  CylinderGeometry,
  DirectionalLight,
  DoubleSide,
  DynamicDrawUsage,
  Group,
  HalfFloatType,
  HemisphereLight,
  InstancedBufferAttribute,
  InstancedBufferGeometry,
  InstancedInterleavedBuffer,
  InstancedMesh,
  Matrix4,
  Mesh,
  MeshBasicNodeMaterial,
  MeshStandardNodeMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  QuadMesh,
  Quaternion,
  RenderPipeline,
  RenderTarget,
  Scene,
  SphereGeometry,
  TorusGeometry,
  Vector3,
  WebGPURenderer,
  BufferGeometry,
  type Material,
} from 'three/webgpu';
import {
  abs as abs_,
  cameraPosition as cameraPosition_,
  cross as cross_,
  dot as dot_,
  exp as exp_,
  floor as floor_,
  fract as fract_,
  fwidth as fwidth_,
  positionWorld as positionWorld_,
  vec2 as vec2_,
  float as float_,
  instancedDynamicBufferAttribute as instancedDynamicBufferAttribute_,
  length as length_,
  max as max_,
  min as min_,
  mix as mix_,
  normalize as normalize_,
  normalView as normalView_,
  reflector as reflector_,
  pass as pass_,
  positionGeometry as positionGeometry_,
  positionViewDirection as positionViewDirection_,
  select as select_,
  smoothstep as smoothstep_,
  texture as texture_,
  uniform as uniform_,
  varying as varying_,
  vec3 as vec3_,
  vec4 as vec4_,
} from 'three/tsl';
import { bloom as bloom_ } from 'three/addons/tsl/display/BloomNode.js';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

// The shading-language nodes are chained freely below; their declared types cannot follow the
// swizzles and operator chains, so the node functions are used untyped.
/* eslint-disable @typescript-eslint/no-explicit-any */
type N = any;
const tsl = <T>(f: T): N => f;
const abs: N = tsl(abs_);
const cameraPosition: N = tsl(cameraPosition_);
const bloom: N = tsl(bloom_);
const cross: N = tsl(cross_);
const dot: N = tsl(dot_);
const exp: N = tsl(exp_);
const floor: N = tsl(floor_);
const fract: N = tsl(fract_);
const fwidth: N = tsl(fwidth_);
const positionWorld: N = tsl(positionWorld_);
const vec2: N = tsl(vec2_);
const float: N = tsl(float_);
const instancedDynamicBufferAttribute: N = tsl(instancedDynamicBufferAttribute_);
const length: N = tsl(length_);
const max: N = tsl(max_);
const min: N = tsl(min_);
const mix: N = tsl(mix_);
const normalize: N = tsl(normalize_);
const normalView: N = tsl(normalView_);
const reflector: N = tsl(reflector_);
const pass: N = tsl(pass_);
const positionGeometry: N = tsl(positionGeometry_);
const positionViewDirection: N = tsl(positionViewDirection_);
const select: N = tsl(select_);
const smoothstep: N = tsl(smoothstep_);
const texture: N = tsl(texture_);
const uniform: N = tsl(uniform_);
const varying: N = tsl(varying_);
const vec3: N = tsl(vec3_);
const vec4: N = tsl(vec4_);

import type { BodyShape } from '../geometry/propGeometry';
import { armPose, mergeHandTargets, performerMatrix, type PerformerSpec } from '../rig/deviceRig';
import { restBodyPose, posedAnchors } from '../tricks/skeleton';
import type { ChoreoEvaluator } from '../choreo/evaluator';
import {
  ARTICULATED_BONES,
  LedFrame,
  mannequinBones,
  posedArms,
  SEGMENT_FLOATS,
  type GetColors,
  type StageEntry,
} from './stageFrame';
import {
  BACKGROUND,
  CameraMove,
  cameraPreset,
  focusPose,
  FOV_DEG,
  LED_LIMIT,
  QUALITY,
  SEGMENT_CAPACITY,
  smooth,
  TONE,
  TRAIL_BOOST,
  TrailScheduler,
  trailConfig,
  type CameraPose,
  type CameraPreset,
  type Quality,
  type TrailConfig,
  type Vec3,
} from './stageMath';

export type Backend = 'WebGPU' | 'WebGL2' | 'unknown';

export interface StageStats {
  fps: number;
  frameMs: number;
  cpuMs: number;
  trailMs: number;
  emitMs: number;
  trailSubmitMs: number;
  pipelineMs: number;
  leds: number;
  segments: number;
  avgK: number;
  devices: number;
  backend: Backend;
  quality: Quality;
}

export interface RendererOptions {
  forceWebGL?: boolean;
  powerPreference?: 'high-performance' | 'low-power';
  quality?: Quality;
}

const MATERIALS: Record<
  string,
  { color: number; roughness: number; opacity?: number; metalness?: number; side?: boolean }
> = {
  pc_frosted: { color: 0xc8d4ff, roughness: 0.35, opacity: 0.13 },
  pc_clear: { color: 0xe8f0ff, roughness: 0.08, opacity: 0.08 },
  silicone_diffuse: { color: 0xf0f0f0, roughness: 0.6, opacity: 0.16 },
  fabric: { color: 0x30343f, roughness: 0.9, opacity: 0.35, side: true },
  metal: { color: 0x9aa0a8, roughness: 0.3, metalness: 1 },
  black: { color: 0x131418, roughness: 0.55, metalness: 0.2 },
};

function bodyMaterial(name: string): Material {
  const m = MATERIALS[name] ?? MATERIALS.black!;
  const mat = new MeshStandardNodeMaterial({ color: m.color, roughness: m.roughness, metalness: m.metalness ?? 0 });
  if (m.opacity !== undefined) {
    mat.transparent = true;
    mat.opacity = m.opacity;
    mat.depthWrite = false;
  }
  if (m.side) mat.side = DoubleSide;
  return mat;
}

const v3 = (p: readonly number[]) => new Vector3(p[0], p[1], p[2]);

/** A body shape as a mesh in the prop's own frame; shapes without a simple mesh are skipped. */
function bodyMesh(b: BodyShape, segs: number, mat: Material): Mesh | null {
  let geo: BufferGeometry;
  const place = new Matrix4();
  if (b.shape === 'cylinder' || b.shape === 'capsule') {
    const a = v3(b.p0);
    const c = v3(b.p1);
    const len = a.distanceTo(c);
    if (len < 1e-6) return null;
    geo = new CylinderGeometry(b.r, b.r, len, segs, 1, false);
    const q = new Quaternion().setFromUnitVectors(new Vector3(0, 1, 0), c.clone().sub(a).normalize());
    place.compose(a.clone().add(c).multiplyScalar(0.5), q, new Vector3(1, 1, 1));
  } else if (b.shape === 'sphere') {
    geo = new SphereGeometry(b.r, segs, Math.max(4, segs >> 1));
    place.makeTranslation(b.center[0], b.center[1], b.center[2]);
  } else if (b.shape === 'box') {
    geo = new BoxGeometry(1, 1, 1);
    place.compose(v3(b.center), new Quaternion(), v3(b.size));
  } else if (b.shape === 'torus') {
    const arc = ((b.a1_deg - b.a0_deg) * Math.PI) / 180;
    geo = new TorusGeometry(b.R, b.r, Math.max(4, segs >> 1), segs * 4, arc > 0 ? arc : Math.PI * 2);
    const q = new Quaternion().setFromUnitVectors(new Vector3(0, 0, 1), v3(b.normal).normalize());
    place.compose(v3(b.center), q, new Vector3(1, 1, 1));
  } else return null;
  const mesh = new Mesh(geo, mat);
  const e = b.transform;
  const [m0, m1, m2, m3, m4, m5, m6, m7, m8] = e.m as unknown as number[];
  const t = new Matrix4().set(m0!, m1!, m2!, e.t[0], m3!, m4!, m5!, e.t[1], m6!, m7!, m8!, e.t[2], 0, 0, 0, 1);
  mesh.matrixAutoUpdate = false;
  mesh.matrix.multiplyMatrices(t, place);
  mesh.renderOrder = (mat as { transparent?: boolean }).transparent ? 1 : 0;
  return mesh;
}

const MAX_PERFORMERS = 32;

export class StageRenderer {
  readonly renderer: WebGPURenderer;
  readonly scene = new Scene();
  readonly trailScene = new Scene();
  readonly camera = new PerspectiveCamera(FOV_DEG, 1, 0.05, 250);
  controls: OrbitControls | null = null;
  readonly frame = new LedFrame();
  backend: Backend = 'unknown';
  quality: Quality;
  trails: TrailConfig = trailConfig('eye');
  trailBoost = TRAIL_BOOST;
  getColors: GetColors | null = null;
  choreo: ChoreoEvaluator | null = null;
  performers: PerformerSpec[] = [];
  selection: string[] = [];
  readonly stats: StageStats;
  private ready = false;
  private disposed = false;
  private ledMesh!: InstancedMesh;
  private readonly ledColour: InstancedBufferAttribute;
  private trailGeo: InstancedBufferGeometry;
  private trailBuffer: InstancedInterleavedBuffer;
  private trailTargets: [RenderTarget, RenderTarget];
  private trailIndex = 0;
  private readonly decay: N = uniform(1);
  private readonly prevTrail: N;
  private readonly trailTex: N;
  private readonly decayQuad: QuadMesh;
  private readonly pxWorld: N = uniform(0.001);
  private pipeline!: RenderPipeline;
  private readonly scheduler = new TrailScheduler(this.trails);
  private readonly move = new CameraMove();
  private readonly bodies = new Map<string, Group>();
  private readonly tubes = new Map<string, Mesh>();
  private readonly trailMat: MeshBasicNodeMaterial;
  private readonly trailPlain: N;
  private readonly trailPwm: N;
  private readonly floor: Mesh;
  private readonly floorPlain: N;
  private readonly floorMirror: N;
  private readonly mirror: N;
  private reflections = false;
  private readonly boneMesh: InstancedMesh;
  private readonly headMesh: InstancedMesh;
  private readonly ring: Mesh;
  private readonly lights = new Group();
  private readonly showroom = new Group();
  private hemi!: HemisphereLight;
  private key!: DirectionalLight;
  private lastCam = new Matrix4();
  private lastFrameAt = 0;
  private frames = 0;
  private pendingShots: ((url: string) => void)[] = [];
  private pendingFocus: string | null = null;
  private presetWanted: CameraPreset = 'audience';
  private readonly m = new Matrix4();
  lighting: 'stage' | 'showroom' = 'stage';
  stageLight = 1;
  onFirstFrame: ((backend: Backend) => void) | null = null;
  /** While set, the view's display loop leaves the drawing to the caller (benchmarks). */
  external = false;

  constructor(
    readonly canvas: HTMLCanvasElement,
    options: RendererOptions = {},
  ) {
    this.quality = options.quality ?? 'medium';
    this.renderer = new WebGPURenderer({
      canvas,
      antialias: false,
      alpha: false,
      forceWebGL: options.forceWebGL ?? false,
      powerPreference: options.powerPreference ?? 'high-performance',
    });
    this.renderer.toneMapping = ACESFilmicToneMapping;
    this.renderer.toneMappingExposure = 1;
    this.renderer.setClearColor(BACKGROUND, 1);
    this.scene.background = new Color(BACKGROUND);
    this.camera.position.set(0, 1.75, 8);
    this.stats = {
      fps: 0,
      frameMs: 0,
      cpuMs: 0,
      trailMs: 0,
      emitMs: 0,
      trailSubmitMs: 0,
      pipelineMs: 0,
      leds: 0,
      segments: 0,
      avgK: 0,
      devices: 0,
      backend: 'unknown',
      quality: this.quality,
    };

    this.ledColour = new InstancedBufferAttribute(new Float32Array(LED_LIMIT * 3), 3);
    this.ledColour.setUsage(DynamicDrawUsage);
    this.buildLedMesh();

    // Trail quads: x across the width (−1..1), y along the segment (0..1).
    const quad = new InstancedBufferGeometry();
    quad.setAttribute('position', new BufferAttribute(new Float32Array([-1, 0, 0, 1, 0, 0, 1, 1, 0, -1, 1, 0]), 3));
    quad.setIndex([0, 1, 2, 0, 2, 3]);
    this.trailBuffer = new InstancedInterleavedBuffer(
      new Float32Array(SEGMENT_CAPACITY * SEGMENT_FLOATS),
      SEGMENT_FLOATS,
    );
    this.trailBuffer.setUsage(DynamicDrawUsage);
    quad.instanceCount = 0;
    this.trailGeo = quad;
    const a = instancedDynamicBufferAttribute(this.trailBuffer, 'vec3', SEGMENT_FLOATS, 0);
    const b = instancedDynamicBufferAttribute(this.trailBuffer, 'vec3', SEGMENT_FLOATS, 3);
    const col = instancedDynamicBufferAttribute(this.trailBuffer, 'vec3', SEGMENT_FLOATS, 6);
    const wmm = instancedDynamicBufferAttribute(this.trailBuffer, 'float', SEGMENT_FLOATS, 9);
    const pwm = instancedDynamicBufferAttribute(this.trailBuffer, 'vec3', SEGMENT_FLOATS, 10);
    const q = positionGeometry;
    const p = mix(a, b, q.y);
    const across = normalize(cross(b.sub(a), cameraPosition.sub(p)));
    const depth = length(cameraPosition.sub(p));
    const wReal = wmm.div(1000);
    const wMin = depth.mul(this.pxWorld).mul(1.25);
    const half = max(wReal, wMin);
    const trailMat = new MeshBasicNodeMaterial();
    trailMat.positionNode = p.add(across.mul(half).mul(q.x));
    const x = varying(q.x);
    const dim = varying(min(float(1), wReal.div(wMin)));
    const fade = float(1).sub(x.mul(x));
    // PWM: the LED is on for `duty` of each cycle; the pulse train is averaged over the pixel's width
    // in cycles (so dashes finer than a pixel blur into the mean) and scaled by 1/duty, which keeps
    // the segment's mean brightness.
    const cyc = varying(pwm.x.add(q.y.mul(pwm.y)));
    const duty = varying(min(max(pwm.z, 0), 1));
    const fw = max(fwidth(cyc), 1e-4);
    const onUpTo = (c: N) =>
      floor(c)
        .mul(duty)
        .add(min(fract(c), duty));
    const cover = onUpTo(cyc.add(fw.mul(0.5)))
      .sub(onUpTo(cyc.sub(fw.mul(0.5))))
      .div(fw);
    const plain = varying(col).mul(fade.mul(fade)).mul(dim);
    this.trailPlain = vec4(plain, 1);
    this.trailPwm = vec4(plain.mul(cover.div(max(duty, 1e-3))), 1);
    trailMat.colorNode = this.trailPlain;
    this.trailMat = trailMat;
    trailMat.transparent = true;
    trailMat.blending = AdditiveBlending;
    trailMat.depthTest = false;
    trailMat.depthWrite = false;
    const trailMesh = new Mesh(quad, trailMat);
    trailMesh.frustumCulled = false;
    this.trailScene.add(trailMesh);
    const mk = () => new RenderTarget(1, 1, { type: HalfFloatType, depthBuffer: false });
    this.trailTargets = [mk(), mk()];
    this.prevTrail = texture(this.trailTargets[0].texture);
    this.trailTex = texture(this.trailTargets[0].texture);
    const decayMat = new MeshBasicNodeMaterial();
    decayMat.colorNode = vec4(this.prevTrail.rgb.mul(this.decay), 1);
    this.decayQuad = new QuadMesh(decayMat);

    // Mannequins: bones as instanced cylinders, heads as instanced spheres.
    const skin = new MeshStandardNodeMaterial({ color: 0x2a2e38, roughness: 0.62, flatShading: true });
    this.boneMesh = new InstancedMesh(new CylinderGeometry(1, 1, 1, 8), skin, MAX_PERFORMERS * ARTICULATED_BONES);
    this.boneMesh.count = 0;
    this.boneMesh.frustumCulled = false;
    this.headMesh = new InstancedMesh(new SphereGeometry(1, 12, 8), skin, MAX_PERFORMERS);
    this.headMesh.count = 0;
    this.headMesh.frustumCulled = false;
    this.scene.add(this.boneMesh, this.headMesh);

    this.ring = new Mesh(
      new TorusGeometry(1, 0.012, 6, 64),
      new MeshBasicNodeMaterial({ color: 0x5ab0ff, transparent: true, opacity: 0.8 }),
    );
    this.ring.visible = false;
    this.scene.add(this.ring);

    // A dark floor with a faint metre grid, fading out from the stage centre (0, 0, −2.5).
    const floorMat = new MeshStandardNodeMaterial({ roughness: 0.9 });
    const xz = positionWorld.xz;
    const cell = abs(fract(xz.sub(0.5)).sub(0.5)).div(fwidth(xz));
    const line = float(1).sub(min(min(cell.x, cell.y), float(1)));
    const vignette = smoothstep(float(16), float(2), length(xz.sub(vec2(0, -2.5))));
    this.floorPlain = vec3(0.04, 0.044, 0.058)
      .mul(vignette.mul(0.8).add(0.2))
      .add(vec3(0.05, 0.055, 0.07).mul(line).mul(vignette));
    // Reflections (on the presets that have them): a faint mirror image of the scene, fading out
    // with the vignette.
    this.mirror = reflector({ resolutionScale: 0.5 });
    this.floorMirror = this.floorPlain.add(this.mirror.rgb.mul(vignette.mul(0.3)));
    floorMat.colorNode = this.floorPlain;
    this.floor = new Mesh(new PlaneGeometry(40, 40), floorMat);
    this.floor.rotation.x = -Math.PI / 2;
    this.scene.add(this.floor);
    this.buildLights();
    this.setReflections(QUALITY[this.quality].reflections);
  }

  /** Floor reflections on or off (the quality preset sets them; a check may override). */
  setReflections(on: boolean) {
    if (on === this.reflections) return;
    this.reflections = on;
    const mat = this.floor.material as MeshStandardNodeMaterial;
    mat.colorNode = on ? this.floorMirror : this.floorPlain;
    mat.needsUpdate = true;
    if (on) this.floor.add(this.mirror.target);
    else this.floor.remove(this.mirror.target);
  }

  get reflectionsOn() {
    return this.reflections;
  }

  /** Sets the renderer up; resolves with the back end in use. */
  async init(): Promise<Backend> {
    await this.renderer.init();
    const be = (this.renderer.backend as { isWebGPUBackend?: boolean; isWebGLBackend?: boolean }) ?? {};
    this.backend = be.isWebGPUBackend ? 'WebGPU' : be.isWebGLBackend ? 'WebGL2' : 'unknown';
    this.stats.backend = this.backend;
    this.buildPipeline();
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.12;
    this.controls.target.set(0, 1.2, -2);
    this.controls.maxPolarAngle = 0.495 * Math.PI;
    this.controls.minDistance = 0.3;
    this.controls.maxDistance = 60;
    this.controls.autoRotateSpeed = 0.8;
    this.ready = true;
    return this.backend;
  }

  private buildLedMesh() {
    const [w, h] = QUALITY[this.quality].ledSegments;
    if (this.ledMesh) {
      this.scene.remove(this.ledMesh);
      this.ledMesh.geometry.dispose();
    }
    const mat = new MeshBasicNodeMaterial();
    // Brighter facing the camera, 0.55 at grazing angles; the instance colour multiplies it.
    const facing = mix(float(0.55), float(1), abs(dot(normalView, positionViewDirection)));
    mat.colorNode = vec3(facing, facing, facing);
    const mesh = new InstancedMesh(new SphereGeometry(1, w, h), mat, LED_LIMIT);
    mesh.instanceColor = this.ledColour;
    mesh.instanceMatrix.setUsage(DynamicDrawUsage);
    mesh.count = 0;
    mesh.frustumCulled = false;
    this.ledMesh = mesh;
    this.scene.add(mesh);
  }

  private buildPipeline() {
    const preset = QUALITY[this.quality];
    const scenePass = pass(this.scene, this.camera, { samples: preset.msaa });
    const sceneColour = scenePass.getTextureNode('output');
    const tr = this.trailTex;
    const m = max(tr.r, max(tr.g, tr.b));
    const span = TONE.ceil - TONE.knee;
    const m2 = select(
      m.greaterThan(TONE.knee),
      float(TONE.knee).add(float(span).mul(float(1).sub(exp(m.sub(TONE.knee).negate().div(span))))),
      m,
    );
    const trail = tr.rgb.mul(m2.div(max(m, 1e-6)));
    const glow = trail.mul(smoothstep(TONE.knee, TONE.ceil, m2)).mul(TONE.glow);
    const lum = max(sceneColour.r, max(sceneColour.g, sceneColour.b));
    const bright = sceneColour.rgb.mul(smoothstep(1, 1.01, lum));
    const bloomed = bloom(vec4(bright.add(glow), 1), preset.bloom.strength, preset.bloom.radius, 0);
    const out = sceneColour.rgb.add(trail).add(bloomed.rgb);
    if (this.pipeline) this.pipeline.dispose();
    this.pipeline = new RenderPipeline(this.renderer, vec4(out, 1));
  }

  private buildLights() {
    this.hemi = new HemisphereLight(0x3a4150, 0x050506, 0.35);
    this.key = new DirectionalLight(0x9aa6c8, 0.35);
    this.key.position.set(3, 6, 6);
    const rim1 = new DirectionalLight(0x6a4cff, 0.9);
    rim1.position.set(-6, 3, -8);
    const rim2 = new DirectionalLight(0x2fa4ff, 0.7);
    rim2.position.set(6, 3, -8);
    this.lights.add(this.hemi, this.key, rim1, rim2);
    const h = new HemisphereLight(0x9aa3b8, 0x202228, 3);
    const keyL = new DirectionalLight(0xffffff, 4);
    const fill = new DirectionalLight(0xb8c4ff, 1.8);
    this.showroom.add(h, keyL, fill, new AmbientLight(0xffffff, 0));
    this.showroom.visible = false;
    this.scene.add(this.lights, this.showroom);
  }

  setQuality(q: Quality) {
    if (q === this.quality) return;
    const old = QUALITY[this.quality].ledSegments.join();
    this.quality = q;
    this.stats.quality = q;
    if (old !== QUALITY[q].ledSegments.join()) this.buildLedMesh();
    this.setReflections(QUALITY[q].reflections);
    if (this.ready) this.buildPipeline();
    this.resize(this.canvas.clientWidth, this.canvas.clientHeight);
    this.clearTrails();
  }

  setTrails(cfg: TrailConfig) {
    this.trails = cfg;
    this.scheduler.config = cfg;
    // The PWM pulse is part of the trail shader only while it is on.
    const colour = cfg.pwm ? this.trailPwm : this.trailPlain;
    if (this.trailMat.colorNode !== colour) {
      this.trailMat.colorNode = colour;
      this.trailMat.needsUpdate = true;
    }
    this.clearTrails();
  }

  clearTrails() {
    this.scheduler.reset();
  }

  /** Rebuilds the prop entries and their bodies. */
  setDevices(
    devices: Parameters<LedFrame['setDevices']>[0],
    performers: PerformerSpec[],
    tempo: { bpm: number },
    choreo: ChoreoEvaluator | null,
  ) {
    this.performers = performers;
    this.choreo = choreo;
    this.frame.setDevices(devices, performers, tempo, choreo);
    for (const g of this.bodies.values()) this.scene.remove(g);
    this.bodies.clear();
    for (const m of this.tubes.values()) {
      this.scene.remove(m);
      m.geometry.dispose();
      (m.material as Material).dispose();
    }
    this.tubes.clear();
    const segs = QUALITY[this.quality].bodySegments;
    for (const e of this.frame.entries) {
      const g = new Group();
      g.matrixAutoUpdate = false;
      const mats = new Map<string, Material>();
      for (const b of e.rig.geom.bodies) {
        if (e.rig.isRope) continue;
        let mat = mats.get(b.material);
        if (!mat) mats.set(b.material, (mat = bodyMaterial(b.material)));
        const mesh = bodyMesh(b, segs, mat);
        if (mesh) g.add(mesh);
      }
      this.bodies.set(e.id, g);
      this.scene.add(g);
    }
    this.clearTrails();
  }

  resize(w: number, h: number) {
    if (!(w > 0 && h > 0)) return;
    const preset = QUALITY[this.quality];
    const dpr = Math.max(1, Math.min(preset.dprCap, globalThis.devicePixelRatio || 1));
    this.renderer.setPixelRatio(dpr);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    const tw = Math.max(1, Math.round(w * dpr * preset.trailScale));
    const th = Math.max(1, Math.round(h * dpr * preset.trailScale));
    for (const t of this.trailTargets) t.setSize(tw, th);
    this.pxWorld.value = (2 * Math.tan((FOV_DEG * Math.PI) / 360)) / th;
    this.clearTrails();
  }

  setCameraPreset(p: CameraPreset, nowMs = performance.now()) {
    this.presetWanted = p;
    const pose = cameraPreset(p, this.cameraScene());
    if (!pose) return;
    const cur: CameraPose = {
      position: this.camera.position.toArray() as Vec3,
      target: (this.controls?.target.toArray() ?? [0, 1.2, -2]) as Vec3,
    };
    this.applyPose(this.move.start(cur, pose, nowMs));
  }

  private cameraScene() {
    const perf = this.performers.map((p) => ({ x: p.position?.[0] ?? 0, z: p.position?.[2] ?? 0 }));
    const props = this.frame.entries.map((e) => ({ center: e.center.toArray() as Vec3, radius: e.radius }));
    return { performers: perf, props, aspect: this.camera.aspect };
  }

  private applyPose(p: CameraPose) {
    this.camera.position.set(...p.position);
    this.controls?.target.set(...p.target);
    this.camera.lookAt(...p.target);
  }

  focusDevice(id: string) {
    const e = this.frame.entries.find((x) => x.id === id);
    if (!e || this.frames === 0) {
      this.pendingFocus = id;
      return;
    }
    this.pendingFocus = null;
    let r = e.radius;
    const center = e.center.clone();
    if (!e.spins && !e.rig.isRope) {
      const g = this.bodies.get(id);
      if (g && g.children.length) {
        const box = new Vector3();
        g.updateMatrixWorld(true);
        for (const c of g.children as Mesh[]) {
          c.geometry.computeBoundingSphere();
          const s = c.geometry.boundingSphere!.clone().applyMatrix4(c.matrixWorld);
          r = Math.max(r, s.center.distanceTo(center) + s.radius);
          box.add(s.center);
        }
      }
    }
    const perf = e.rig.performer;
    const yaw = perf ? (typeof perf.rotationDeg === 'number' ? perf.rotationDeg : (perf.rotationDeg?.[1] ?? 0)) : null;
    const dir = new Vector3();
    this.camera.getWorldDirection(dir);
    const pose = focusPose(
      center.toArray() as Vec3,
      r,
      this.camera.aspect,
      yaw !== null ? { facingYawDeg: yaw } : { viewDir: dir.toArray() as Vec3 },
    );
    const cur: CameraPose = {
      position: this.camera.position.toArray() as Vec3,
      target: (this.controls?.target.toArray() ?? [0, 1.2, -2]) as Vec3,
    };
    this.applyPose(this.move.start(cur, pose, performance.now()));
  }

  setLighting(l: 'stage' | 'showroom', stageLight: number) {
    this.lighting = l;
    this.stageLight = Math.min(6, Math.max(0, stageLight));
    this.hemi.intensity = 0.35 * this.stageLight;
    this.key.intensity = 0.35 * this.stageLight;
    this.showroom.visible = l === 'showroom';
  }

  screenshot(): Promise<string> {
    return new Promise((resolve) => this.pendingShots.push(resolve));
  }

  /** A screenshot waits for the next rendered frame. */
  get screenshotPending() {
    return this.pendingShots.length > 0;
  }

  /** Where the pointer (canvas pixels) hits a prop: its id, or none. */
  pick(x: number, y: number): string | null {
    const w = this.canvas.clientWidth;
    const h = this.canvas.clientHeight;
    let best: string | null = null;
    let bestD = Infinity;
    const v = new Vector3();
    for (const e of this.frame.entries) {
      v.copy(e.center).project(this.camera);
      if (v.z > 1) continue;
      const sx = (v.x * 0.5 + 0.5) * w;
      const sy = (-v.y * 0.5 + 0.5) * h;
      const edge = e.center
        .clone()
        .add(new Vector3(e.radius, 0, 0).applyQuaternion(this.camera.quaternion))
        .project(this.camera);
      const rpx = Math.max(12, Math.hypot(((edge.x - v.x) * w) / 2, ((edge.y - v.y) * h) / 2));
      const d = Math.hypot(sx - x, sy - y);
      if (d <= rpx && d < bestD) {
        best = e.id;
        bestD = d;
      }
    }
    return best;
  }

  /** One frame at show time `tUs`. */
  render(tUs: number, nowMs = performance.now()) {
    if (!this.ready || this.disposed) return;
    const t0 = performance.now();
    const t = tUs / 1e6;
    const f = this.frame;
    f.update(t, this.getColors);
    this.writeLeds();
    this.writeBodies(t);
    this.writePerformers(t);
    this.writeRing();
    if (this.pendingFocus) this.focusDevice(this.pendingFocus);
    const pose = this.move.sample(nowMs);
    if (pose) this.applyPose(pose);
    else this.controls?.update();
    if (this.showroom.visible) this.placeShowroom();
    this.camera.updateMatrixWorld();
    const moved = !this.camera.matrixWorld.equals(this.lastCam);
    this.lastCam.copy(this.camera.matrixWorld);
    const tTrail = performance.now();
    const work = this.scheduler.step(t, moved, true);
    let emitMs = 0;
    let submitMs = 0;
    if (work.clear || work.window || work.decay !== 1) {
      const next = this.trailTargets[1 - this.trailIndex]!;
      const prev = this.trailTargets[this.trailIndex]!;
      const r = this.renderer;
      r.setRenderTarget(next);
      if (work.clear) r.clear();
      else {
        this.prevTrail.value = prev.texture;
        this.decay.value = work.decay;
        this.decayQuad.render(r);
      }
      if (work.window) {
        const e0 = performance.now();
        const n = f.emitTrails(
          work.window[0],
          work.window[1],
          this.trails,
          QUALITY[this.quality],
          work.reemit,
          this.getColors,
          this.trailBoost,
        );
        emitMs = performance.now() - e0;
        const s0 = performance.now();
        if (n > 0) {
          this.trailBuffer.array.set(f.segments!.subarray(0, n * SEGMENT_FLOATS));
          this.trailBuffer.clearUpdateRanges();
          this.trailBuffer.addUpdateRange(0, n * SEGMENT_FLOATS);
          this.trailBuffer.needsUpdate = true;
          this.trailGeo.instanceCount = n;
          const ac = r.autoClear;
          r.autoClear = false;
          r.render(this.trailScene, this.camera);
          r.autoClear = ac;
        }
        submitMs = performance.now() - s0;
      } else f.segmentCount = 0;
      r.setRenderTarget(null);
      this.trailIndex = 1 - this.trailIndex;
      this.trailTex.value = next.texture;
    }
    const trailMs = performance.now() - tTrail;
    const p0 = performance.now();
    this.pipeline.render();
    const pipelineMs = performance.now() - p0;
    if (this.pendingShots.length) {
      const url = this.canvas.toDataURL('image/png');
      for (const s of this.pendingShots.splice(0)) s(url);
    }
    const cpu = performance.now() - t0;
    const st = this.stats;
    const dt = this.lastFrameAt ? nowMs - this.lastFrameAt : 0;
    this.lastFrameAt = nowMs;
    if (dt > 0) {
      st.frameMs = smooth(st.frameMs, dt);
      st.fps = 1000 / st.frameMs;
    }
    st.cpuMs = smooth(st.cpuMs, cpu);
    st.trailMs = smooth(st.trailMs, trailMs);
    st.emitMs = smooth(st.emitMs, emitMs);
    st.trailSubmitMs = smooth(st.trailSubmitMs, submitMs);
    st.pipelineMs = smooth(st.pipelineMs, pipelineMs);
    st.leds = f.ledCount;
    st.segments = f.segmentCount;
    st.avgK = f.avgK;
    st.devices = f.entries.length;
    this.frames++;
    if (this.frames === 3) this.onFirstFrame?.(this.backend);
  }

  get frameCount() {
    return this.frames;
  }

  /** Resolves once the GPU has finished the work submitted so far. */
  async finish(): Promise<void> {
    const be = this.renderer.backend as {
      device?: { queue: { onSubmittedWorkDone(): Promise<void> } };
      gl?: WebGL2RenderingContext;
    };
    if (be.device) await be.device.queue.onSubmittedWorkDone();
    else if (be.gl) be.gl.readPixels(0, 0, 1, 1, be.gl.RGBA, be.gl.UNSIGNED_BYTE, new Uint8Array(4));
  }

  private writeLeds() {
    const f = this.frame;
    const mesh = this.ledMesh;
    const arr = mesh.instanceMatrix.array as Float32Array;
    const up = new Vector3(0, 1, 0);
    const tg = new Vector3();
    const q = new Quaternion();
    const s = new Vector3();
    const p = new Vector3();
    for (const e of f.entries) {
      const visible = e.visible;
      for (let i = 0; i < e.leds; i++) {
        const k = e.offset + i;
        tg.set(f.tangents[k * 3]!, f.tangents[k * 3 + 1]!, f.tangents[k * 3 + 2]!);
        q.setFromUnitVectors(up, tg);
        const r = visible ? f.sizes[k * 2]! : 0;
        s.set(r, visible ? f.sizes[k * 2 + 1]! : 0, r);
        p.set(f.positions[k * 3]!, f.positions[k * 3 + 1]!, f.positions[k * 3 + 2]!);
        this.m.compose(p, q, s).toArray(arr, k * 16);
      }
    }
    const n = f.ledCount;
    const col = this.ledColour.array as Float32Array;
    col.set(f.colours.subarray(0, n * 3));
    for (let i = 0; i < n * 3; i += 3) {
      col[i]! += 0.004;
      col[i + 1]! += 0.004;
      col[i + 2]! += 0.005;
    }
    mesh.count = n;
    mesh.instanceMatrix.clearUpdateRanges();
    mesh.instanceMatrix.addUpdateRange(0, n * 16);
    mesh.instanceMatrix.needsUpdate = true;
    this.ledColour.clearUpdateRanges();
    this.ledColour.addUpdateRange(0, n * 3);
    this.ledColour.needsUpdate = true;
  }

  private writeBodies(t: number) {
    for (const e of this.frame.entries) {
      if (e.tube) this.writeTube(e);
      const g = this.bodies.get(e.id);
      if (!g) continue;
      g.visible = e.visible;
      e.rig.frameAt(t, g.matrix);
      g.matrixWorldNeedsUpdate = true;
    }
  }

  /** A rope prop's tube: its mesh made once its particle count is known, then only re-uploaded. */
  private writeTube(e: StageEntry) {
    const tube = e.tube!;
    if (!tube.rings) return;
    let mesh = this.tubes.get(e.id);
    const pos = mesh?.geometry.getAttribute('position') as BufferAttribute | undefined;
    if (!mesh || pos?.array !== tube.positions) {
      if (mesh) {
        this.scene.remove(mesh);
        mesh.geometry.dispose();
        (mesh.material as Material).dispose();
      }
      const geo = new BufferGeometry();
      const p = new BufferAttribute(tube.positions, 3).setUsage(DynamicDrawUsage);
      const n = new BufferAttribute(tube.normals, 3).setUsage(DynamicDrawUsage);
      geo.setAttribute('position', p);
      geo.setAttribute('normal', n);
      geo.setIndex(new BufferAttribute(tube.index, 1));
      const mat = bodyMaterial(tube.material);
      mesh = new Mesh(geo, mat);
      mesh.frustumCulled = false;
      mesh.renderOrder = (mat as { transparent?: boolean }).transparent ? 1 : 0;
      this.tubes.set(e.id, mesh);
      this.scene.add(mesh);
    }
    mesh.visible = e.visible;
    mesh.geometry.getAttribute('position').needsUpdate = true;
    mesh.geometry.getAttribute('normal').needsUpdate = true;
  }

  private writePerformers(t: number) {
    const rigs = this.frame.entries.map((e: StageEntry) => e.rig);
    const hands = mergeHandTargets(rigs, t);
    let nb = 0;
    let nh = 0;
    const bm = this.boneMesh;
    const hm = this.headMesh;
    const up = new Vector3(0, 1, 0);
    const q = new Quaternion();
    const list = this.choreo
      ? this.choreo.actorIds.map((id) => ({ id, p: this.performers.find((x) => x.id === id) ?? { id } }))
      : this.performers.map((p) => ({ id: p.id, p }));
    for (const { id, p } of list.slice(0, MAX_PERFORMERS)) {
      let world: Matrix4;
      let anchors: Record<string, Vector3>;
      let spec: PerformerSpec = p;
      if (this.choreo) {
        const a = this.choreo.actor(id, t * 1000);
        if (!a.present) continue;
        spec = { ...p, position: a.pos, rotationDeg: a.yawDeg, scale: a.bodyScale };
        world = performerMatrix(spec);
        // The choreography's body pose with its legs (its own anchors leave them out).
        anchors = { ...posedAnchors(a.pose, a.bodyScale ?? 1, true) } as Record<string, Vector3>;
      } else {
        world = performerMatrix(p);
        anchors = { ...posedAnchors(restBodyPose(), p.scale ?? 1) } as Record<string, Vector3>;
      }
      const sc = spec.scale && spec.scale > 0 ? spec.scale : 1;
      let bones;
      if (this.choreo) {
        // The arms from the leaning, crouching torso's shoulders to the hand targets.
        const inv = world.clone().invert();
        const h = hands.get(id) ?? {};
        const local = {
          ...(h.l ? { l: h.l.clone().applyMatrix4(inv) } : {}),
          ...(h.r ? { r: h.r.clone().applyMatrix4(inv) } : {}),
        };
        const arms = posedArms(anchors, local, sc);
        bones = mannequinBones(anchors, arms, sc, { fingers: this.choreo.fingers(id, t * 1000) });
      } else {
        const rest = armPose(spec, hands.get(id));
        const arms = {} as typeof rest;
        for (const side of ['l', 'r'] as const) {
          const a = rest[side];
          arms[side] = {
            shoulder: a.shoulder.multiplyScalar(sc),
            elbow: a.elbow.multiplyScalar(sc),
            hand: a.hand.multiplyScalar(sc),
          };
        }
        bones = mannequinBones(anchors, arms, sc, null);
      }
      for (const { a, b, r } of bones) {
        const wa = a.clone().applyMatrix4(world);
        const wb = b.clone().applyMatrix4(world);
        const len = wa.distanceTo(wb);
        if (len < 1e-4) continue;
        q.setFromUnitVectors(up, wb.clone().sub(wa).normalize());
        this.m.compose(wa.add(wb).multiplyScalar(0.5), q, new Vector3(r, len, r));
        bm.setMatrixAt(nb++, this.m);
      }
      const head = anchors.head ?? new Vector3(0, 1.69 * sc, 0);
      this.m.compose(head.clone().applyMatrix4(world), new Quaternion(), new Vector3(0.1 * sc, 0.12 * sc, 0.1 * sc));
      hm.setMatrixAt(nh++, this.m);
    }
    bm.count = nb;
    hm.count = nh;
    bm.instanceMatrix.needsUpdate = true;
    hm.instanceMatrix.needsUpdate = true;
  }

  private writeRing() {
    const id = this.selection[0];
    const e = id ? this.frame.entries.find((x) => x.id === id) : undefined;
    this.ring.visible = !!e;
    if (!e) return;
    const r = e.radius * 1.08 + 0.05;
    this.ring.position.copy(e.center);
    this.ring.quaternion.copy(this.camera.quaternion);
    this.ring.scale.set(r, r, r);
  }

  private placeShowroom() {
    const target = this.controls?.target ?? new Vector3(0, 1.2, -2);
    const view = target.clone().sub(this.camera.position).normalize().negate();
    const right = new Vector3().crossVectors(new Vector3(0, 1, 0), view).normalize();
    const [, key, fill] = this.showroom.children as DirectionalLight[];
    key!.position
      .copy(target)
      .addScaledVector(view, 5)
      .addScaledVector(right, 3)
      .add(new Vector3(0, 4, 0));
    fill!.position
      .copy(target)
      .addScaledVector(view, 4)
      .addScaledVector(right, -4)
      .add(new Vector3(0, 1, 0));
  }

  get cameraPresetWanted() {
    return this.presetWanted;
  }

  dispose() {
    this.disposed = true;
    this.controls?.dispose();
    this.pipeline?.dispose();
    for (const t of this.trailTargets) t.dispose();
    this.renderer.dispose();
  }
}
