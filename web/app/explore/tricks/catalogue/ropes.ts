// The rope dart, meteor and whips pack.
import { pairOf, ropeTrack, trick, type Meta, type Motion, type Rec } from './build';

type Short = Omit<Meta, 'led' | 'props' | 'family' | 'difficulty'> & Partial<Pick<Meta, 'family' | 'difficulty'>>;
const dart = (meta: Short, motion: Motion) =>
  trick(
    {
      props: ['rope_dart'],
      family: 'rope',
      difficulty: 3,
      led: ['Light the dart head; the rope stays dark.', 'Rozsviťte hrot šipky; lano zůstane tmavé.'],
      ...meta,
    },
    motion,
  );
const meteor = (meta: Short, motion: Motion) =>
  trick(
    {
      props: ['meteor'],
      family: 'rope',
      difficulty: 2,
      led: ['Two heads in contrasting colours show the swap.', 'Dvě hlavy v kontrastních barvách ukáží výměnu.'],
      ...meta,
    },
    motion,
  );
const whip = (meta: Short, motion: Motion) =>
  trick(
    {
      props: ['whip'],
      family: 'rope',
      difficulty: 3,
      led: ['A bright tip traces the crack.', 'Jasná špička obkreslí šlehnutí.'],
      ...meta,
    },
    motion,
  );

const one = (beats: number, track: Rec, segments?: Rec[]): Motion => ({
  hands: 'one',
  cycle: { beats },
  tracks: [track],
  ...(segments ? { segments } : {}),
});
const DART = 2.8;
const METEOR = 1.6;
const WHIP = 1.8;

