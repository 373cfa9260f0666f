// The compiler's named helpers for the editor: a script control's value as the control shows it.
import { describe, expect, it } from 'vitest';
import { scriptControlUiValue } from '../../app/authoring/compiler';

describe('scriptControlUiValue', () => {
  it.each([
    ['slider', 0.25, 0.25],
    ['slider', '0.5', 0.5],
    ['slider', ' 2 ', 2],
    ['slider', { unit: 'Hz', value: 3 }, 3],
    ['toggle', true, 1],
    ['toggle', false, 0],
    ['toggle', 'true', 1],
    ['toggle', 'false', 0],
    ['color', '#ff8000', 0xff8000],
    ['color', '00ff00', 0x00ff00],
    ['slider', '#ff8000', null],
    ['color', '#ff80', null],
    ['slider', '', null],
    ['slider', 'loud', null],
    ['slider', Number.NaN, null],
    ['slider', null, null],
    ['slider', [1, 2], null],
    ['slider', { curve: { points: [] } }, null],
  ] as const)('%s control, value %j → %j', (kind, value, want) => {
    expect(scriptControlUiValue({ kind }, value)).toBe(want);
  });
});
