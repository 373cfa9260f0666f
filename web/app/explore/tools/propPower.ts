// The figures of a prop profile the power model needs, and the model on a level the engine
// measured for that prop.
import { physicalLedCount, type PropProfile } from '../../authoring/props/profile';
import { getTemplate } from '../../authoring/props/templates';
import { powerModel, type PowerInput, type PowerResult } from './calc';
import { useLevel, type LevelState } from './useLevel';

type ProfileFigures = Pick<PowerInput, 'n' | 'channels' | 'maxPerChannel_mA' | 'idlePerLed_mA'>;

export function profilePower(p: PropProfile): ProfileFigures {
  return {
    n: physicalLedCount(p),
    channels: p.ledChip.channels ?? 3,
    maxPerChannel_mA: p.ledChip.maxCurrentPerChannel_mA ?? 20,
    idlePerLed_mA: p.ledChip.idleCurrentPerLed_mA ?? 0.8,
  };
}

export interface MeasuredPower {
  /** The engine's answer: null while it measures. */
  measured: LevelState;
  /** The measured level, null until it is in or when the engine failed. */
  level: number | null;
  /** The power model on that level; null until the level is in and the profile is known. */
  r: PowerResult | null;
}

/**
 * The prop `profileId` measured by `measure` (a new measurement each time `key` changes) and the
 * power model on that level with the screen's own `input`.
 */
export function useMeasuredPower(
  profileId: string,
  key: string,
  measure: () => Promise<number>,
  input: Omit<PowerInput, keyof ProfileFigures | 'level'>,
): MeasuredPower {
  const profile = getTemplate(profileId);
  const measured = useLevel(key, measure);
  const level = measured && 'level' in measured ? measured.level : null;
  const r = profile && level !== null ? powerModel({ ...profilePower(profile), level, ...input }) : null;
  return { measured, level, r };
}
