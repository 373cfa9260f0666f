// Stage video export: a stretch of a show rendered frame by frame on a hidden canvas and encoded
// with the platform's WebCodecs encoders into an MP4 (index first, built in memory) with the music.
import {
  AudioBufferSource,
  BufferTarget,
  CanvasSource,
  getFirstEncodableAudioCodec,
  getFirstEncodableVideoCodec,
  Mp4OutputFormat,
  Output,
  QUALITY_HIGH,
  type AudioCodec,
  type VideoCodec,
} from 'mediabunny';
import { CompileCache, compileDevice } from '../../authoring/compiler/compile';
import type { Project } from '../../authoring/model/schema';
import type { EngineWasm, ShowHandle } from '../engine/engineWasm';
import { cameraPreset, stageCentre, trailConfig, type CameraPreset, type Quality } from '../stage/stageMath';
import { StageRenderer, type Backend } from '../stage/stageRenderer';
import { stageFor } from '../sim/virtualRig';
import {
  captionFontPx,
  captionTime,
  exportCancelled,
  exportRange,
  exportSize,
  orbitFrom,
  orbitPosition,
  progressTotal,
  sliceAudio,
  VideoExportError,
  type Resolution,
  type Vec3,
} from './exportMath';

export const VIDEO_CODECS: readonly VideoCodec[] = ['avc', 'hevc', 'vp9', 'av1'];
export const AUDIO_CODECS: readonly AudioCodec[] = ['aac', 'opus'];
const CODEC_NAMES: Record<string, string> = { avc: 'H.264', hevc: 'HEVC', vp9: 'VP9', av1: 'AV1' };
export const KEY_FRAME_INTERVAL_S = 2;
export const AUDIO_BITRATE = 192000;

export interface ExportProgress {
  phase: 'video' | 'audio' | 'finalize';
  frame: number;
  frames: number;
  progress: number;
  tMs: number;
}

/** What the encoder asks of the platform; the default is the browser through mediabunny. */
export interface EncoderProbe {
  hasVideoEncoder(): boolean;
  firstVideoCodec(
    codecs: VideoCodec[],
    o: { width: number; height: number; frameRate: number },
  ): Promise<VideoCodec | null>;
  firstAudioCodec(
    codecs: AudioCodec[],
    o: { numberOfChannels: number; sampleRate: number },
  ): Promise<AudioCodec | null>;
}

export const browserProbe: EncoderProbe = {
  hasVideoEncoder: () => webCodecsAvailable(),
  firstVideoCodec: (codecs, o) => getFirstEncodableVideoCodec(codecs, { ...o, quality: QUALITY_HIGH }),
  firstAudioCodec: (codecs, o) => getFirstEncodableAudioCodec(codecs, { ...o, bitrate: AUDIO_BITRATE }),
};

/** Whether the platform has a video encoder and video frames. */
export function webCodecsAvailable(): boolean {
  const g = globalThis as { VideoEncoder?: unknown; VideoFrame?: unknown };
  return typeof g.VideoEncoder === 'function' && typeof g.VideoFrame === 'function';
}

export interface EncodeOptions {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  fps: number;
  frames: number;
  renderFrame: (i: number) => void | Promise<void>;
  audio?: AudioBuffer | null;
  videoCodecs?: readonly VideoCodec[];
  audioCodecs?: readonly AudioCodec[];
  videoBitrate?: number;
  audioBitrate?: number;
  keyFrameIntervalSec?: number;
  signal?: AbortSignal;
  onProgress?: (p: { phase: ExportProgress['phase']; frame: number; frames: number; progress: number }) => void;
  probe?: EncoderProbe;
}

export interface EncodedVideo {
  bytes: Uint8Array;
  mimeType: string;
  videoCodec: VideoCodec;
  audioCodec: AudioCodec | null;
  frames: number;
  durationSec: number;
  width: number;
  height: number;
}

