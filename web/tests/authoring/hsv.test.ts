import { describe, expect, it } from 'vitest';
import { hsvToRgb } from '../../app/authoring/color/hsv';
import { ENGINE_HSV_CASES } from './engineHsvCases';

describe('hsvToRgb', () => {
  it.each(ENGINE_HSV_CASES)('h %i s %i v %i', (h, s, v, rgb) => {
    expect(hsvToRgb(h, s, v)).toEqual(rgb);
  });

  it('stays within 8 bits over the whole wheel and takes inputs modulo 256', () => {
    for (let h = 0; h < 256; h++) {
      for (const s of [0, 1, 17, 128, 240, 254, 255]) {
        for (const v of [0, 1, 99, 254, 255]) {
          for (const c of hsvToRgb(h, s, v)) {
            expect(Number.isInteger(c) && c >= 0 && c <= 255).toBe(true);
          }
        }
      }
    }
    expect(hsvToRgb(256 + 160, 255 + 256, -1)).toEqual(hsvToRgb(160, 255, 255));
  });
});
