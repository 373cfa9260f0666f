// A one-device project for a widget: a profile, a few effect layers and a duration.
import { createClip, createDeviceInstance, createProject, createTrack } from '../../../app/authoring/model/factories';
import type { BlendMode, EffectType, ParamValue, Project } from '../../../app/authoring/model/schema';
import { getTemplate } from '../../../app/authoring/props/templates';
import type { PropProfile } from '../../../app/authoring/props/profile';

export interface DemoLayer {
  effect: EffectType;
  params?: Record<string, ParamValue>;
  blend?: BlendMode;
  start?: number;
  end?: number;
  fadeIn?: number;
  fadeOut?: number;
}

/** A built-in profile by id; a missing one is an error. */
export function builtinProfile(id: string): PropProfile {
  const p = getTemplate(id);
  if (!p) throw new Error(`missing built-in profile ${id}`);
  return p;
}

export function demoProject(
  profile: PropProfile | string | undefined | null,
  layers: readonly DemoLayer[],
  durationMs = 600000,
  bpm = 120,
): Project {
  if (profile === undefined || profile === null) throw new Error('unknown profile');
  const prof = typeof profile === 'string' ? builtinProfile(profile) : profile;
  let n = 0;
  // Fixed ids and time stamps: the same arguments always give the same project (and compile cache keys).
  const env = { random: (k: number) => new Uint8Array(k).fill(++n & 0xff), now: () => new Date(0) };
  return createProject(
    {
      name: 'Academy demo',
      durationMs,
      tempo: { bpm, offsetMs: 0, beatsPerBar: 4 },
      ...(prof.id.startsWith('lf.') ? {} : { profiles: [prof] }),
      devices: [createDeviceInstance({ id: 'dev', name: prof.name || 'Prop', profileId: prof.id }, env)],
      tracks: layers.map((l, i) =>
        createTrack(
          {
            id: `t${i}`,
            name: `Layer ${i + 1}`,
            blend: l.blend ?? 'normal',
            clips: [
              createClip(
                {
                  id: `c${i}`,
                  effect: l.effect,
                  start: l.start ?? 0,
                  end: l.end ?? durationMs,
                  fadeIn: l.fadeIn ?? 0,
                  fadeOut: l.fadeOut ?? 0,
                  params: l.params ?? {},
                },
                {},
                env,
              ),
            ],
          },
          env,
        ),
      ),
    },
    env,
  );
}
