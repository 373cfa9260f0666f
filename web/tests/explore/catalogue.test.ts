import { describe, expect, it } from 'vitest';
import { catalogue, PACK_IDS, PACK_RECORDS, packOf } from '../../app/explore/tricks/catalogue';
import {
  findTricks,
  getTrick,
  pairKind,
  pairVariant,
  propLength,
  TRANSITION_WAYS,
  TRICK_ALIASES,
} from '../../app/explore/tricks/lookup';
import { compileTrick, createTrickDef } from '../../app/explore/tricks/trick';

/** Catalogue ids per pack, in their listed order. */
export const LISTED_IDS: string[][] = [
  [
    'poi.flower.antispin',
    'poi.weave',
    'poi.butterfly',
    'poi.isolation',
    'staff.figure8',
    'hoop.isolation',
    'dragon.chi_roll',
  ],
  [
    'poi.spin.together_same',
    'poi.spin.split_same',
    'poi.spin.together_opposite',
    'poi.spin.split_opposite',
    'poi.extension',
    'poi.extension.split',
    'poi.extension.opposite',
    'poi.isolation.split',
    'poi.isolation.opposite',
    'poi.cateye',
    'poi.cateye.split',
    'poi.flower.inspin',
    'poi.flower.inspin.split',
    'poi.flower.inspin.opposite',
    'poi.flower.antispin.split',
    'poi.flower.antispin.opposite',
    'poi.flower.extension',
    'poi.flower.hybrid',
    'poi.triquetra',
    'poi.triquetra.expansion',
    'poi.weave.2beat',
    'poi.weave.3beat',
    'poi.weave.4beat',
    'poi.weave.5beat',
    'poi.weave.3beat_reverse',
    'poi.weave.behind_back',
    'poi.windmill',
    'poi.butterfly.split',
    'poi.fountain',
    'poi.buzzsaw',
    'poi.corkscrew',
    'poi.stall',
    'poi.wrap',
    'poi.hyperloop',
    'poi.toroid',
    'poi.cap',
    'poi.pendulum',
  ],
  [
    'staff.spin',
    'staff.helicopter',
    'staff.windmill',
    'staff.isolation',
    'staff.fishtail',
    'staff.fishtail.reverse',
    'staff.contact.conveyor',
    'staff.double.spin',
    'staff.double.spin.split',
    'staff.double.spin.opposite',
    'staff.double.figure8',
    'staff.double.figure8.opposite',
    'staff.double.butterfly',
    'dragon.neck_roll',
    'dragon.arm_roll',
    'dragon.isolation',
    'dragon.palm_spin',
  ],
  [
    'hoop.waist',
    'hoop.lasso',
    'hoop.vortex',
    'hoop.isolation.linear',
    'hoop.isolation.ghost',
    'hoop.escalator',
    'hoop.break',
    'hoop.roll.arms',
    'hoop.roll.floor',
    'hoop.weave',
  ],
  [
    'fan.spin',
    'fan.flip',
    'fan.isolation',
    'fan.butterfly',
    'fan.fountain',
    'fan.fountain.one_hand',
    'fan.flourish',
    'fan.thread',
    'fan.frame',
    'fan.wrap',
    'fan.poi.extension',
    'fan.poi.antispin_flower',
    'fan.poi.inspin_flower',
    'fan.poi.windmill',
    'fan.poi.3beat',
    'fan.poi.buzzsaw',
  ],
  [
    'levi.float',
    'levi.spiral',
    'levi.corkscrew',
    'levi.stall',
    'levi.orbit_body',
    'levi.toss',
    'wand.long.float',
    'wand.long.stall',
    'wand.long.body_roll',
    'wand.long.behind_back',
    'wand.double.float',
    'devil.idle',
    'devil.helicopter',
    'devil.propeller',
    'devil.windmill',
    'devil.flip',
    'glow.liquid.sphere',
    'glow.trace.box',
    'glow.stack',
    'glove.finger_roll',
    'glove.wave',
    'glove.tutting',
    'glove.wave_tut',
    'glove.liquid',
    'glove.whips',
    'string.spin',
    'string.windmill',
    'string.3beat',
    'string.butterfly',
    'string.flower',
    'string.bounce',
    'string.wrap',
  ],
  [
    'dart.circle',
    'dart.overhead',
    'dart.shot',
    'dart.elbow_wrap',
    'dart.neck_wrap',
    'dart.foot_kick',
    'meteor.spin',
    'meteor.butterfly',
    'meteor.front_back',
    'meteor.hand_slide',
    'meteor.wrap',
    'whip.side_circle',
    'whip.helicopter',
    'whip.figure8',
    'whip.flick',
    'whip.wrap',
    'whip.stall',
  ],
  ['clubs.cascade3', 'clubs.441', 'clubs.531', 'clubs.423', 'clubs.shower3', 'clubs.fountain4', 'clubs.cascade5'],
  [
    'sword.wrist_spin',
    'sword.figure8',
    'sword.windmill',
    'sword.hi_low',
    'sword.double_twirl',
    'sword.ignite',
    'vpoi.wall_spin',
    'vpoi.wall_spin_pair',
    'vpoi.extension',
    'vpoi.antispin_flower_4',
    'vpoi.plane_turn',
    'vpoi.stall',
    'vpoi.weave3',
    'wings.open_close',
    'wings.flap',
    'wings.starfish',
    'wings.throw_back',
    'wings.figure8',
    'wings.swirl',
    'umbrella.twirl',
    'umbrella.tilt_reveal',
    'umbrella.shield_spin',
    'umbrella.carry_walk',
  ],
];

