// The compiler's use of the choreography evaluator, through a recording fake: offstage blackouts as
// a top layer with their fades, the light-kept warning, sampled revolution rates for angle-locked
// pictures, the preflight, and the evaluator's answers in the device's cache key.
import { describe, expect, it } from 'vitest';
import {
  CompileCache,
  compileDevice,
  compileProjectDetailed,
  inspectLfsb,
  type ChoreoQueries,
  type ChoreoRate,
} from '../../app/authoring/compiler';
import { clip, oneDeviceProject, track } from './compilerFixtures';

class RecordingChoreo implements ChoreoQueries {
  calls: string[] = [];
  rate: (t: number) => ChoreoRate = () => ({ rps: null, trickId: null, weight: 0 });
  key = 'k1';
  bindings(deviceId: string) {
    this.calls.push(`bindings ${deviceId}`);
    return [{ actorId: 'ann', startMs: 0, endMs: 10_000 }];
  }
  presences(actorId: string) {
    this.calls.push(`presences ${actorId}`);
    return [
      { enterMs: 0, exitMs: 1000, light: 'black', exitFadeMs: 200 },
      { enterMs: 3000, exitMs: 4000, light: 'keep', enterFadeMs: 300 },
    ];
  }
  rateAt(deviceId: string, t: number) {
    this.calls.push(`rate ${deviceId}`);
    return this.rate(t);
  }
  trickPov() {
    return { imageFriendly: false, frontVisibility: 0.2 };
  }
  trickName(id: string) {
    return `Trick ${id}`;
  }
  actorName(id: string) {
    return id;
  }
  preflight() {
    return ['ann: unknown trick zz (the idle preset plays)'];
  }
  deviceKey() {
    return this.key;
  }
}

const choreoProject = () => {
  const p = oneDeviceProject([track([clip({ effect: 'solid', start: 500, end: 2500, label: 'Red' })])], {
    durationMs: 5000,
  });
  p.choreo = { version: 1 };
  return p;
};

describe('compiling with a choreography', () => {
  it('adds a blackout layer for the offstage time and warns of light kept offstage', () => {
    const fake = new RecordingChoreo();
    const p = choreoProject();
    const r = compileDevice(p, 'dev', new CompileCache(), { choreo: () => fake });
    const b = inspectLfsb(r.bytes);
    expect(b.layers.length).toBe(2);
    const black = b.clips.filter((c) => c.layer === 1);
    // Offstage 1000..3000 with light black after the first exit: fade in 200, fade out 300.
    expect(black.map((c) => [c.startMs, c.endMs, c.effect, c.fadeInMs, c.fadeOutMs, c.pxLen])).toEqual([
      [1000, 3000, 'black', 200, 300, 100],
    ]);
    expect((b.meta as { layers: { trackId: string }[] }).layers[1]!.trackId).toBe('choreo:offstage');
    expect(r.warnings).toEqual([]);
    expect(fake.calls).toContain('bindings dev');

    const off = compileDevice(p, 'dev', new CompileCache(), { choreo: () => fake, choreoBlackout: false });
    expect(inspectLfsb(off.bytes).layers.length).toBe(1);
    expect(off.warnings.map((w) => w.message)).toEqual([
      '"Red" lights Strip while its performer is offstage (light kept)',
    ]);
  });

  it('samples the revolution rate of an angle-locked picture and names unreadable tricks', () => {
    const fake = new RecordingChoreo();
    fake.rate = (t) => (t < 1500 ? { rps: 2, trickId: 'flower', weight: 1 } : { rps: 4, trickId: 'flower', weight: 1 });
    const p = choreoProject();
    p.tracks = [track([clip({ effect: 'picture', start: 1000, end: 2000, params: { pictures: [], mode: 'angle' } })])];
    const r = compileDevice(p, 'dev', new CompileCache(), { choreo: () => fake });
    expect(r.warnings.map((w) => w.message)).toEqual([
      'angle-locked picture across a rev-rate change: EXPECTED_RPS (the no-gyro fallback) uses the average rate',
      'picture during Trick flower: the trick plane is not audience-facing, the image will hardly read',
      'POV mode "angle" on a device without a gyro (none): columns follow the expected 3.02 rev/s',
    ]);
    const rps = inspectLfsb(r.bytes).clips[0]!.paramList.find((x) => x.name === 'EXPECTED_RPS')!.value / 65536;
    expect(rps).toBeGreaterThan(2.9);
    expect(rps).toBeLessThan(3.1);
    expect(fake.calls.filter((c) => c === 'rate dev').length).toBeGreaterThanOrEqual(51 + 12);
  });

  it('turns per-rev values over a changing revolution rate into curves', () => {
    const fake = new RecordingChoreo();
    fake.rate = (t) => ({ rps: t < 1500 ? 1 : 3, trickId: 'spin', weight: 1 });
    fake.trickPov = () => ({ imageFriendly: true, frontVisibility: 1 });
    const p = choreoProject();
    p.tracks = [
      track([
        clip({ effect: 'chase', start: 1000, end: 2000, params: { speed: { unit: 'per-rev', value: 1 } } }),
        clip({
          effect: 'colorcycle',
          start: 1000,
          end: 2000,
          params: { palette: 'lib.pal.rainbow', frequency: { unit: 'per-rev', value: 2 } },
        }),
      ]),
    ];
    const r = inspectLfsb(compileDevice(p, 'dev', new CompileCache(), { choreo: () => fake }).bytes);
    const chase = r.clips.find((c) => c.effect === 'chase')!.paramList;
    expect(chase.find((x) => x.name === 'SPEED')).toMatchObject({ kind: 0, value: 0 });
    const off = r.curves[chase.find((x) => x.name === 'OFFSET')!.value]!.points;
    // 100 px per revolution: about 0.5 s at 1 rev/s and 0.5 s at 3 rev/s.
    expect(off[off.length - 1]!.value / 65536).toBeGreaterThan(190);
    expect(off[off.length - 1]!.value / 65536).toBeLessThan(210);
    const freq = r.clips.find((c) => c.effect === 'colorcycle')!.paramList.find((x) => x.name === 'FREQ')!;
    expect(freq.kind).toBe(1);
    const pts = r.curves[freq.value]!.points.map((q) => q.value / 65536);
    expect([pts[0], pts[pts.length - 1]]).toEqual([2, 6]);
  });

  it('keys the cache on the evaluator’s answers and adds the preflight when asked', () => {
    const fake = new RecordingChoreo();
    const p = choreoProject();
    const cache = new CompileCache();
    compileProjectDetailed(p, { cache, choreo: () => fake });
    compileProjectDetailed(p, { cache, choreo: () => fake });
    expect([cache.hits, cache.misses]).toEqual([1, 1]);
    fake.key = 'k2';
    const r = compileProjectDetailed(p, { cache, choreo: () => fake, choreoChecks: true });
    expect([cache.hits, cache.misses]).toEqual([1, 2]);
    expect(r.warnings.map((w) => w.message)).toEqual(['ann: unknown trick zz (the idle preset plays)']);
  });
});
