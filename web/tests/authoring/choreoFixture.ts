// A choreographed show for the compiler: Lead holds the visual poi, leaves from 4 s to 6 s (light
// black, fades 250 and 300 ms) and spins under an angle-locked picture; Second stands 0.2 m beside
// her with an unknown trick; the poi is bound to nobody.
import { defaultChoreography, emptyActorTrack, type Choreography } from '../../app/authoring/choreo/schema';
import { createDeviceInstance, createPerformer, createProject } from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';
import { clip, track } from './compilerFixtures';
import { pinnedEnv } from './fixtures';

const t = (ms: number) => ({ ms });

export function choreographedProject(edit: (c: Choreography) => void = () => {}): Project {
  const e = pinnedEnv();
  const c = defaultChoreography();
  c.actors = [
    { id: 'p1', role: 'Lead' },
    { id: 'p2', role: 'Second' },
  ];
  c.actorTracks = c.actors.map((a) => emptyActorTrack(a.id));
  const lead = c.actorTracks[0]!;
  lead.presence = [
    {
      id: 'in1',
      enter: t(0),
      exit: t(4000),
      from: { wingId: 'SL1' },
      to: { wingId: 'SL1' },
      light: 'black',
      fadeMs: 250,
    },
    { id: 'in2', enter: t(6000), exit: null, from: { wingId: 'SL1' }, to: { wingId: 'SL1' }, fadeMs: 300 },
  ];
  lead.tricks = [
    {
      id: 'spin',
      start: t(1000),
      end: t(3500),
      slot: 'R',
      trickId: 'poi.spin.together_same',
      params: {},
      blendIn: { beats: 1, curve: 'linear', match: 'phase' },
    },
  ];
  c.actorTracks[1]!.tricks = [
    { id: 'odd', start: t(0), end: t(1000), slot: 'R', trickId: 'zz.no-such-trick', params: {} },
  ];
  edit(c);
  const p = createProject(
    {
      id: 'proj-choreo',
      name: 'Choreographed',
      durationMs: 10_000,
      tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
      devices: [
        createDeviceInstance(
          { id: 'vp', name: 'Visual poi', profileId: 'lf.visualpoi.apa102.72', performer: 'p1', hand: 'R' },
          e,
        ),
        createDeviceInstance({ id: 'poi', name: 'Poi', profileId: 'lf.poi.apa102.20' }, e),
      ],
      stage: {
        performers: [
          createPerformer({ id: 'p1', name: 'Ana', position: { x: 0, y: 0, z: 0 } }, e),
          createPerformer({ id: 'p2', name: 'Ben', position: { x: 0.2, y: 0, z: 0 } }, e),
        ],
        floor: 'dark',
      },
      choreo: c as unknown as Project['choreo'],
    },
    e,
  );
  p.tracks = [
    track(
      [
        clip({ id: 'pic', effect: 'picture', start: 500, end: 3500, params: { pictures: [], mode: 'angle' } }),
        clip({ id: 'wash', effect: 'solid', start: 3500, end: 8000, label: 'Wash' }),
      ],
      { id: 'tv', target: { kind: 'devices', deviceIds: ['vp'] } },
    ),
    track([clip({ id: 'lit', effect: 'solid', start: 0, end: 8000 })], {
      id: 'tp',
      target: { kind: 'devices', deviceIds: ['poi'] },
    }),
  ];
  return p;
}
