// The figures of a prop profile the power model needs.
import { physicalLedCount, type PropProfile } from '../../authoring/props/profile';
import type { PowerInput } from './calc';

export function profilePower(
  p: PropProfile,
): Pick<PowerInput, 'n' | 'channels' | 'maxPerChannel_mA' | 'idlePerLed_mA'> {
  return {
    n: physicalLedCount(p),
    channels: p.ledChip.channels ?? 3,
    maxPerChannel_mA: p.ledChip.maxCurrentPerChannel_mA ?? 20,
    idlePerLed_mA: p.ledChip.idleCurrentPerLed_mA ?? 0.8,
  };
}
