import { describe, expect, it } from 'vitest';
import {
  defaultEffectParams,
  effectByEngineId,
  EFFECT_TYPES,
  engineParamName,
  getEffect,
} from '../../app/authoring/model/effects';
import { createClip } from '../../app/authoring/model/factories';

describe('effect catalogue', () => {
  it('numbers the 19 effects 0..18 in catalogue order, both ways', () => {
    expect(EFFECT_TYPES).toHaveLength(19);
    EFFECT_TYPES.forEach((t, i) => {
      expect(getEffect(t).engineId).toBe(i);
      expect(effectByEngineId(i)?.type).toBe(t);
    });
    expect([effectByEngineId(19), effectByEngineId(-1), effectByEngineId(1.5)]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
    expect([getEffect('script').engineId, getEffect('picture').legacyName]).toEqual([18, 'PICTURE']);
  });

  it.each([
    [10, 'SPEED'],
    [34, 'SCRIPT'],
    [64, 'CTRL0'],
    [70, 'CTRL6'],
    [95, 'CTRL31'],
    [96, 'P96'],
    [99, 'P99'],
    [5, 'P5'],
  ])('engine parameter %i is %s', (id, name) => {
    expect(engineParamName(id)).toBe(name);
  });

  it('refuses an unknown effect type', () => {
    expect(() => getEffect('laser')).toThrow('Unknown effect type: laser');
    expect(() => defaultEffectParams('laser')).toThrow('Unknown effect type: laser');
  });

  it('gives defaults without nulls or implicit parameters', () => {
    expect(defaultEffectParams('picture')).toEqual({
      pictures: [],
      columnRate: { unit: 'col/s', value: 100 },
      loop: true,
    });
    expect(defaultEffectParams('gradient')).toEqual({
      palette: '',
      colors: ['#ff0000', '#0000ff'],
      scale: 1,
      speed: { unit: 'px/s', value: 0 },
    });
    expect(defaultEffectParams('pattern')).toEqual({});
    expect(defaultEffectParams('black')).toEqual({});
  });

  it('hands out copies that callers cannot use to change the catalogue', () => {
    const a = defaultEffectParams('gradient');
    (a.colors as string[]).push('#00ff00');
    (a.speed as { value: number }).value = 99;
    const clip = createClip({ effect: 'gradient', start: 0, end: 10 });
    (clip.params.colors as string[]).length = 0;
    expect(defaultEffectParams('gradient').colors).toEqual(['#ff0000', '#0000ff']);
    expect(defaultEffectParams('gradient').speed).toEqual({ unit: 'px/s', value: 0 });
    const def = getEffect('gradient');
    expect(() => (def.params as unknown as unknown[]).push({})).toThrow();
    expect(() => ((def.params[1]!.default as string[])[0] = '#000000')).toThrow();
  });

  it('layers clip parameters over extra defaults over effect defaults', () => {
    const clip = createClip({ effect: 'chase', start: 0, end: 10, params: { count: 3 } }, { count: 2, tail: 1 });
    expect([clip.params.count, clip.params.tail, clip.params.size]).toEqual([3, 1, 2]);
  });
});
