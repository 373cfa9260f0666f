import { describe, expect, it } from 'vitest';
import {
  ExprError,
  evalExpr,
  parseCacheSize,
  parseExpr,
  PARSE_CACHE_LIMIT,
  truthy,
} from '../../app/explore/tricks/expr';
import { parseSiteswap, SiteswapError, unrollSiteswap } from '../../app/explore/tricks/siteswap';

/** A small linear congruential generator, so the random table is the same on every run. */
function lcg(seed: number) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

describe('trick expressions', () => {
  it.each<[string, number | string | boolean]>([
    ['1 + 2 * 3', 7],
    ['(1 + 2) * 3', 9],
    ['max(1, 2, 3) ^ 2', 9],
    ['-2 ^ 2', -4],
    ['2 ^ -1', 0.5],
    ['2 ^ 3 ^ 2', 512],
    ['2 ^ - - 2', 4],
    ['10 - 4 - 3', 3],
    ['7 % 4', 3],
    ['1 < 2 == 1', true],
    ['\'box\' == "box"', true],
    ["'1' == 1", true],
    ["'1.0' == 1", false],
    ['true == 1', true],
    ['1 ? 2 : 3 ? 4 : 5', 2],
    ['0 ? 2 : 0 ? 4 : 5', 5],
    ['1 || 0 && 0', true],
    ['!0', true],
    ['"3" * 2', 6],
    ['"x" + 1', NaN],
    ['mod(-1, 4)', 3],
    ['mod(5.5, 2)', 1.5],
    ['frac(-0.25)', 0.75],
    ['clamp(5, 0, 2)', 2],
    ['lerp(2, 4, 0.25)', 2.5],
    ['smoothstep(0.5)', 0.5],
    ['smoothstep(5, 0, 10)', 0.5],
    ['deg(pi)', 180],
    ['rad(180) == pi', true],
    ['tau / pi', 2],
    ['atan2(1, 1) * 4 == pi', true],
    ['1.5e1 + .5', 15.5],
    ['min(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)', 1],
  ])('%s evaluates to %s', (src, want) => {
    expect(evalExpr(src)).toEqual(want);
  });

  it('reads identifiers, with or without the leading dollar', () => {
    expect(evalExpr('$petals - 1', { petals: 4 })).toBe(3);
    expect(evalExpr("mode == 'box' ? 180 : 0", { mode: 'box' })).toBe(180);
    expect(evalExpr('spin == 0 ? 1 : spin', { spin: 0 })).toBe(1);
  });

  it('tells truth as the trick language does', () => {
    expect(['', 'false', '0'].map(truthy)).toEqual([false, false, false]);
    expect(['no', ' ', 'False', 1, NaN, -0.1].map(truthy)).toEqual([true, true, true, true, true, true]);
    expect(truthy(0)).toBe(false);
    expect(evalExpr('"false" ? 1 : 2')).toBe(2);
    expect(evalExpr('"0" || ""')).toBe(false);
  });

  it('folds sub-expressions without identifiers', () => {
    const e = parseExpr('2 * pi * 3 + sin(0)');
    expect(e.constant).toBeCloseTo(6 * Math.PI);
    expect(e.identifiers.size).toBe(0);
    const f = parseExpr('(1 + 1) * x');
    expect(f.constant).toBeUndefined();
    expect([...f.identifiers]).toEqual(['x']);
    expect(f.evaluate({ x: 3 })).toBe(6);
    // A constant condition picks its branch, so the other branch's names disappear.
    expect([...parseExpr('1 ? a : b').identifiers]).toEqual(['a']);
  });

  it.each<[string, string]>([
    ['1.2.3', 'bad number at 0 in "1.2.3"'],
    ['2 + 3e', 'bad number at 4 in "2 + 3e"'],
    ['4x', 'bad number at 0 in "4x"'],
    ["'open", 'unterminated string in "\'open"'],
    ['1 + $ 2', 'bad identifier at 4 in "1 + $ 2"'],
    ['1 # 2', 'unexpected "#" in "1 # 2"'],
    ['(1 + 2', 'expected ")" in "(1 + 2"'],
    ['1 ? 2', 'expected ":" in "1 ? 2"'],
    ['1 2', 'unexpected trailing input in "1 2"'],
    ['1 + * 2', 'unexpected token in "1 + * 2"'],
    ['', 'unexpected token in ""'],
    ['foo(1)', 'unknown function foo in "foo(1)"'],
    ['constructor(1)', 'unknown function constructor in "constructor(1)"'],
    ['min()', 'min() takes 1..16 arguments in "min()"'],
    [
      'min(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)',
      'min() takes 1..16 arguments in "min(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)"',
    ],
    ['clamp(1, 2)', 'clamp() takes 3..3 arguments in "clamp(1, 2)"'],
  ])('%s fails with its position and source', (src, message) => {
    expect(() => parseExpr(src)).toThrow(ExprError);
    expect(() => parseExpr(src)).toThrow(message);
  });

  it('fails on an unknown identifier when evaluated', () => {
    expect(() => evalExpr('x + 1', {})).toThrow('unknown identifier x in "x + 1"');
    expect(() => evalExpr('toString + 1', {})).toThrow('unknown identifier toString');
  });

  it('keeps the parse cache within its bound', () => {
    for (let i = 0; i < 5000; i++) parseExpr(`x + ${i}`);
    expect(parseCacheSize()).toBeLessThanOrEqual(PARSE_CACHE_LIMIT);
    expect(parseCacheSize()).toBeGreaterThan(0);
  });

  it('ends every random input in a value or its own error', () => {
    const rnd = lcg(69);
    const alphabet = '0123456789.eE+-*/%^()?:,<>!=&|\'" $abcxyzpitaumodsinmax_#@[]\t';
    let values = 0;
    const odd: string[] = [];
    for (let n = 0; n < 10000; n++) {
      const len = Math.floor(rnd() * 65);
      let s = '';
      for (let i = 0; i < len; i++) s += alphabet[Math.floor(rnd() * alphabet.length)];
      try {
        const v = parseExpr(s).evaluate({ a: 1, b: 'b', c: true, x: 2, y: 0, z: -1 });
        if (!['number', 'string', 'boolean'].includes(typeof v)) odd.push(`expr ${s}: ${typeof v}`);
        values++;
      } catch (err) {
        if (!(err instanceof ExprError)) odd.push(`expr ${s}: ${String(err)}`);
      }
      try {
        const ss = parseSiteswap(s);
        if (!Number.isInteger(ss.objects)) odd.push(`siteswap ${s}: ${ss.objects}`);
      } catch (err) {
        if (!(err instanceof SiteswapError)) odd.push(`siteswap ${s}: ${String(err)}`);
      }
    }
    expect(odd).toEqual([]);
    expect(values).toBeGreaterThan(0);
  });
});

