// Small projects for the compiler tests: one device of a chosen pixel count, tracks and clips added
// by the test, and a profile with reversed and tagged segments.
import { createClip, createDeviceInstance, createProject, createTrack } from '../../app/authoring/model/factories';
import type { Clip, Project, Track } from '../../app/authoring/model/schema';
import type { PropProfile } from '../../app/authoring/props/profile';
import { getTemplate } from '../../app/authoring/props/templates';
import { pinnedEnv } from './fixtures';

export const SEG_PROFILE = 'test.segmented.100';

/** A 100-pixel profile with a reversed segment 10..19 and two segments tagged "tips". */
export function segmentedProfile(): PropProfile {
  const base = structuredClone(getTemplate('lf.generic.strip.60')!) as PropProfile;
  return {
    ...base,
    id: SEG_PROFILE,
    pixels: { count: 100, map: [{ range: [0, 99], targets: [{ strip: base.strips[0]!.id, start: 0 }] }] },
    strips: [{ ...base.strips[0]!, count: 100 }],
    segments: [
      { id: 'rev', range: [10, 19], reverse: true },
      { id: 'fwd', range: [20, 29] },
      { id: 'tipA', range: [0, 4], tags: ['tips'] },
      { id: 'tipB', range: [95, 99], tags: ['tips'] },
    ],
  };
}

export function oneDeviceProject(tracks: Track[] = [], over: Partial<Project> = {}): Project {
  const env = pinnedEnv();
  const p = createProject({ id: 'proj-c', name: 'Compile', durationMs: 4000, ...over }, env);
  p.profiles = [segmentedProfile() as unknown as { id: string }];
  p.devices = [createDeviceInstance({ id: 'dev', name: 'Strip', profileId: SEG_PROFILE }, env)];
  p.tracks = tracks;
  return p;
}

let n = 0;
export function clip(over: Partial<Clip> & Pick<Clip, 'effect'>): Clip {
  return createClip({ id: `c${n++}`, start: 0, end: 1000, ...over }, {}, pinnedEnv());
}
export function track(clips: Clip[], over: Partial<Track> = {}): Track {
  return createTrack({ id: `t${n++}`, name: 'T', clips, ...over }, pinnedEnv());
}
