// The network-key section's rules: the key as typed, the status chips and the pre-check of
// "also delete the key".
import type { DeviceKeyStatus, DeviceRow } from '../../binding/api.gen';
import type { ChipTone } from '../props/model';

/** The key as pasted: every white space (groups, line breaks) removed. */
export const cleanKey = (text: string) => text.replace(/\s+/g, '');

export const KEY_CHIP: Record<DeviceKeyStatus['status'], { key: string; tone: ChipTone }> = {
  match: { key: 'nk.s.match', tone: 'success' },
  open: { key: 'nk.s.open', tone: 'neutral' },
  unprotected: { key: 'nk.s.unprotected', tone: 'warning' },
  mismatch: { key: 'nk.s.mismatch', tone: 'danger' },
  locked: { key: 'nk.s.locked', tone: 'danger' },
  unknown: { key: 'nk.s.unknown', tone: 'neutral' },
};

/**
 * Whether "also delete the show-network key" starts checked: only with a key set and every
 * known prop online and selected, since an offline prop keeps the key and would be locked out.
 */
export function preCheckForget(
  keySet: boolean,
  props: readonly Pick<DeviceRow, 'mac' | 'online'>[],
  selected: ReadonlySet<string>,
): boolean {
  return keySet && props.length > 0 && props.every((d) => d.online && selected.has(d.mac));
}
