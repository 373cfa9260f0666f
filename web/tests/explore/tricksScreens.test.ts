import { describe, expect, it } from 'vitest';
import { ClickScheduler, type Timer } from '../../app/explore/practice/metronome';
import { DeviceRig } from '../../app/explore/rig/deviceRig';
import { getTrick } from '../../app/explore/tricks/lookup';
import { createTrickDef } from '../../app/explore/tricks/trick';
import { translate } from '../../app/i18n/i18n';
import {
  accentEvery,
  allTricks,
  beatDots,
  beatsKey,
  cycleBeatsOf,
  EMPTY_FILTER,
  familyChips,
  familyName,
  fmtBeats,
  fold,
  LoopClock,
  previewProfile,
  propChips,
  propTypeName,
  readFilter,
  searchTricks,
  sliderSpec,
  startTempo,
  tempoWarning,
  thumbCacheSize,
  thumbPaths,
  trickDevices,
  trickStage,
  viaName,
  withRouteProp,
} from '../../app/screens/tricks/model';

const all = allTricks();
const ids = (q: string, lang: 'cs' | 'en' = 'cs', f = {}) =>
  searchTricks(all, { ...EMPTY_FILTER, query: q, ...f }, lang).map((t) => t.id);

describe('trick search', () => {
  it('folds accents: "motyl" finds the Czech butterfly', () => {
    expect(fold('Motýlek')).toBe('motylek');
    expect(ids('motyl')).toContain('poi.butterfly');
    expect(ids('MOTÝL')).toEqual(ids('motyl'));
  });
  it.each([
    // Every word must occur somewhere: name, Czech name, family names, prop-type names.
    ['butterfly poi', 'poi.butterfly', true],
    ['motyl hul', 'staff.double.butterfly', true],
    ['motyl hul', 'poi.butterfly', false],
    ['kuzely', null, true],
    ['nothing-like-this', null, false],
  ])('"%s" → %s %s', (q, id, found) => {
    const got = ids(q);
    if (id) expect(got.includes(id)).toBe(found);
    else expect(got.length > 0).toBe(found);
  });
  it('sorts by name hit, then difficulty, then name', () => {
    const got = searchTricks(all, { ...EMPTY_FILTER, query: 'motyl' }, 'cs');
    const inName = got.map((t) => fold(t.nameCs ?? t.name).includes('motyl'));
    expect(inName.indexOf(false) === -1 || inName.slice(inName.indexOf(false)).every((x) => !x)).toBe(true);
    const named = got.filter((t) => fold(t.nameCs ?? t.name).includes('motyl'));
    for (let i = 1; i < named.length; i++) {
      const [a, b] = [named[i - 1]!, named[i]!];
      expect(
        a.difficulty < b.difficulty ||
          (a.difficulty === b.difficulty && (a.nameCs ?? '').localeCompare(b.nameCs ?? '', 'cs') <= 0),
      ).toBe(true);
    }
  });
  it('filters by prop, family and difficulty; the prop parameter clears the family', () => {
    const f = withRouteProp({ ...EMPTY_FILTER, family: 'flower', difficulty: 2 }, 'staff');
    expect(f).toEqual({ query: '', prop: 'staff', family: null, difficulty: 2 });
    const got = searchTricks(all, f, 'en');
    expect(got.length).toBeGreaterThan(0);
    expect(got.every((t) => t.propTypes.includes('staff') && t.difficulty === 2)).toBe(true);
    expect(withRouteProp(f, undefined)).toBe(f);
  });
  it('reads a stored filter back safely', () => {
    expect(readFilter(null)).toEqual(EMPTY_FILTER);
    expect(readFilter({ query: 3, prop: '', family: 'weave', difficulty: 9 })).toEqual({
      ...EMPTY_FILTER,
      family: 'weave',
    });
    expect(readFilter({ query: 'a', prop: 'poi', family: null, difficulty: 3 })).toEqual({
      query: 'a',
      prop: 'poi',
      family: null,
      difficulty: 3,
    });
  });
  it('chips sort by count, then id', () => {
    const p = propChips(all);
    expect(p[0]!.id).toBe('visual_poi');
    for (let i = 1; i < p.length; i++) expect(p[i - 1]!.count >= p[i]!.count).toBe(true);
    expect(p.reduce((s, c) => s + c.count, 0)).toBe(all.reduce((s, t) => s + t.propTypes.length, 0));
    const f = familyChips(all, 'clubs');
    expect(f.map((x) => x.id)).toContain('juggling');
  });
  it.each([
    ['poi', 'cs', 'Poi'],
    ['clubs', 'en', 'Clubs'],
    ['modifier', 'en', 'Stalls & wraps'],
    ['some_new_kind', 'en', 'Some new kind'],
  ])('name of %s in %s', (id, lang, want) => {
    expect(propTypeName(id, lang as 'en') === want || familyName(id, lang as 'en') === want).toBe(true);
  });
  it.each([
    [2, '2'],
    [2.5, '2.5'],
    [1.333333, '1.33'],
    [0.1, '0.1'],
  ])('beats %f shown as %s', (b, s) => expect(fmtBeats(b)).toBe(s));
  it.each<['cs' | 'en', number, string, string]>([
    ['en', 1, '1 beat', '90 BPM · 1 beat / loop'],
    ['en', 1.0001, '1 beat', '90 BPM · 1 beat / loop'],
    ['en', 2, '2 beats', '90 BPM · 2 beats / loop'],
    ['en', 2.5, '2.5 beats', '90 BPM · 2.5 beats / loop'],
    ['en', 5, '5 beats', '90 BPM · 5 beats / loop'],
    ['cs', 1, '1 doba', '90 BPM · 1 doba / smyčka'],
    ['cs', 2, '2 doby', '90 BPM · 2 doby / smyčka'],
    ['cs', 4, '4 doby', '90 BPM · 4 doby / smyčka'],
    ['cs', 5, '5 dob', '90 BPM · 5 dob / smyčka'],
    ['cs', 12, '12 dob', '90 BPM · 12 dob / smyčka'],
    ['cs', 0.5, '0,5 doby', '90 BPM · 0,5 doby / smyčka'],
    ['cs', 1.5, '1,5 doby', '90 BPM · 1,5 doby / smyčka'],
    ['cs', 2.5, '2,5 doby', '90 BPM · 2,5 doby / smyčka'],
  ])('in %s %f beats read "%s" on the card and "%s" on the page', (lang, b, card, overlay) => {
    expect(translate(lang, beatsKey('tricks.beats', b, lang), { n: fmtBeats(b, lang) })).toBe(card);
    expect(translate(lang, beatsKey('trick.overlay', b, lang), { bpm: 90, beats: fmtBeats(b, lang) })).toBe(overlay);
  });
  it.each([
    ['slide', 'slide'],
    ['planeBend', 'plane bend'],
    ['bridge', 'smooth bridge'],
    ['poi.butterfly', 'Butterfly'],
  ])('via %s', (via, want) => expect(viaName(via, 'en')).toBe(want));
});

