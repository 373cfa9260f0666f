// The POV picture lab: the drawn text, the palettes, the project in angle and time mode (through
// the real compiler), how much of a turn the picture spans, and the widget in both languages.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { pictureAsset, textPicture } from '../../academy/src/widgets/pictures';
import { PovTextLab } from '../../academy/src/widgets/povText/PovTextLab';
import {
  drawnText,
  pictureSpanDeg,
  POV_PALETTES,
  POV_TEXT_DEFAULTS,
  povTextProject,
} from '../../academy/src/widgets/povText/povText';
import { compiles, inLang, quietDemoLogs, stubCanvas } from './widgetHarness';

const stageProps: StageViewProps[] = [];
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => {
    stageProps.push(p);
    return <div data-testid={p.testId} />;
  },
}));

quietDemoLogs();
beforeEach(() => {
  stageProps.length = 0;
  stubCanvas();
});
afterEach(cleanup);

const textPictureOf = (text: string) => {
  const assets = new Map<string, Uint8Array>();
  const picture = pictureAsset(textPicture(drawnText(text), 72, POV_PALETTES.neon), 'pic.text', 'Text', assets);
  return { picture, assets };
};

describe('POV text rules', () => {
  it.each([
    ['', ' '],
    ['LUMAFORGE', 'LUMAFORGE'],
    ['x'.repeat(30), 'x'.repeat(24)],
    ['😀'.repeat(25), '😀'.repeat(24)],
  ])('draws %j as %j', (text, drawn) => {
    expect(drawnText(text)).toBe(drawn);
  });

  it('has the four palettes', () => {
    expect(POV_PALETTES).toEqual({
      neon: ['#20e0ff', '#7a5cff', '#ff4f7a', '#ffd02a'],
      fire: ['#ff2000', '#ff8000', '#ffe040'],
      ice: ['#80e0ff', '#ffffff', '#4080ff'],
      white: ['#ffffff'],
    });
  });

  it.each([
    ['angle', { unit: 'cols/rev', value: 360 }],
    ['time', { unit: 'col/s', value: 900 }],
  ] as const)('plays the text picture in %s mode with its column rate', async (mode, columnRate) => {
    const { picture, assets } = textPictureOf('');
    expect(assets.size).toBe(1);
    expect(picture).toMatchObject({ id: 'pic.text', name: 'Text', height: 72, width: 70 });
    const p = povTextProject({ ...POV_TEXT_DEFAULTS, mode, columnsPerRev: 360, columnRate: 900 }, picture);
    expect(p.pictures).toEqual([picture]);
    expect(p.devices.map((d) => [d.id, d.profileId])).toEqual([['preview', 'lf.visualpoi.apa102.72']]);
    expect(p.tracks[0]!.clips[0]).toMatchObject({
      effect: 'picture',
      params: { pictures: ['pic.text'], mode, columnRate },
    });
    expect(await compiles(p, assets)).toHaveLength(1);
  });

  it.each([
    [240, 'angle', 2, 480, 480, 180],
    [240, 'angle', 4, 480, 480, 180],
    [240, 'time', 2, 480, 480, 360],
    [240, 'time', 1, 480, 480, 180],
    [120, 'time', 2, 1200, 480, 72],
  ] as const)(
    'a picture %d wide in %s mode at %d rev/s (%d col/s, %d cols/rev) spans %d°',
    (width, mode, rev, rate, cpr, deg) => {
      expect(
        pictureSpanDeg(width, { ...POV_TEXT_DEFAULTS, mode, revPerSec: rev, columnRate: rate, columnsPerRev: cpr }),
      ).toBeCloseTo(deg, 9);
    },
  );
});

describe('the widget', () => {
  it.each([
    ['en', 'POV picture lab', 'Text', '2.0 rev/s', 'Mode', 'Time', 'In time mode'],
    ['cs', 'Laboratoř obrázků POV', 'Text', '2,0 ot./s', 'Režim', 'Čas', 'V časovém režimu'],
  ] as const)(
    'in %s spins the visual poi and still draws an empty text',
    async (lang, title, text, overlay, mode, time, note) => {
      inLang(lang, <PovTextLab />);
      await act(async () => {});
      const card = screen.getByRole('region', { name: title });
      const stage = stageProps.at(-1)!;
      expect(stage.devices[0]!.profile.id).toBe('lf.visualpoi.apa102.72');
      expect(stage.devices[0]!.stage.motionPresetId).toBe('builtin:vpoi.image_spin');
      expect(stage.devices[0]!.stage.motionParams).toEqual({ f: 2, plane: 'wall', direction: 1 });
      expect(stage.lighting).toBe('stage');
      expect(stage.autoRotate).toBe(false);
      expect(card.querySelector('.viewport-overlay')!.textContent).toBe(overlay);
      expect(card.textContent).toMatch(/339 × 72 px/);
      fireEvent.change(within(card).getByRole('textbox', { name: text }), { target: { value: '' } });
      expect(card.textContent).toMatch(/70 × 72 px/);
      fireEvent.click(within(within(card).getByRole('radiogroup', { name: mode })).getByRole('radio', { name: time }));
      expect(card.textContent).toContain(note);
      expect(document.querySelector('.demo-error')).toBeNull();
    },
  );
});
