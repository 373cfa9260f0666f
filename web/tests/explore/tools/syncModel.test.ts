// The sync demos' network model on seeded networks, as the sync lesson (six props) and the
// handbook's simulation (eight props, seed 1) run it.
import { describe, expect, it } from 'vitest';
import { mulberry32 } from '../../../app/authoring/autoshow/random';
import { SYNC_HISTORY, SyncModel, type SyncNetwork } from '../../../app/explore/tools/syncModel';

const model = (props: number, seed: number, network: Partial<SyncNetwork> = {}) =>
  new SyncModel({ props, random: mulberry32(seed), network });

/** Steps the model through `seconds` of true time in steps of `stepMs`. */
const run = (m: SyncModel, seconds: number, stepMs: number) => {
  for (let t = 0; t < seconds * 1000; t += stepMs) m.step(stepMs * 1000);
};

/** Worst error (ms) after 30 s synced, the router killed, the spread set, and 60 s of freewheel. */
function freewheel(spreadAfterKill: number, jitterMs = 0) {
  const m = model(8, 1, { jitterMs, loss: 0, spreadPpm: 0 });
  run(m, 30, 100);
  const before = m.stats();
  m.routerOn = false;
  m.setSpread(spreadAfterKill);
  run(m, 60, 100);
  return { before, after: m.stats() };
}

describe('sync model', () => {
  it.each([
    // The lesson's quiet network, and the handbook's default noisy Wi-Fi.
    [6, 7, 20, 50],
    [8, 1, 30, 100],
  ])('brings all %i props (seed %i) within a few ms in %i s of %i ms steps', (props, seed, seconds, stepMs) => {
    const m = model(props, seed);
    expect(m.props.every((p) => !m.view(p).synced)).toBe(true);
    expect(m.stats().synced).toBe(0);
    run(m, seconds, stepMs);
    const s = m.stats();
    expect(s.synced).toBe(props);
    expect(s.worstMs).toBeLessThan(4);
    expect(m.history.length).toBe((seconds * 1000) / stepMs);
  });

  it('keeps the history to 600 steps', () => {
    const m = model(8, 1);
    for (let i = 0; i < 700; i++) m.step(10_000);
    expect(m.history.length).toBe(SYNC_HISTORY);
  });

  it('keeps the props near the show time when the router dies, with no new samples', () => {
    const m = model(6, 11);
    run(m, 30, 50);
    m.routerOn = false;
    const before = m.views().map((v) => v.samples);
    run(m, 30, 50);
    expect(m.views().map((v) => v.samples)).toEqual(before);
    expect(m.stats().synced).toBe(6);
    expect(m.stats().worstMs).toBeLessThan(10);
  });

  it('with the router killed the worst error grows only with the crystal spread', () => {
    const flat = freewheel(0);
    expect(flat.before.synced).toBe(8);
    expect(flat.after.synced).toBe(8);
    expect(flat.after.worstMs).toBeLessThan(0.01);
    const small = freewheel(40);
    const large = freewheel(150);
    // The same draws: the drift after 60 s is in proportion to the spread.
    expect(small.after.worstMs).toBeGreaterThan(1);
    expect(large.after.worstMs).toBeCloseTo((small.after.worstMs * 150) / 40, 3);
  });

  it("a new spread changes the clocks' rate from then on, without a jump", () => {
    const m = model(6, 5);
    run(m, 2, 50); // some props synced, some not yet
    const before = m.views().map((v) => v.estimateUs);
    m.setSpread(150);
    m.step(0);
    m.views().forEach((v, i) => expect(v.estimateUs).toBeCloseTo(before[i]!, 6));
  });

  it('a rebooted prop starts unsynced and syncs again', () => {
    const m = model(6, 3);
    run(m, 15, 50);
    m.reboot(0);
    m.step(1);
    expect(m.views()[0]!.synced).toBe(false);
    run(m, 5, 50);
    expect(m.views()[0]!.synced).toBe(true);
  });

  it('is the same run for the same seed', () => {
    const history = () => {
      const m = model(8, 1);
      for (let i = 0; i < 100; i++) m.step(50_000);
      return m.history;
    };
    expect(history()).toEqual(history());
  });
});