describe('tempo, loop and beats', () => {
  it.each<[string, Record<string, unknown>, number]>([
    ['4 petals by default', {}, 3],
    ['6 petals', { petals: 6 }, 5],
    ['2 petals', { petals: 2 }, 1],
  ])("an antispin flower's cycle follows its petals: %s → %i beats", (_, params, beats) =>
    expect(cycleBeatsOf(getTrick('poi.flower.antispin')!, params)).toBe(beats),
  );
  /** The butterfly with a usual tempo range of its own (or none). */
  const ranged = (tempoBpm?: [number, number]) =>
    createTrickDef({
      ...getTrick('poi.butterfly')!,
      id: 'user.ranged',
      constraints: tempoBpm ? { tempoBpm } : undefined,
    });
  it.each<[string, [number, number] | undefined, number]>([
    ['60..90', [60, 90], 75],
    ['70..95 (rounded)', [70, 95], 83],
    ['no range', undefined, 100],
  ])('tempo starts at the range mean: %s → %i', (_, range, bpm) => expect(startTempo(ranged(range))).toBe(bpm));
  it.each<[[number, number] | undefined, number, [number, number] | null]>([
    [[70, 95], 69, [70, 95]],
    [[70, 95], 70, null],
    [[70, 95], 95, null],
    [[70, 95], 96, [70, 95]],
    [undefined, 300, null],
  ])('range %j at %i BPM warns %j', (range, bpm, want) => expect(tempoWarning(ranged(range), bpm)).toEqual(want));
  it('the loop clock keeps its beat over a pause and a tempo change; restart resets it', () => {
    const c = new LoopClock(100, 0);
    expect(c.beats(6000)).toBeCloseTo(10, 12);
    c.pause(6000);
    expect(c.beats(9000)).toBeCloseTo(10, 12);
    c.resume(9000);
    c.setTempo(120, 9000);
    expect(c.beats(9000)).toBeCloseTo(10, 12);
    expect(c.beats(9500)).toBeCloseTo(11, 12);
    c.restart(9500);
    expect(c.beats(9500)).toBe(0);
  });
  it('100 → 120 BPM keeps the mannequin at the same loop point', () => {
    const t = getTrick('poi.butterfly')!;
    const clock = new LoopClock(100, 0);
    const pose = (bpm: number, nowMs: number) => {
      const s = trickStage(t, 'poi', bpm, {});
      const rig = new DeviceRig(s.devices[1]!, s.performers[0], { bpm }, s.evaluator);
      return {
        leds: rig.ledsAt(clock.showMs(nowMs) / 1000, new Float32Array(rig.geom.ledCount * 3)),
        hands: s.evaluator.actor('A', clock.showMs(nowMs)).anchors,
      };
    };
    const before = pose(100, 7300);
    clock.setTempo(120, 7300);
    const after = pose(120, 7300);
    for (let i = 0; i < before.leds.length; i++) expect(after.leds[i]).toBeCloseTo(before.leds[i]!, 4);
    expect(after.hands.hand_r!.distanceTo(before.hands.hand_r!)).toBeLessThan(1e-4);
  });
  it.each([
    [4, 0, { count: 4, current: 0 }],
    [4, 5.5, { count: 4, current: 1 }],
    [2.5, 2.7, { count: 3, current: 2 }],
    [0.2, 3, { count: 1, current: 0 }],
    [40, 17, { count: 16, current: 1 }],
  ])('beat dots for %f beats at %f', (bpc, b, want) => expect(beatDots(bpc, b)).toMatchObject(want));
});

