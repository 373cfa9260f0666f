// A show bundle with stage data for the performer cues: three performers at 120 BPM, the lead
// entering at 1 s, moving, a trick, a facing, a formation with the second and a groove, exiting
// at 14 s; written by the show writer with a one-clip blob for the lead's poi.
import { defaultChoreography, emptyActorTrack } from '../../app/authoring/choreo/schema';
import { writeShowBundle } from '../../app/authoring/compiler/bundle';
import { createDeviceInstance, createPerformer, createProject } from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';
import { simpleBlob } from '../authoring/bundleFixtures';
import { pinnedEnv } from '../authoring/fixtures';

const t = (ms: number) => ({ ms });

export function cueProject(name = 'Cue show'): Project {
  const e = pinnedEnv();
  const c = defaultChoreography();
  c.actors = [
    { id: 'p1', role: 'Lead' },
    { id: 'p2', role: 'Second', castName: 'Ben' },
    { id: 'p3', role: '' },
  ];
  c.actorTracks = c.actors.map((a) => emptyActorTrack(a.id));
  c.stage.marks = [{ id: 'm1', name: 'A', pos: { x: 1.5, z: -1 } }];
  c.formations = [
    {
      id: 'f',
      name: 'Pair',
      slots: [
        { id: 'a', pos: { x: -0.75, z: -2.25 }, yawDeg: 0 },
        { id: 'b', pos: { x: 0, z: -3 }, yawDeg: 90 },
      ],
    },
  ];
  c.formationCues = [
    {
      id: 'cue1',
      formationId: 'f',
      start: t(8000),
      end: t(10000),
      transform: { origin: { x: 0, z: 0 }, rotationDeg: 0, scale: 1 },
      participants: 'present',
      assignment: { mode: 'manual', resolved: { p1: 'a', p2: 'b' } },
      transition: { duration: { beats: 2 }, ease: 'smooth', pathing: 'straight' },
      label: 'Pair up',
    },
  ];
  const p1 = c.actorTracks.find((x) => x.actorId === 'p1')!;
  p1.presence.push({ id: 'pr', enter: t(1000), exit: t(14000), from: { wingId: 'SL1' }, to: { wingId: 'US' } });
  p1.blocking.push({ kind: 'key', id: 'k1', t: t(3000), pos: { markId: 'm1' }, ease: 'smooth' });
  p1.blocking.push({ kind: 'key', id: 'k2', t: t(5000), pos: { x: 0, z: -0.5 }, ease: 'smooth' });
  p1.tricks.push({
    id: 'tr',
    start: t(5000),
    end: t(6500),
    slot: 'R',
    trickId: 'poi.flower.antispin',
    params: {},
    mirror: true,
  });
  p1.facing.push({ kind: 'fixed', id: 'f1', t: t(6000), yawDeg: 0, ease: 'smooth', turns: 2 });
  p1.groove = [{ id: 'g1', kind: 'bounce', amount: 0.02, start: t(10000), end: t(12000) }];
  return createProject(
    {
      id: `proj-${name}`,
      name,
      durationMs: 20000,
      tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
      devices: [
        createDeviceInstance({ id: 'd1', name: 'Poi R', profileId: 'lf.poi.apa102.20', performer: 'p1', hand: 'R' }, e),
      ],
      stage: {
        performers: [
          createPerformer({ id: 'p1', name: 'Ana', position: { x: 1, y: 0, z: -2 }, color: '#20e0ff' }, e),
          createPerformer({ id: 'p2', name: 'Ben', position: { x: -1, y: 0, z: -2 } }, e),
          createPerformer({ id: 'p3', name: 'Cyril', position: { x: 0, y: 0, z: -4 }, color: '#20e0ff' }, e),
        ],
        floor: 'dark',
      },
      choreo: c as unknown as Project['choreo'],
    },
    e,
  );
}

/** The bundle bytes of the cue show; with `stage` false the same show without its choreography. */
export function cueBundle(name = 'Cue show', stage = true): Uint8Array {
  const p = cueProject(name);
  if (!stage) delete (p as { choreo?: unknown }).choreo;
  return writeShowBundle(p, new Map(p.devices.map((d, i) => [d.id, simpleBlob(p, i)])));
}