describe('siteswaps', () => {
  it('counts objects and accepts jugglable patterns', () => {
    expect(parseSiteswap('441').objects).toBe(3);
    expect(parseSiteswap(' 51 ').objects).toBe(3);
    expect(parseSiteswap('531').objects).toBe(3);
    expect(parseSiteswap('423').objects).toBe(3);
    expect(parseSiteswap('A')).toMatchObject({ objects: 10, period: 1, throws: [10] });
  });

  it.each<[string, string]>([
    ['432', 'siteswap "432": two throws land on the same beat (not jugglable)'],
    ['34', 'siteswap "34": the average 7/2 is not a whole number of objects'],
    ['  ', 'empty siteswap'],
    ['4-1', 'unexpected "-" in siteswap "4-1"'],
  ])('%s fails', (text, message) => {
    expect(() => parseSiteswap(text)).toThrow(new SiteswapError(message));
  });

  it('unrolls until every object is back, within 64 multiples of the period', () => {
    for (const text of ['3', '441', '531', '423', '51', '5', '4', '97531', 'b1', '71']) {
      const ss = parseSiteswap(text);
      const u = unrollSiteswap(ss);
      const unit = ss.period % 2 ? ss.period * 2 : ss.period;
      expect(u.length % unit).toBe(0);
      expect(u.length / unit).toBeLessThanOrEqual(64);
      expect(u.objects.length).toBe(ss.objects);
      // Each object's throws fill exactly one loop.
      for (const chain of u.objects) expect(chain.reduce((s, f) => s + f.value, 0)).toBe(u.length);
    }
    // The cascade: 3 objects, 6 throws per loop so each object returns to its hand.
    expect(unrollSiteswap(parseSiteswap('3')).length).toBe(6);
  });
});