describe('metronome', () => {
  function fake(bpm: number, beatsPerCycle: number, latency = 0) {
    const clock = { currentTime: 10, outputLatency: latency };
    let fn: (() => void) | null = null;
    const timer: Timer = { every: (_ms, f) => ((fn = f), () => (fn = null)) };
    const clicks: { when: number; accent: boolean }[] = [];
    const s = new ClickScheduler({
      clock,
      timer,
      bpm,
      accentEvery: accentEvery(beatsPerCycle),
      voice: { click: (when, accent) => clicks.push({ when, accent }) },
    });
    const run = (seconds: number) => {
      for (let t = 0; t < seconds; t += 0.025) {
        clock.currentTime += 0.025;
        fn?.();
      }
    };
    return { s, clicks, run, clock };
  }
  it('at 2.5 beats per cycle accents every 4th click', () => {
    const { s, clicks, run } = fake(120, 2.5);
    s.start();
    run(5);
    expect(clicks.length).toBeGreaterThanOrEqual(10);
    expect(clicks.map((c) => c.accent).slice(0, 9)).toEqual([
      true,
      false,
      false,
      false,
      true,
      false,
      false,
      false,
      true,
    ]);
    for (let i = 1; i < clicks.length; i++) expect(clicks[i]!.when - clicks[i - 1]!.when).toBeCloseTo(0.5, 9);
  });
  it.each([
    [3, 3],
    [4, 4],
    [2.5, 4],
    [0.3, 4],
  ])('%f beats per cycle accent every %i', (b, n) => expect(accentEvery(b)).toBe(n));
  it('looks ahead at most 120 ms and takes the output latency off', () => {
    const { s, clicks, run, clock } = fake(60, 4, 0.05);
    s.start();
    // Beat 0 is now: with 50 ms of output latency its sound would be 50 ms late, so it is left out.
    expect(clicks).toEqual([]);
    run(0.8);
    // At 10.8 s beat 1 (heard at 11 s, started at 10.95 s) is still beyond the look-ahead.
    expect(clicks).toEqual([]);
    run(0.06);
    // Beat 1 sounds at 11 s: started 50 ms early, once it is within 120 ms.
    expect(clicks.length).toBe(1);
    expect(clicks[0]!.when).toBeCloseTo(10.95, 9);
    expect(clock.currentTime).toBeGreaterThanOrEqual(10.95 - 0.12);
  });
  it('skips clicks more than 30 ms late and stops', () => {
    const { s, clicks, clock } = fake(120, 4);
    s.start();
    clock.currentTime += 2; // the timer starved for two seconds
    s.tick();
    // Beats 1..4 are late; only those within 30 ms play.
    expect(clicks.length).toBe(2);
    s.stop();
    expect(s.running).toBe(false);
  });
});