/** Checks the request and picks the codecs, in the order the failures are reported. */
export async function pickCodecs(
  o: Pick<EncodeOptions, 'fps' | 'frames' | 'audio' | 'videoCodecs' | 'audioCodecs' | 'probe'> & {
    width: number;
    height: number;
  },
): Promise<{ video: VideoCodec; audio: AudioCodec | null }> {
  const probe = o.probe ?? browserProbe;
  if (!probe.hasVideoEncoder())
    throw new VideoExportError('WebCodecs is not available in this browser (use a current Chrome/Edge)');
  if (!(o.fps > 0) || !(o.frames > 0)) throw new VideoExportError('fps and frames must be > 0');
  if (o.width % 2 !== 0 || o.height % 2 !== 0) throw new VideoExportError('video width and height must be even');
  const tried = [...(o.videoCodecs ?? VIDEO_CODECS)];
  const video = await probe.firstVideoCodec(tried, { width: o.width, height: o.height, frameRate: o.fps });
  if (!video)
    throw new VideoExportError(
      `this browser cannot encode ${o.width}×${o.height} video (tried ${tried.map((c) => CODEC_NAMES[c] ?? c).join(', ')})`,
    );
  const audio = o.audio
    ? await probe.firstAudioCodec([...(o.audioCodecs ?? AUDIO_CODECS)], {
        numberOfChannels: o.audio.numberOfChannels,
        sampleRate: o.audio.sampleRate,
      })
    : null;
  return { video, audio };
}

export async function encodeCanvasVideo(o: EncodeOptions): Promise<EncodedVideo> {
  const { width, height } = o.canvas;
  const codecs = await pickCodecs({ ...o, width, height });
  const target = new BufferTarget();
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: 'in-memory' }), target });
  const video = new CanvasSource(o.canvas, {
    codec: codecs.video,
    bitrate: o.videoBitrate ?? QUALITY_HIGH,
    keyFrameInterval: o.keyFrameIntervalSec ?? KEY_FRAME_INTERVAL_S,
    latencyMode: 'quality',
  });
  output.addVideoTrack(video, { frameRate: o.fps });
  const audio =
    codecs.audio && o.audio
      ? new AudioBufferSource({ codec: codecs.audio, bitrate: o.audioBitrate ?? AUDIO_BITRATE })
      : null;
  if (audio) output.addAudioTrack(audio);
  const total = progressTotal(o.frames, !!audio);
  const report = (phase: ExportProgress['phase'], frame: number, progress: number) =>
    o.onProgress?.({ phase, frame, frames: o.frames, progress });
  try {
    await output.start();
    for (let i = 0; i < o.frames; i++) {
      if (o.signal?.aborted) throw exportCancelled();
      await o.renderFrame(i);
      await video.add(i / o.fps, 1 / o.fps);
      report('video', i + 1, (i + 1) / total);
    }
    video.close();
    if (audio && o.audio) {
      if (o.signal?.aborted) throw exportCancelled();
      report('audio', o.frames, o.frames / total);
      await audio.add(o.audio);
      audio.close();
    }
    report('finalize', o.frames, 0.999);
    await output.finalize();
  } catch (e) {
    await output.cancel().catch(() => undefined);
    throw e;
  }
  const buf = target.buffer;
  if (!buf || buf.byteLength === 0) throw new VideoExportError('encoder produced no data');
  report('finalize', o.frames, 1);
  return {
    bytes: new Uint8Array(buf),
    mimeType: 'video/mp4',
    videoCodec: codecs.video,
    audioCodec: audio ? codecs.audio : null,
    frames: o.frames,
    durationSec: o.frames / o.fps,
    width,
    height,
  };
}

export type ExportCamera =
  | { kind: 'preset'; preset?: CameraPreset }
  | { kind: 'fixed'; position: Vec3; target: Vec3 }
  | { kind: 'orbit'; turns: number; height?: number; distanceScale?: number };

export interface StageVideoOptions {
  project: Project;
  assets: Map<string, Uint8Array>;
  engine: EngineWasm;
  resolution?: Resolution;
  fps?: number;
  fromMs?: number;
  toMs?: number;
  camera?: ExportCamera;
  quality?: Quality;
  trails?: 'eye' | 'camera' | 'off';
  audio?: AudioBuffer | null;
  caption?: boolean;
  videoBitrate?: number;
  signal?: AbortSignal;
  onProgress?: (p: ExportProgress) => void;
  onFrame?: (i: number, canvas: HTMLCanvasElement) => void;
  forceWebGL?: boolean;
  probe?: EncoderProbe;
}

export interface StageVideoResult extends EncodedVideo {
  backend: Backend;
  fromMs: number;
  toMs: number;
}

