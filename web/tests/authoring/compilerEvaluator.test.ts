// The compiler with the real choreography evaluator: a choreographed fixture (a performer who
// leaves and comes back, a spinning trick under an angle-locked picture, an unknown trick, two
// performers standing too close) compiled without a fake, and the evaluator's answers as the
// compiler sees them.
import { describe, expect, it } from 'vitest';
import type { Choreography } from '../../app/authoring/choreo/schema';
import {
  CompileCache,
  choreoEvaluatorFor,
  compileDevice,
  compileProjectDetailed,
  deviceChoreoWarnings,
  inspectLfsb,
  readShowBundle,
  buildShowBundle,
} from '../../app/authoring/compiler';
import { getTrick } from '../../app/explore/tricks/lookup';
import { choreographedProject } from './choreoFixture';

const t = (ms: number) => ({ ms });

describe('compiling a choreographed project with the choreography evaluator', () => {
  it('answers bindings, presences and revolution rates from the choreography', () => {
    const q = choreoEvaluatorFor(choreographedProject());
    expect(q.bindings('vp')).toEqual([{ actorId: 'p1', startMs: 0, endMs: Infinity }]);
    expect(q.bindings('poi')).toEqual([]);
    expect(q.presences('p1')).toEqual([
      { enterMs: 0, exitMs: 4000, light: 'black', enterFadeMs: 250, exitFadeMs: 250 },
      { enterMs: 6000, exitMs: Infinity, light: 'black', enterFadeMs: 300, exitFadeMs: 300 },
    ]);
    expect(q.rateAt('vp', 500)).toEqual({ rps: null, trickId: null, weight: 0 });
    const mid = q.rateAt('vp', 2500);
    expect(mid.trickId).toBe('poi.spin.together_same');
    expect(mid.weight).toBeCloseTo(1);
    expect(mid.rps).toBeGreaterThan(0);
    expect(q.actorName('p2')).toBe('Second');
    // One evaluator per project object, a new one once the project changes.
    const p = choreographedProject();
    expect(choreoEvaluatorFor(p)).toBe(choreoEvaluatorFor(p));
    const before = choreoEvaluatorFor(p);
    (p.choreo as unknown as Choreography).actorTracks[0]!.presence = [];
    expect(choreoEvaluatorFor(p)).not.toBe(before);
    expect(choreoEvaluatorFor(p).deviceKey('vp')).not.toBe(before.deviceKey('vp'));
  });

  it('blacks out the offstage time with the exit and entrance fades and warns of the picture', () => {
    const p = choreographedProject();
    const r = compileDevice(p, 'vp');
    const b = inspectLfsb(r.bytes);
    expect(b.layers.length).toBe(2);
    expect((b.meta as { layers: { trackId: string }[] }).layers.map((l) => l.trackId)).toEqual([
      'tv',
      'choreo:offstage',
    ]);
    expect(
      b.clips.filter((c) => c.layer === 1).map((c) => [c.startMs, c.endMs, c.effect, c.fadeInMs, c.fadeOutMs]),
    ).toEqual([[4000, 6000, 'black', 250, 300]]);
    const messages = r.warnings.map((w) => w.message);
    expect(messages).toContain(
      'angle-locked picture across a rev-rate change: EXPECTED_RPS (the no-gyro fallback) uses the average rate',
    );
    // The device's choreography warnings on their own are the same ones, for the same clips.
    const own = deviceChoreoWarnings(p, 'vp');
    expect(own.length).toBeGreaterThan(0);
    for (const w of own) expect(r.warnings).toContainEqual(w);
    // The poi is bound to nobody: no blackout, no warnings.
    const poi = compileDevice(p, 'poi');
    expect(inspectLfsb(poi.bytes).layers.length).toBe(1);
    expect(poi.warnings).toEqual([]);
    expect(deviceChoreoWarnings(p, 'poi')).toEqual([]);
  });

  it('keeps the light when the exit says so, and warns of the lit clip', () => {
    const p = choreographedProject((c) => {
      c.actorTracks[0]!.presence[0]!.light = 'keep';
    });
    const r = compileDevice(p, 'vp');
    expect(inspectLfsb(r.bytes).layers.length).toBe(1);
    expect(r.warnings.map((w) => w.message)).toContain(
      '"Wash" lights Visual poi while its performer is offstage (light kept)',
    );
    expect(deviceChoreoWarnings(p, 'vp').map((w) => w.message)).toContain(
      '"Wash" lights Visual poi while its performer is offstage (light kept)',
    );
  });

  it('adds the worded preflight with choreoChecks', () => {
    const p = choreographedProject();
    const plain = compileProjectDetailed(p);
    expect(plain.warnings.some((w) => w.deviceId === '')).toBe(false);
    const checked = compileProjectDetailed(p, { choreoChecks: true });
    const pre = checked.warnings.filter((w) => w.deviceId === '').map((w) => w.message);
    expect(pre[0]).toBe('Second: unknown trick zz.no-such-trick (the idle preset plays)');
    expect(
      pre.some((m) => /^Lead and Second are \d+\.\d\d m too close at \d+\.\d s \(\d+\.\d s–\d+\.\d s\)$/.test(m)),
    ).toBe(true);
  });

  it('names pair overrides that cannot apply, and only those', () => {
    const p = choreographedProject((c) => {
      const pair = { timing: 'split', direction: 'opposite' } as const;
      c.actorTracks[1]!.tricks.push(
        { id: 'h', start: t(2000), end: t(3000), slot: 'both', trickId: 'poi.flower.hybrid', params: {}, pair },
        { id: 'w', start: t(3000), end: t(4000), slot: 'both', trickId: 'poi.weave', params: {}, pair },
      );
    });
    const pre = compileProjectDetailed(p, { choreoChecks: true }).warnings.filter((w) => w.deviceId === '');
    const name = getTrick('poi.flower.hybrid')!.name;
    expect(pre.map((w) => w.message).filter((m) => m.includes('derived left hand'))).toEqual([
      `Second: ${name} has no derived left hand, its VTG timing / direction override is ignored`,
    ]);
  });

  it('words a run past the speed limit', () => {
    const p = choreographedProject((c) => {
      c.actorTracks[1]!.blocking = [
        { kind: 'key', id: 'k1', t: t(7000), pos: { x: 0.2, z: 0 }, ease: 'linear' },
        { kind: 'key', id: 'k2', t: t(8000), pos: { x: 8.2, z: 0 }, ease: 'linear' },
      ];
    });
    const pre = compileProjectDetailed(p, { choreoChecks: true }).warnings.filter((w) => w.deviceId === '');
    // 8 m in one second at 120 BPM: 8 / 0.6 m steps over two beats a second.
    expect(pre.map((w) => w.message).filter((m) => m.startsWith('Second moves'))).toEqual([
      'Second moves at 8.0 m/s at 7.0 s–8.0 s (run limit 3.5 m/s, 6.7 steps/beat)',
    ]);
  });

  it('recompiles only the device whose choreography answers changed', () => {
    const cache = new CompileCache();
    const p = choreographedProject();
    compileProjectDetailed(p, { cache });
    expect([cache.hits, cache.misses]).toEqual([0, 2]);
    compileProjectDetailed(choreographedProject(), { cache });
    expect([cache.hits, cache.misses]).toEqual([2, 2]);
    const later = choreographedProject((c) => {
      c.actorTracks[0]!.presence[1]!.enter = t(7000);
    });
    const r = compileProjectDetailed(later, { cache });
    expect(r.devices.get('vp')!.cached).toBe(false);
    expect(r.devices.get('poi')!.cached).toBe(true);
    const black = inspectLfsb(r.devices.get('vp')!.bytes).clips.filter((c) => c.layer === 1);
    expect(black.map((c) => [c.startMs, c.endMs])).toEqual([[4000, 7000]]);
  });

  it('writes the stage file beside the blobs with the warnings, and a choreography that does not parse blacks nothing out', () => {
    const p = choreographedProject();
    const build = buildShowBundle(p, { choreoChecks: true });
    // The bundle comes with the same warnings as the project's compilation, preflight included.
    expect(build.warnings).toEqual(compileProjectDetailed(p, { choreoChecks: true }).warnings);
    expect(build.warnings.some((w) => w.deviceId === '')).toBe(true);
    const read = readShowBundle(build.bundle);
    expect(read.manifest.stage).toBe('stage.json');
    expect(read.devices.size).toBe(2);
    const broken = choreographedProject();
    broken.choreo = { version: 1, actors: [] };
    const r = compileDevice(broken, 'vp');
    expect(inspectLfsb(r.bytes).layers.length).toBe(1);
    expect(compileProjectDetailed(broken, { choreoChecks: true }).warnings.filter((w) => w.deviceId === '')).toEqual(
      [],
    );
  });
});
