// Show documents and hand-written blobs for the bundle tests: three devices of which two share a
// profile, audio, markers, DMX tracks and a choreography.
import { NONE, writeLfsb } from '../../app/authoring/compiler/lfsb';
import { fnv1a32 } from '../../app/authoring/hash';
import { createDeviceInstance, createMarker, createProject } from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';
import { profileResolver } from '../../app/authoring/props/templates';
import { pinnedEnv } from './fixtures';

export const AUDIO_ID = 'a1b2c3.wav';
export const AUDIO = Uint8Array.from({ length: 3000 }, (_, i) => (i * 31) & 255);

export function bundleProject(): Project {
  const env = pinnedEnv();
  const p = createProject({ id: 'proj-bundle', name: 'Bundle show', durationMs: 8000 }, env);
  p.devices = [
    createDeviceInstance(
      { id: 'd0', name: 'Poi Levá 1', profileId: 'lf.poi.apa102.20', hand: 'L', assignedMac: 'aa:bb:cc:dd:ee:01' },
      env,
    ),
    createDeviceInstance({ id: 'd1', name: 'Poi 2', profileId: 'lf.poi.apa102.20' }, env),
    createDeviceInstance({ id: 'd2', name: '  Staff!! ', profileId: 'lf.staff.2x36', performer: 'Ann' }, env),
  ];
  p.audio = {
    assetId: AUDIO_ID,
    fileName: 'song.wav',
    durationMs: 9000,
    offsetMs: 500,
    gainDb: -3,
    sampleRate: 48000,
    channels: 2,
    sha256: '',
  };
  p.markers = [
    createMarker({ id: 'm2', t: 4000, label: 'B', color: '#00ff00' }, env),
    createMarker({ id: 'm1', t: 1000, endT: 2000, label: 'A', color: '#ff0000' }, env),
  ];
  p.dmx.tracks = [
    { id: 'x1', fixtureId: 'f', channel: 0, curve: { points: [{ t: 0, v: 1, shape: 'linear' }] } },
    { id: 'x2', fixtureId: 'f', channel: 1, curve: null },
  ];
  p.choreo = { version: 1, actors: [] };
  return p;
}

/** A one-clip blob of the device's pixel count, as the engine opens it. */
export function simpleBlob(project: Project, slot: number): Uint8Array {
  const d = project.devices[slot]!;
  const pixelCount = d.pixelCountOverride ?? profileResolver(project.profiles)(d.profileId)!.pixels.count;
  return writeLfsb({
    showId: fnv1a32(project.id),
    durationMs: 8000,
    pixelCount,
    flags: 0,
    fpsHint: 60,
    deviceSlot: slot,
    maxClipLenMs: 2000,
    minColumnRateHz: 0,
    layers: [{ blend: 0, flags: 0, opacity: 65535, opacityCurve: NONE }],
    clips: [
      {
        startMs: 0,
        endMs: 2000,
        effectId: 1,
        layer: 0,
        flags: 0,
        pxStart: 0,
        pxLen: pixelCount,
        fadeInMs: 500,
        fadeOutMs: 0,
        paramsIndex: 0,
        paramCount: 1,
        opacity: 65535,
        opacityCurve: NONE,
      },
    ],
    params: [{ id: 1, kind: 0, value: 0x102030 * (slot + 1) }],
    curves: [
      {
        points: [
          { tMs: 0, value: 0, shape: 2 },
          { tMs: 3000, value: 65536 * (slot + 1), shape: 3 },
          { tMs: 6000, value: -5, shape: 0 },
        ],
      },
    ],
    patterns: [],
    master: { brightnessCurve: 0, staticBrightness: 65535 },
    meta: { format: 'lfsb-meta', device: { id: d.id, slot } },
  });
}

export const blobsOf = (p: Project) => new Map(p.devices.map((d, i) => [d.id, simpleBlob(p, i)]));
