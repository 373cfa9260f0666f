// The hoop pack: on-body and off-body hooping, isolations, rolls and weaves.
import {
  circleTrack,
  len,
  m,
  pairOf,
  spinTrack,
  swingTrack,
  trick,
  weaveTrack,
  type Meta,
  type Motion,
  type Rec,
} from './build';

type Short = Omit<Meta, 'led' | 'props'> & { led?: Meta['led'] };
const h = (meta: Short, motion: Motion) =>
  trick(
    {
      props: ['hoop'],
      led: meta.led ?? ['Chases around the ring show the hoop turning.', 'Běhy po obvodu ukáží, jak se obruč točí.'],
      ...meta,
    },
    motion,
  );

export const HOOP_PACK: Rec[] = [
  h(
    {
      id: 'hoop.waist',
      name: 'Waist hooping',
      cs: 'Točení kolem pasu',
      desc: 'The hoop circles the waist, kept up by the hips.',
      descCs: 'Obruč krouží kolem pasu a boky ji drží nahoře.',
      family: 'onbody',
      difficulty: 1,
      to: [['hoop.escalator'], ['hoop.lasso']],
    },
    {
      hands: 'one',
      cycle: { beats: 1 },
      tracks: [
        {
          ...circleTrack({
            role: 'R',
            anchor: 'waist',
            radius: m(0.3),
            propRevs: 1,
            delta: 0,
            base: 'floor',
            depth: 0,
          }),
          holds: [],
        },
      ],
    },
  ),
  h(
    {
      id: 'hoop.lasso',
      name: 'Lasso',
      cs: 'Laso',
      desc: 'The hoop turns flat above the head from one hand.',
      descCs: 'Obruč se točí vodorovně nad hlavou z jedné ruky.',
      family: 'offbody',
      difficulty: 2,
      to: [['hoop.vortex']],
    },
    {
      hands: 'one',
      cycle: { beats: 1 },
      tracks: [spinTrack({ role: 'R', base: 'floor', anchor: 'head_top', offset: [0, 0.25, 0] })],
    },
  ),
  h(
    {
      id: 'hoop.vortex',
      name: 'Vortex',
      cs: 'Vír',
      desc: 'The hoop spins overhead while the spin plane tilts round, like a vortex.',
      descCs: 'Obruč se točí nad hlavou a rovina točení se naklání dokola jako vír.',
      family: 'offbody',
      difficulty: 3,
      to: [['hoop.lasso']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        spinTrack({
          role: 'R',
          base: 'floor',
          revs: 4,
          anchor: 'head_top',
          offset: [0, 0.2, 0],
          planeExtra: {
            pitchDeg: 15,
            yawDeg: {
              curve: [
                [0, 0],
                [1, 360, 'linear'],
              ],
            },
          },
        }),
      ],
    },
  ),
  h(
    {
      id: 'hoop.isolation.linear',
      name: 'Linear isolation',
      cs: 'Lineární izolace',
      desc: 'The hoop slides from side to side while the hand stays in one place on it.',
      descCs: 'Obruč klouže ze strany na stranu a ruka na ní zůstává na jednom místě.',
      family: 'isolation',
      difficulty: 2,
      to: [['hoop.isolation']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'wall', revs: 0 }),
          hand: {
            kind: 'keys',
            anchor: 'hand',
            keys: [
              { phase: 0, pos: [0.25, 0, 0] },
              { phase: 0.5, pos: [-0.25, 0, 0], ease: 'smooth' },
            ],
          },
        },
      ],
    },
  ),
  h(
    {
      id: 'hoop.isolation.ghost',
      name: 'Ghost isolation',
      cs: 'Přízračná izolace',
      desc: 'The hoop turns about a still point on its rim while the hand circles.',
      descCs: 'Obruč se otáčí kolem nehybného bodu na obvodu a ruka krouží.',
      family: 'isolation',
      difficulty: 3,
      to: [['hoop.isolation']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [circleTrack({ role: 'R', anchor: 'hand', radius: len(0.5), propRevs: 1, delta: 180, base: 'wall' })],
    },
  ),
  h(
    {
      id: 'hoop.escalator',
      name: 'Escalator',
      cs: 'Eskalátor',
      desc: 'The hoop rides up the body from the knees to the chest while it circles.',
      descCs: 'Obruč při kroužení vyjíždí po těle od kolen k hrudi.',
      family: 'onbody',
      difficulty: 3,
      to: [['hoop.waist']],
    },
    {
      hands: 'one',
      cycle: { beats: 8 },
      tracks: [
        {
          ...circleTrack({
            role: 'R',
            anchor: 'performer_root',
            radius: m(0.28),
            handRevs: 8,
            propRevs: 8,
            delta: 0,
            base: 'floor',
            depth: 0,
          }),
          plane: { base: 'floor', offset_m: [0, '0.9 - 0.4 * cos(tau * phase)', 0] },
        },
      ],
    },
  ),
  h(
    {
      id: 'hoop.break',
      name: 'Break',
      cs: 'Zlom',
      desc: 'The hoop stops dead and turns back the way it came.',
      descCs: 'Obruč se prudce zastaví a otočí zpět.',
      family: 'modifier',
      difficulty: 2,
      to: [['hoop.isolation']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [spinTrack({ role: 'R', base: 'wall', revs: 2 })],
      segments: [
        { from: 0.45, to: 0.55, kind: 'break' },
        { from: 0.95, to: 1, kind: 'break' },
      ],
    },
  ),
  h(
    {
      id: 'hoop.roll.arms',
      name: 'Arm roll',
      cs: 'Válení po pažích',
      desc: 'The hoop rolls across the chest from one hand to the other along the arms.',
      descCs: 'Obruč se převálí přes hruď po pažích z jedné ruky do druhé.',
      family: 'onbody',
      difficulty: 3,
      to: [['hoop.roll.floor']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'wall', revs: 2 }),
          hand: {
            kind: 'keys',
            anchor: 'chest',
            keys: [
              { phase: 0, pos: [-0.6, 0, 0.2] },
              { phase: 0.5, pos: [0.6, 0, 0.2], ease: 'linear' },
            ],
          },
          lengthScale: 1,
        },
      ],
    },
  ),
  h(
    {
      id: 'hoop.roll.floor',
      name: 'Floor roll',
      cs: 'Válení po zemi',
      desc: 'The hoop rolls away along the floor and comes back on its own spin.',
      descCs: 'Obruč se odvalí po zemi a vlastní rotací se vrátí.',
      family: 'offbody',
      difficulty: 2,
      to: [['hoop.lasso']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'wheel', revs: 3 }),
          pivot: {
            anchor: 'performer_root',
            offset_m: [0, 0.45, '1.2 - 0.8 * cos(tau * phase)'],
            at: len(0),
            hand: 'free',
          },
          freeHands: { own: { anchor: 'hand', keys: [{ phase: 0, pos: [0, 0, 0] }] } },
        },
      ],
    },
  ),
  h(
    {
      id: 'hoop.weave',
      name: 'Hoop weave',
      cs: 'Weave s obručí',
      desc: 'The hoop crosses from side to side in front of the body, one turn per side.',
      descCs: 'Obruč přechází před tělem ze strany na stranu, jedna otáčka na stranu.',
      family: 'weave',
      difficulty: 2,
      to: [['hoop.isolation']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      pair: pairOf('together', 'same'),
      tracks: [{ ...weaveTrack({ beatsPerSide: 1, revs: 2 }), role: 'R' }, swingTrack({ role: 'L', amp: 10 })],
    },
  ),
];
