// Small show documents for the authoring tests, built with pinned ids and clock.
import type { RandomSource } from '../../app/authoring/hash';
import {
  createClip,
  createDeviceInstance,
  createGroup,
  createProject,
  createTrack,
  type AuthoringEnv,
} from '../../app/authoring/model/factories';
import type { Project } from '../../app/authoring/model/schema';

/** A byte source counting up from `start`, so every id is new and predictable. */
export function countingRandom(start = 0): RandomSource {
  let n = start;
  return (k) => Uint8Array.from({ length: k }, () => n++ % 248);
}

export const FIXED_NOW = new Date('2026-01-02T03:04:05.000Z');
export const pinnedEnv = (): AuthoringEnv => ({ now: () => FIXED_NOW, random: countingRandom() });

/** Two devices in a group, two tracks (one locked) with clips, a curve on the master. */
export function sampleProject(): Project {
  const env = pinnedEnv();
  const d1 = createDeviceInstance({ id: 'd1', name: 'Left', profileId: 'lf.poi.apa102.64' }, env);
  const d2 = createDeviceInstance({ id: 'd2', name: 'Right', profileId: 'lf.staff.ws2812.120' }, env);
  const g = createGroup({ id: 'g1', name: 'Pair', deviceIds: ['d1', 'd2'] }, env);
  const t1 = createTrack(
    {
      id: 't1',
      name: 'Main',
      clips: [
        createClip({ id: 'c1', effect: 'solid', start: 0, end: 1000, params: { color: '#ff0000' } }, {}, env),
        createClip({ id: 'c2', effect: 'scroll', start: 1000, end: 3000, fadeIn: 100 }, {}, env),
        createClip({ id: 'c3', effect: 'rainbow', start: 4000, end: 5000 }, {}, env),
      ],
    },
    env,
  );
  const t2 = createTrack(
    {
      id: 't2',
      name: 'Locked',
      locked: true,
      target: { kind: 'group', groupId: 'g1' },
      clips: [createClip({ id: 'c4', effect: 'strobe', start: 0, end: 2000 }, {}, env)],
    },
    env,
  );
  return createProject(
    {
      id: 'proj-1',
      name: 'Sample',
      durationMs: 10000,
      devices: [d1, d2],
      groups: [g],
      tracks: [t1, t2],
      markers: [{ id: 'm1', t: 0, label: 'Intro', color: '#ffe119' }],
      master: {
        brightness: {
          points: [
            { t: 0, v: 0, shape: 'linear' },
            { t: 1000, v: 1, shape: 'linear' },
          ],
        },
        staticBrightness: 1,
      },
    },
    env,
  );
}

/** A plain JSON copy, as a document read from a file would be. */
export const asJson = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