export async function renderStageVideo(o: StageVideoOptions): Promise<StageVideoResult> {
  const fps = o.fps ?? 30;
  const { width, height } = exportSize(o.resolution ?? '1080p');
  const range = exportRange(o.project.durationMs, fps, o.fromMs ?? 0, o.toMs ?? o.project.durationMs);
  const handles = new Map<string, ShowHandle>();
  let stage: StageRenderer | null = null;
  try {
    const cache = new CompileCache();
    for (const d of o.project.devices) {
      const r = compileDevice(o.project, d.id, cache, { assets: o.assets });
      try {
        handles.set(d.id, o.engine.openShow(r.bytes));
      } catch (e) {
        console.warn('video export: cannot open', d.id, e);
      }
    }
    const glCanvas = document.createElement('canvas');
    glCanvas.width = width;
    glCanvas.height = height;
    const out = document.createElement('canvas');
    out.width = width;
    out.height = height;
    const ctx = out.getContext('2d');
    if (!ctx) throw new VideoExportError('2D canvas unavailable');

    stage = new StageRenderer(glCanvas, { forceWebGL: o.forceWebGL, quality: o.quality ?? 'high' });
    const backend = await stage.init();
    stage.controls?.dispose();
    stage.controls = null;
    // The renderer sizes its trail targets by the display's pixel ratio; the video is drawn at ratio 1.
    stage.resize(width, height);
    stage.renderer.setPixelRatio(1);
    stage.renderer.setSize(width, height, false);
    stage.camera.fov = 38;
    stage.camera.near = 0.05;
    stage.camera.far = 250;
    stage.camera.aspect = width / height;
    stage.camera.position.set(0, 1.75, 8);
    stage.camera.updateProjectionMatrix();
    stage.setTrails(trailConfig(o.trails ?? 'eye'));
    stage.getColors = (id, tUs, buf) => {
      const h = handles.get(id);
      if (!h) return void buf.fill(0);
      const f = h.render8(Math.max(0, Math.round(tUs)));
      buf.fill(0);
      buf.set(f.subarray(0, Math.min(f.length, buf.length)));
    };
    const sim = stageFor(o.project);
    stage.setDevices(sim.devices, sim.performers, { bpm: o.project.tempo.bpm || 120 }, null);
    stage.render(range.from * 1000);
    stage.render(range.from * 1000);

    const scene = {
      performers: sim.performers.map((p) => ({ x: p.position?.[0] ?? 0, z: p.position?.[2] ?? 0 })),
      props: stage.frame.entries.map((e) => ({ center: e.center.toArray() as Vec3, radius: e.radius })),
      aspect: width / height,
    };
    const cam = o.camera ?? { kind: 'preset', preset: 'audience' };
    const place = (pos: Vec3, target: Vec3) => {
      stage!.camera.position.set(...pos);
      stage!.camera.lookAt(...target);
      stage!.camera.updateMatrixWorld();
    };
    let perFrame: ((i: number) => void) | null = null;
    if (cam.kind === 'fixed') place(cam.position, cam.target);
    else {
      const pose = cameraPreset(cam.kind === 'preset' ? (cam.preset ?? 'audience') : 'audience', scene);
      if (pose) place(pose.position, pose.target);
      if (cam.kind === 'orbit' && pose) {
        const orbit = orbitFrom(pose.position, stageCentre(scene), cam);
        perFrame = (i) => place(orbitPosition(orbit, cam.turns, i, range.frames), orbit.target);
      }
    }

    const audio = o.audio
      ? sliceAudio(
          o.audio,
          range.from / 1000,
          range.frames / fps,
          (o.project.audio?.offsetMs ?? 0) / 1000,
          o.project.audio?.gainDb ?? 0,
        )
      : null;
    const size = captionFontPx(height);
    let lastMs = range.from;
    const encoded = await encodeCanvasVideo({
      canvas: out,
      fps,
      frames: range.frames,
      audio,
      videoBitrate: o.videoBitrate,
      signal: o.signal,
      probe: o.probe,
      onProgress: (p) => o.onProgress?.({ ...p, tMs: lastMs }),
      renderFrame: async (i) => {
        const tMs = range.from + (i * 1000) / fps;
        lastMs = tMs;
        perFrame?.(i);
        stage!.render(Math.round(tMs * 1000), tMs);
        await stage!.finish();
        ctx.drawImage(glCanvas, 0, 0, width, height);
        if (o.caption) {
          ctx.save();
          ctx.globalAlpha = 0.72;
          ctx.fillStyle = '#fff';
          ctx.font = `600 ${size}px Inter, system-ui, sans-serif`;
          ctx.textBaseline = 'alphabetic';
          ctx.fillText(`${o.project.name} · ${captionTime(tMs)}`, size, height - 0.8 * size);
          ctx.restore();
        }
        o.onFrame?.(i, out);
      },
    });
    return {
      ...encoded,
      backend,
      fromMs: range.from,
      toMs: Math.min(range.to, range.from + (range.frames * 1000) / fps),
    };
  } finally {
    stage?.dispose();
    for (const h of handles.values()) h.close();
  }
}