export const ROPES_PACK: Rec[] = [
  dart(
    {
      id: 'dart.circle',
      name: 'Dart circle',
      cs: 'Kruh se šipkou',
      desc: 'The dart circles beside the body on the full rope.',
      descCs: 'Šipka krouží vedle těla na celém laně.',
      difficulty: 1,
      to: [['dart.overhead']],
    },
    one(2, ropeTrack({ length_m: DART, base: 'wheel', radius: 0.12 })),
  ),
  dart(
    {
      id: 'dart.overhead',
      name: 'Overhead circle',
      cs: 'Kruh nad hlavou',
      desc: 'The dart circles flat above the head.',
      descCs: 'Šipka krouží vodorovně nad hlavou.',
      difficulty: 2,
      to: [['dart.shot']],
    },
    one(2, ropeTrack({ length_m: DART, base: 'floor', anchor: 'head_top' })),
  ),
  dart(
    {
      id: 'dart.shot',
      name: 'Shot',
      cs: 'Výstřel',
      desc: 'The dart is shot straight out and pulled back in.',
      descCs: 'Šipka vystřelí rovně vpřed a přitáhne se zpět.',
      to: [['dart.circle']],
    },
    one(
      4,
      ropeTrack({
        length_m: DART,
        base: 'wheel',
        osc: { amplitudeDeg: 10, centerDeg: 90, shape: 'ease', cyclesPerCycle: 1 },
      }),
    ),
  ),
  dart(
    {
      id: 'dart.elbow_wrap',
      name: 'Elbow wrap',
      cs: 'Omotání lokte',
      desc: 'The rope wraps the elbow and the dart flies out the other side.',
      descCs: 'Lano se omotá kolem lokte a šipka vyletí na druhou stranu.',
      family: 'wrap',
      to: [['dart.circle']],
    },
    one(
      4,
      ropeTrack({
        length_m: DART,
        base: 'wheel',
        revs: 2,
        wraps: [{ anchor: 'elbow', radius_m: 0.05, turns: 1, from: 0.3, to: 0.6 }],
      }),
    ),
  ),
  dart(
    {
      id: 'dart.neck_wrap',
      name: 'Neck wrap',
      cs: 'Omotání krku',
      desc: 'The rope wraps the neck once and releases the dart forwards.',
      descCs: 'Lano se jednou omotá kolem krku a pustí šipku dopředu.',
      family: 'wrap',
      difficulty: 4,
      to: [['dart.circle']],
    },
    one(
      4,
      ropeTrack({
        length_m: DART,
        base: 'floor',
        revs: 2,
        wraps: [{ anchor: 'neck', radius_m: 0.07, turns: 1, from: 0.25, to: 0.6 }],
      }),
    ),
  ),
  dart(
    {
      id: 'dart.foot_kick',
      name: 'Foot kick',
      cs: 'Kop nohou',
      desc: 'The rope is caught on the foot and kicked out.',
      descCs: 'Lano se zachytí nohou a vykopne.',
      difficulty: 4,
      to: [['dart.shot']],
    },
    one(
      4,
      ropeTrack({
        length_m: DART,
        base: 'wheel',
        revs: 1,
        wraps: [{ anchor: 'foot', radius_m: 0.05, turns: 0.5, from: 0.4, to: 0.7 }],
      }),
    ),
  ),
  meteor(
    {
      id: 'meteor.spin',
      name: 'Meteor spin',
      cs: 'Točení meteorem',
      desc: "Both heads turn around the hand held at the rope's middle.",
      descCs: 'Obě hlavy se točí kolem ruky držící lano uprostřed.',
      difficulty: 1,
      to: [['meteor.butterfly']],
    },
    one(1, ropeTrack({ length_m: METEOR / 2, ends: 'two', base: 'wall' })),
  ),
  meteor(
    {
      id: 'meteor.butterfly',
      name: 'Meteor butterfly',
      cs: 'Motýlek s meteorem',
      desc: 'The meteor crosses from one side to the other in a butterfly.',
      descCs: 'Meteor přechází z jedné strany na druhou v motýlku.',
      to: [['meteor.front_back']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      pair: pairOf('together', 'opposite'),
      tracks: [ropeTrack({ role: 'both', length_m: METEOR / 2, anchor: 'hands_mid' })],
    },
  ),
  meteor(
    {
      id: 'meteor.front_back',
      name: 'Front and back',
      cs: 'Vpředu a vzadu',
      desc: 'The meteor turns in front, then passes over the head to turn behind.',
      descCs: 'Meteor se točí vpředu a pak přejde přes hlavu za záda.',
      difficulty: 3,
      to: [['meteor.spin']],
    },
    one(4, {
      ...ropeTrack({ length_m: METEOR / 2, ends: 'two', revs: 4 }),
      plane: { base: 'wall', offset_m: [0, 0, '0.3 * cos(tau * phase)'] },
    }),
  ),
  meteor(
    {
      id: 'meteor.hand_slide',
      name: 'Hand slide',
      cs: 'Posun v ruce',
      desc: 'The hand slides along the rope so one head grows and the other shrinks.',
      descCs: 'Ruka klouže po laně, jedna hlava se vzdaluje a druhá přibližuje.',
      difficulty: 3,
      to: [['meteor.spin']],
    },
    one(4, ropeTrack({ length_m: METEOR / 2, ends: 'two', revs: 4 })),
  ),
  meteor(
    {
      id: 'meteor.wrap',
      name: 'Meteor wrap',
      cs: 'Omotání meteorem',
      desc: 'The rope wraps round the waist and unwraps.',
      descCs: 'Lano se omotá kolem pasu a odmotá.',
      family: 'wrap',
      difficulty: 3,
      to: [['meteor.spin']],
    },
    one(
      4,
      ropeTrack({
        length_m: METEOR / 2,
        ends: 'two',
        base: 'floor',
        revs: 2,
        wraps: [{ anchor: 'waist', radius_m: 0.15, turns: 1, from: 0.3, to: 0.7 }],
      }),
    ),
  ),
  whip(
    {
      id: 'whip.side_circle',
      name: 'Side circle',
      cs: 'Boční kruh',
      desc: 'The whip turns in a big circle beside the body.',
      descCs: 'Bič se točí ve velkém kruhu vedle těla.',
      difficulty: 1,
      to: [['whip.figure8']],
    },
    one(2, ropeTrack({ length_m: WHIP, base: 'wheel', lag: 0.3 })),
  ),
  whip(
    {
      id: 'whip.helicopter',
      name: 'Whip helicopter',
      cs: 'Helikoptéra s bičem',
      desc: 'The whip circles flat overhead.',
      descCs: 'Bič krouží vodorovně nad hlavou.',
      difficulty: 2,
      to: [['whip.side_circle']],
    },
    one(2, ropeTrack({ length_m: WHIP, base: 'floor', anchor: 'head_top', lag: 0.3 })),
  ),
  whip(
    {
      id: 'whip.figure8',
      name: 'Whip figure eight',
      cs: 'Osmička s bičem',
      desc: 'The whip crosses in front of the body in a figure eight.',
      descCs: 'Bič se kříží před tělem v osmičce.',
      to: [['whip.flick']],
    },
    one(4, {
      ...ropeTrack({ length_m: WHIP, base: 'wheel', revs: 2, lag: 0.3 }),
      plane: {
        base: 'wheel',
        yawDeg: {
          curve: [
            [0, 30],
            [0.5, -30, 'smooth'],
            [1, 30, 'smooth'],
          ],
        },
      },
    }),
  ),
  whip(
    {
      id: 'whip.flick',
      name: 'Flick',
      cs: 'Švih',
      desc: 'A sharp forward flick that cracks the tip.',
      descCs: 'Ostrý švih dopředu, při kterém špička práskne.',
      to: [['whip.side_circle']],
    },
    one(
      2,
      ropeTrack({
        length_m: WHIP,
        base: 'wheel',
        lag: 0.4,
        osc: { amplitudeDeg: 80, centerDeg: 90, shape: 'ease', cyclesPerCycle: 1 },
      }),
    ),
  ),
  whip(
    {
      id: 'whip.wrap',
      name: 'Whip wrap',
      cs: 'Omotání bičem',
      desc: 'The whip wraps round the arm and unwinds.',
      descCs: 'Bič se omotá kolem paže a rozvine.',
      family: 'wrap',
      to: [['whip.side_circle']],
    },
    one(
      4,
      ropeTrack({
        length_m: WHIP,
        base: 'wheel',
        revs: 2,
        wraps: [{ anchor: 'elbow', radius_m: 0.05, turns: 2, from: 0.3, to: 0.7 }],
      }),
    ),
  ),
  whip(
    {
      id: 'whip.stall',
      name: 'Whip stall',
      cs: 'Zastavení biče',
      desc: 'The whip hangs still at the top and falls back.',
      descCs: 'Bič se nahoře zastaví a spadne zpět.',
      to: [['whip.side_circle']],
    },
    one(4, ropeTrack({ length_m: WHIP, base: 'wheel', revs: 2 }), [
      { from: 0.2, to: 0.3, kind: 'stall' },
      { from: 0.7, to: 0.8, kind: 'stall' },
    ]),
  ),
];
