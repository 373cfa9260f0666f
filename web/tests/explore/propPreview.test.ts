import { describe, expect, it } from 'vitest';
import { getTemplate } from '../../app/authoring/props/templates';
import type { ShowHandle } from '../../app/explore/engine/engineWasm';
import { previewColours, previewDevice } from '../../app/explore/stage/PropPreview3D';
import { rainbowColours } from '../../app/explore/stage/stageMath';

const profile = (id: string) => getTemplate(id)!;

describe('prop preview', () => {
  it.each([
    // profile, spinning → preset, rotation, moving
    ['lf.poi.apa102.20', true, 'builtin:poi.spin', 0, true],
    ['lf.poi.apa102.20', false, 'builtin:static', [0, 0, -90], false],
    ['lf.visualpoi.apa102.72', false, 'builtin:static', [0, 0, -90], false],
    ['lf.staff.2x36', true, 'builtin:staff.spin', 0, true],
    ['lf.staff.2x36', false, 'builtin:static', 0, false],
    ['lf.generic.strip.60', true, 'builtin:static', 0, false],
  ])('%s spinning %s', (id, spinning, preset, rotation, moving) => {
    const { device, moving: m } = previewDevice(profile(id), spinning);
    expect(device.id).toBe('preview');
    expect(device.stage.position).toEqual([0, 1.2, 0]);
    expect(device.stage.motionPresetId).toBe(preset);
    expect(device.stage.rotationDeg).toEqual(rotation);
    expect(m).toBe(moving);
  });
  it('without a show the colours are the moving rainbow', () => {
    const out = new Uint8Array(60);
    previewColours(null, undefined)('preview', 1_500_000, out);
    expect(out).toEqual(rainbowColours(20, 1.5));
  });
  it("with a show, the given clock, clamped to the show's last millisecond", () => {
    const times: number[] = [];
    const handle = {
      closed: false,
      durationMs: 2000,
      render8: (t: number) => {
        times.push(t);
        return new Uint8Array([1, 2, 3, 4, 5, 6]);
      },
    } as unknown as ShowHandle;
    const out = new Uint8Array(9).fill(9);
    previewColours(handle, () => 5000)('preview', 0, out);
    expect(times[0]).toBeLessThan(2_000_000);
    expect([...out]).toEqual([1, 2, 3, 4, 5, 6, 0, 0, 0]);
    previewColours(handle, undefined)('preview', 700_000, out);
    expect(times[1]).toBe(700_000);
  });
});