const finite = (...vs: { x: number; y: number; z: number }[]) =>
  vs.every((v) => [v.x, v.y, v.z].every(Number.isFinite));

describe('trick catalogue', () => {
  it('holds the nine packs in their listed order', () => {
    expect(PACK_IDS.map((p) => PACK_RECORDS[p].length)).toEqual([7, 37, 17, 10, 16, 32, 17, 7, 23]);
    expect(PACK_IDS.map((p) => PACK_RECORDS[p].map((r) => r.id))).toEqual(LISTED_IDS);
    expect(catalogue().map((t) => t.id)).toEqual(LISTED_IDS.flat());
    expect(new Set(LISTED_IDS.flat()).size).toBe(166);
    expect(packOf('poi.flower.antispin')).toBe('seed');
    expect(packOf('umbrella.carry_walk')).toBe('other');
  });

  it('writes every record in both languages with LED advice', () => {
    for (const t of catalogue()) {
      expect(t.nameCs, t.id).toBeTruthy();
      expect(t.description, t.id).toBeTruthy();
      expect(t.descriptionCs, t.id).toBeTruthy();
      expect(t.led?.note, t.id).toBeTruthy();
      expect(t.led?.noteCs, t.id).toBeTruthy();
    }
  });

  it.each(PACK_IDS)('compiles every %s record and poses it finitely over two cycles at 60, 120 and 180 BPM', (pack) => {
    const bad: string[] = [];
    for (const def of catalogue().filter((t) => packOf(t.id) === pack)) {
      const c = compileTrick(def);
      if (!(c.cycleBeats > 0)) bad.push(`${def.id}: cycle ${c.cycleBeats}`);
      for (const bpm of [60, 120, 180]) {
        if (!Number.isFinite(c.revPerSec(bpm))) bad.push(`${def.id}: rev/s @${bpm}`);
        for (const role of c.roles) {
          for (let k = 0; k <= 48; k++) {
            const b = (k / 24) * c.cycleBeats;
            const p = c.pose(role, b, { bpm, L: propLength(def) });
            const hands = [p.hands.l, p.hands.r].filter((h) => h !== undefined);
            const rope = p.rope ? [...p.rope.points, ...p.rope.heads] : [];
            if (!finite(p.pivot, p.dir, p.normal, p.hand, ...hands, ...rope) || !Number.isFinite(p.angle)) {
              bad.push(`${def.id} ${role} beat ${b} @${bpm}`);
            }
          }
        }
        const body = c.body(c.cycleBeats * 1.3);
        if (![body.torsoYawDeg, body.leanDeg, body.crouch_m, body.turnDeg].every(Number.isFinite))
          bad.push(`${def.id}: body`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('resolves every alias and every transition', () => {
    for (const [alias, id] of Object.entries(TRICK_ALIASES)) expect(getTrick(alias)?.id).toBe(id);
    for (const t of catalogue()) {
      for (const tr of t.transitions ?? []) {
        expect(getTrick(tr.to), `${t.id} → ${tr.to}`).toBeDefined();
        if (tr.via)
          expect(
            getTrick(tr.via) !== undefined || (TRANSITION_WAYS as readonly string[]).includes(tr.via),
            `${t.id} via ${tr.via}`,
          ).toBe(true);
      }
    }
  });

  it('puts a split variant of a together trick half a cycle behind', () => {
    const def = getTrick('poi.spin.together_same')!;
    expect(pairKind(def)).toBeNull();
    const split = pairVariant(def, { timing: 'split' });
    expect(split).not.toBe(def);
    expect(pairVariant(def, { timing: 'split' })).toBe(split);
    expect(pairVariant(def, { timing: 'together', direction: 'same' })).toBe(def);
    const a = compileTrick(def);
    const b = compileTrick(split);
    const half = a.cycleBeats / 2;
    for (const beat of [0.1, 0.6, 1.35]) {
      const late = b.pose('L', beat);
      const early = a.pose('L', beat - half);
      expect(late.dir.distanceTo(early.dir)).toBeLessThan(1e-9);
      expect(b.pose('R', beat).dir.distanceTo(a.pose('R', beat).dir)).toBeLessThan(1e-9);
    }
  });

  it('moves the entry and exit phases of a variant and flips their direction', () => {
    const def = createTrickDef({
      ...PACK_RECORDS.poi[0],
      id: 'user.spin',
      entry: {
        plane: 'wall',
        propAngleVtgDeg: 0,
        handRadiusL: 0,
        spinSign: 1,
        pairPhaseDeg: 270,
        pairDirection: 'same',
      },
    });
    const v = pairVariant(def, { timing: 'split', direction: 'opposite' });
    expect(v.entry).toMatchObject({ pairPhaseDeg: 90, pairDirection: 'opposite' });
  });

  it('names why a pair cannot be overridden', () => {
    expect(pairKind(getTrick('poi.isolation')!)).toBeNull();
    expect(pairKind(getTrick('staff.spin')!)).toBe('notPair');
    expect(pairKind(getTrick('clubs.cascade3')!)).toBe('multiObject');
    expect(pairKind(getTrick('glove.wave')!)).toBe('multiObject');
    expect(pairKind(getTrick('poi.flower.hybrid')!)).toBe('explicitHands');
    expect(pairVariant(getTrick('clubs.441')!, { timing: 'split' })).toBe(getTrick('clubs.441'));
  });

  it('finds tricks by prop, hands and text in either language', () => {
    expect(findTricks('poi', 'pair', 'antispin').map((t) => t.id)).toContain('poi.flower.antispin');
    expect(findTricks(null, null, '  MOTÝLEK ').map((t) => t.id)).toContain('poi.butterfly');
    expect(findTricks('hoop', null, '').every((t) => t.propTypes.includes('hoop'))).toBe(true);
    const own = createTrickDef({ ...PACK_RECORDS.poi[0], id: 'user.mine', name: 'My spin' });
    expect(findTricks('poi', null, 'my spin', { tricks: [own] }).map((t) => t.id)).toEqual(['user.mine']);
    expect(getTrick('poi.weave', { tricks: [{ ...own, id: 'poi.weave' }] })?.name).toBe('My spin');
  });

  it('gives prop lengths by the first known type', () => {
    expect(propLength({ propTypes: ['poi', 'staff'] })).toBe(0.59);
    expect(propLength({ propTypes: ['custom', 'hoop'] })).toBe(0.9);
    expect(propLength({ propTypes: ['custom'] })).toBe(0.6);
  });

  it('counts the clubs of each siteswap', () => {
    const objects = (id: string) => compileTrick(getTrick(id)!).juggle!.objectCount;
    expect(
      [
        'clubs.cascade3',
        'clubs.441',
        'clubs.531',
        'clubs.423',
        'clubs.shower3',
        'clubs.fountain4',
        'clubs.cascade5',
      ].map(objects),
    ).toEqual([3, 3, 3, 3, 3, 4, 5]);
    const c = compileTrick(getTrick('clubs.cascade3')!);
    const club = c.objectPose(0, 0.4, { bpm: 120 })!;
    expect(finite(club.pos)).toBe(true);
  });
});