describe('the trick stage', () => {
  it('a clubs trick with 3 objects shows one device left and two right', () => {
    const t = all.find((x) => x.propTypes.includes('clubs') && x.tracks.some((k) => k.juggle?.siteswap === '3'))!;
    expect(t).toBeDefined();
    const devs = trickDevices(t);
    expect(devs.map((d) => [d.id, d.hand])).toEqual([
      ['o0', 'L'],
      ['o1', 'R'],
      ['o2', 'R'],
    ]);
    const s = trickStage(t, 'clubs', 100, {});
    expect(s.devices.map((d) => d.stage.bindTo)).toEqual(['hand_l', 'hand_r', 'hand_r']);
  });
  it.each([
    ['poi', 'lf.poi.apa102.20', 20],
    ['contact_staff', 'lf.staff.2x36', null],
    ['fan_poi', 'lf.fan.7rib', null],
    ['clubs', 'preview.clubs', 14],
    ['meteor', 'preview.meteor', 10],
    ['umbrella', 'preview.umbrella', 60],
    ['isis_wings', 'preview.isis_wings', 40],
    ['gloves', 'preview.gloves', 1],
    ['no_such_prop', 'lf.poi.apa102.20', 20],
  ])('profile for %s', (type, id, pixels) => {
    const p = previewProfile(type);
    expect(p.id).toBe(id);
    if (pixels !== null) expect(p.pixels.count).toBe(pixels);
  });
  it('pair, two-handed and one-handed tricks get L and R, C, or R', () => {
    const kinds = (hands: string) => all.find((t) => t.hands === hands && !t.tracks.some((k) => k.juggle))!;
    expect(trickDevices(kinds('pair')).map((d) => d.id)).toEqual(['L', 'R']);
    expect(trickDevices(kinds('two')).map((d) => d.id)).toEqual(['C']);
    expect(trickDevices(kinds('one')).map((d) => d.id)).toEqual(['R']);
  });
  it("every trick's stage evaluates and its devices have LEDs somewhere finite", () => {
    for (const t of all.slice(0, 40)) {
      const s = trickStage(t, t.propTypes[0]!, 100, {});
      const rig = new DeviceRig(s.devices[0]!, s.performers[0], { bpm: 100 }, s.evaluator);
      const p = rig.ledsAt(1.234, new Float32Array(rig.geom.ledCount * 3));
      expect(p.every(Number.isFinite), t.id).toBe(true);
    }
  });
});

describe('thumbnail and sliders', () => {
  it('the thumbnail fits the box, is cached, and a pair trick has two paths', () => {
    const t = getTrick('poi.butterfly')!;
    const a = thumbPaths(t);
    const n = thumbCacheSize();
    expect(thumbPaths(t)).toBe(a);
    expect(thumbCacheSize()).toBe(n);
    expect(a.l).not.toBeNull();
    const nums = a.r.match(/-?\d+(\.\d+)?/g)!.map(Number);
    expect(nums.length).toBe(72 * 2);
    expect(Math.min(...nums)).toBeGreaterThanOrEqual(7.9);
    expect(Math.max(...nums)).toBeLessThanOrEqual(92.1);
  });
  it.each([
    [
      { kind: 'number', default: 0.5 },
      { min: 0, max: 1, step: 0.01, decimals: 2 },
    ],
    [
      { kind: 'int', default: 4, min: 2 },
      { min: 2, max: 8, step: 1, decimals: 0 },
    ],
    [
      { kind: 'number', default: 90, max: 360 },
      { min: 0, max: 360, step: 1, decimals: 0 },
    ],
    [
      { kind: 'number', default: 2, step: 0.25 },
      { min: 0, max: 4, step: 0.25, decimals: 1 },
    ],
    [
      { kind: 'number', default: 20 },
      { min: 0, max: 40, step: 0.1, decimals: 1 },
    ],
  ])('slider for %j', (p, want) => {
    const s = sliderSpec(p);
    expect(s.min).toBe(want.min);
    expect(s.max).toBe(want.max);
    expect(s.step).toBeCloseTo(want.step, 12);
    expect(s.decimals).toBe(want.decimals);
  });
});
