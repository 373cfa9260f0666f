// The sticks, wands and gloves pack: levitation, long-string wands, devil sticks, glowsticks,
// gloving and string glowsticks.
import {
  circleTrack,
  keysTrack,
  len,
  m,
  pairOf,
  ropeTrack,
  staffTrack,
  trick,
  weaveTrack,
  type Meta,
  type Motion,
  type Rec,
} from './build';

type Short = Omit<Meta, 'led'> & { led?: Meta['led'] };
const s = (meta: Short, motion: Motion) =>
  trick(
    {
      led: meta.led ?? [
        'Slow colour fades keep the eye on the float.',
        'Pomalé přechody barev udrží pohled na pohybu.',
      ],
      ...meta,
    },
    motion,
  );

const LEVI = ['levistick'];
const WAND = ['flow_wand'];
const DEVIL = ['devil_stick'];
const GLOW = ['glowstick'];
const GLOVES = ['gloves'];
const STRING = ['string_glowstick'];

const float = (keys: [number, [number, number, number]][], revs = 0): Motion => ({
  hands: 'one',
  cycle: { beats: 4 },
  tracks: [
    {
      ...keysTrack({ role: 'R', anchor: 'chest', keys, revs }),
      pivot: { anchor: 'chest', offset_m: [0, 0, 0.35], at: len(0), hand: 'free' },
    },
  ],
});

function glove(
  id: string,
  name: string,
  cs: string,
  desc: string,
  descCs: string,
  curl: unknown,
  keys: [number, [number, number, number]][],
  difficulty: 1 | 2 | 3 = 2,
): Rec {
  return s(
    {
      id,
      name,
      cs,
      desc,
      descCs,
      props: GLOVES,
      family: 'gloving',
      difficulty,
      led: ['One colour per finger shows the shapes.', 'Jedna barva na prst ukáže tvary.'],
      to: [['glove.wave']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [{ ...keysTrack({ anchor: 'chest', keys }), fingers: { point: [0, 1, 0], palm: [0, 0, 1], curl } }],
    },
  );
}

function stringTrick(
  id: string,
  name: string,
  cs: string,
  desc: string,
  descCs: string,
  family: string,
  motion: Partial<Motion> & Pick<Motion, 'tracks'>,
): Rec {
  return s(
    {
      id,
      name,
      cs,
      desc,
      descCs,
      props: STRING,
      family,
      difficulty: 2,
      led: [
        'A bright stick on a dark string draws clean circles.',
        'Jasná tyčinka na tmavé šňůrce kreslí čisté kruhy.',
      ],
      to: [['string.spin']],
    },
    {
      hands: 'one',
      cycle: { beats: 1 },
      ...motion,
    },
  );
}

export const STICKS_PACK: Rec[] = [
  s(
    {
      id: 'levi.float',
      name: 'Levistick float',
      cs: 'Levitace hůlky',
      desc: 'The levistick hangs in the air between the strings and drifts up and down.',
      descCs: 'Levitační hůlka visí ve vzduchu mezi šňůrkami a pomalu stoupá a klesá.',
      props: LEVI,
      family: 'levitation',
      difficulty: 1,
      to: [['levi.spiral']],
    },
    float([
      [0, [0, -0.1, 0]],
      [0.5, [0, 0.15, 0]],
    ]),
  ),
  s(
    {
      id: 'levi.spiral',
      name: 'Spiral',
      cs: 'Spirála',
      desc: 'The levistick rises in a spiral in front of the body.',
      descCs: 'Hůlka stoupá ve spirále před tělem.',
      props: LEVI,
      family: 'levitation',
      difficulty: 2,
      to: [['levi.corkscrew']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        circleTrack({
          role: 'R',
          anchor: 'chest',
          radius: m(0.2),
          handRevs: 2,
          propRevs: 2,
          base: 'floor',
          depth: 0.3,
        }),
      ],
    },
  ),
  s(
    {
      id: 'levi.corkscrew',
      name: 'Levistick corkscrew',
      cs: 'Vývrtka s hůlkou',
      desc: 'The levistick turns end over end while it climbs.',
      descCs: 'Hůlka se při stoupání převrací přes konce.',
      props: LEVI,
      family: 'levitation',
      difficulty: 3,
      to: [['levi.stall']],
    },
    float(
      [
        [0, [0, -0.2, 0]],
        [0.5, [0, 0.2, 0]],
      ],
      2,
    ),
  ),
  s(
    {
      id: 'levi.stall',
      name: 'Levistick stall',
      cs: 'Zastavení hůlky',
      desc: 'The levistick stops dead in the air and starts again.',
      descCs: 'Hůlka se ve vzduchu zastaví a znovu rozjede.',
      props: LEVI,
      family: 'levitation',
      difficulty: 2,
      to: [['levi.float']],
    },
    {
      ...float([[0, [0, 0, 0]]], 1),
      segments: [{ from: 0.3, to: 0.6, kind: 'pause' }],
    },
  ),
  s(
    {
      id: 'levi.orbit_body',
      name: 'Body orbit',
      cs: 'Oběh kolem těla',
      desc: 'The levistick orbits the body at chest height.',
      descCs: 'Hůlka obíhá kolem těla ve výši hrudi.',
      props: LEVI,
      family: 'levitation',
      difficulty: 3,
      to: [['levi.float']],
    },
    {
      hands: 'one',
      cycle: { beats: 8 },
      tracks: [
        {
          ...circleTrack({ role: 'R', anchor: 'chest', radius: m(0.45), propRevs: 1, base: 'floor', depth: 0 }),
          plane: { base: 'floor', frame: 'stage' },
        },
      ],
    },
  ),
  s(
    {
      id: 'levi.toss',
      name: 'Levistick toss',
      cs: 'Vyhození hůlky',
      desc: 'The levistick is tossed up off the strings and caught again.',
      descCs: 'Hůlka se vyhodí ze šňůrek a znovu chytí.',
      props: LEVI,
      family: 'levitation',
      difficulty: 3,
      to: [['levi.float']],
    },
    {
      ...float([[0, [0, 0, 0]]], 1),
      segments: [{ from: 0.25, to: 0.75, kind: 'toss', spins: 1 }],
    },
  ),
  s(
    {
      id: 'wand.long.float',
      name: 'Long-string float',
      cs: 'Levitace na dlouhé šňůrce',
      desc: 'The flow wand floats on its long string in front of the body.',
      descCs: 'Hůlka se vznáší na dlouhé šňůrce před tělem.',
      props: WAND,
      family: 'long string',
      difficulty: 1,
      to: [['wand.long.stall']],
    },
    float([
      [0, [0.1, 0, 0]],
      [0.5, [-0.1, 0.1, 0]],
    ]),
  ),
  s(
    {
      id: 'wand.long.stall',
      name: 'Long-string stall',
      cs: 'Zastavení na dlouhé šňůrce',
      desc: 'The wand pauses in mid-air, then turns on.',
      descCs: 'Hůlka se zastaví ve vzduchu a pak se točí dál.',
      props: WAND,
      family: 'long string',
      difficulty: 2,
      to: [['wand.long.float']],
    },
    {
      ...float([[0, [0, 0, 0]]], 1),
      segments: [{ from: 0.4, to: 0.6, kind: 'hold' }],
    },
  ),
  s(
    {
      id: 'wand.long.body_roll',
      name: 'Body roll',
      cs: 'Válení po těle',
      desc: 'The wand rolls around the body on its string.',
      descCs: 'Hůlka se na šňůrce valí kolem těla.',
      props: WAND,
      family: 'long string',
      difficulty: 3,
      to: [['wand.long.behind_back']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        { ...circleTrack({ role: 'R', anchor: 'waist', radius: m(0.35), propRevs: 2, base: 'floor', depth: 0 }) },
      ],
    },
  ),
  s(
    {
      id: 'wand.long.behind_back',
      name: 'Behind the back',
      cs: 'Za zády',
      desc: 'The wand passes behind the back and comes round the other side.',
      descCs: 'Hůlka projde za zády a vrátí se druhou stranou.',
      props: WAND,
      family: 'long string',
      difficulty: 3,
      to: [['wand.long.float']],
    },
    float(
      [
        [0, [0.4, 0, 0.2]],
        [0.5, [-0.4, 0, -0.3]],
      ],
      1,
    ),
  ),
  s(
    {
      id: 'wand.double.float',
      name: 'Double wand float',
      cs: 'Dvě levitující hůlky',
      desc: 'Two wands float side by side, one from each hand.',
      descCs: 'Dvě hůlky se vznášejí vedle sebe, každá z jedné ruky.',
      props: WAND,
      family: 'long string',
      difficulty: 4,
      to: [['wand.long.float']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('split', 'same'),
      tracks: [
        keysTrack({
          anchor: 'hand',
          keys: [
            [0, [0, -0.1, 0.1]],
            [0.5, [0, 0.1, 0.1]],
          ],
          revs: 1,
        }),
      ],
    },
  ),
  s(
    {
      id: 'devil.idle',
      name: 'Idle',
      cs: 'Přehazování',
      desc: 'The centre stick tips from one hand stick to the other.',
      descCs: 'Střední hůl se překlápí z jedné ruční hůlky na druhou.',
      props: DEVIL,
      family: 'devil stick',
      difficulty: 1,
      to: [['devil.helicopter']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [
        staffTrack({ base: 'wall', osc: { amplitudeDeg: 30, centerDeg: 90, shape: 'sine', cyclesPerCycle: 1 } }),
      ],
    },
  ),
  s(
    {
      id: 'devil.helicopter',
      name: 'Devil stick helicopter',
      cs: 'Helikoptéra s ďáblem',
      desc: 'The centre stick spins flat on top of one hand stick.',
      descCs: 'Střední hůl se točí vodorovně na jedné ruční hůlce.',
      props: DEVIL,
      family: 'devil stick',
      difficulty: 3,
      to: [['devil.propeller']],
    },
    { hands: 'two', cycle: { beats: 1 }, tracks: [staffTrack({ base: 'floor', offset: [0, 0.2, 0] })] },
  ),
  s(
    {
      id: 'devil.propeller',
      name: 'Propeller',
      cs: 'Vrtule',
      desc: 'The centre stick turns end over end in front, struck at its middle.',
      descCs: 'Střední hůl se točí přes konce před tělem, udeřená uprostřed.',
      props: DEVIL,
      family: 'devil stick',
      difficulty: 3,
      to: [['devil.windmill']],
    },
    { hands: 'two', cycle: { beats: 1 }, tracks: [staffTrack({ base: 'wall' })] },
  ),
  s(
    {
      id: 'devil.windmill',
      name: 'Devil stick windmill',
      cs: 'Větrný mlýn s ďáblem',
      desc: 'The centre stick turns beside the body, passed from side to side.',
      descCs: 'Střední hůl se točí vedle těla a přechází ze strany na stranu.',
      props: DEVIL,
      family: 'devil stick',
      difficulty: 3,
      to: [['devil.idle']],
    },
    { hands: 'two', cycle: { beats: 2 }, tracks: [staffTrack({ base: 'wheel', revs: 2 })] },
  ),
  s(
    {
      id: 'devil.flip',
      name: 'Flip',
      cs: 'Salto',
      desc: 'The centre stick is flipped up a full turn and caught on the sticks.',
      descCs: 'Střední hůl se vyhodí o celou otáčku a chytí na hůlky.',
      props: DEVIL,
      family: 'devil stick',
      difficulty: 2,
      to: [['devil.idle']],
    },
    {
      hands: 'two',
      cycle: { beats: 4 },
      tracks: [staffTrack({ base: 'wall', revs: 0 })],
      segments: [{ from: 0.3, to: 0.7, kind: 'toss', spins: 1 }],
    },
  ),
  s(
    {
      id: 'glow.liquid.sphere',
      name: 'Liquid sphere',
      cs: 'Tekutá koule',
      desc: 'The glowsticks trace the surface of a ball between the hands.',
      descCs: 'Tyčinky kreslí povrch koule mezi rukama.',
      props: GLOW,
      family: 'liquid',
      difficulty: 2,
      to: [['glow.trace.box']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('split', 'opposite'),
      tracks: [
        {
          ...circleTrack({ anchor: 'hands_mid', radius: m(0.18), propRevs: 1, delta: 90, base: 'wall' }),
          plane: {
            base: 'wall',
            yawDeg: {
              curve: [
                [0, 0],
                [1, 180, 'linear'],
              ],
            },
          },
        },
      ],
    },
  ),
  s(
    {
      id: 'glow.trace.box',
      name: 'Traced box',
      cs: 'Obkreslená krabice',
      desc: 'The hands trace the edges of a box in the air.',
      descCs: 'Ruce obkreslují hrany krabice ve vzduchu.',
      props: GLOW,
      family: 'tracing',
      difficulty: 2,
      to: [['glow.stack']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [
        keysTrack({
          anchor: 'hands_mid',
          keys: [
            [0, [-0.2, 0.2, 0]],
            [0.25, [-0.2, -0.2, 0]],
            [0.5, [0.05, -0.2, 0]],
            [0.75, [0.05, 0.2, 0]],
          ],
        }),
      ],
    },
  ),
  s(
    {
      id: 'glow.stack',
      name: 'Stack',
      cs: 'Stoh',
      desc: 'The glowsticks stack one above the other and slide apart.',
      descCs: 'Tyčinky se srovnají nad sebe a rozjedou.',
      props: GLOW,
      family: 'tracing',
      difficulty: 1,
      to: [['glow.trace.box']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      tracks: [
        keysTrack({
          role: 'R',
          anchor: 'hands_mid',
          keys: [
            [0, [0, 0.1, 0]],
            [0.5, [-0.25, 0.1, 0]],
          ],
        }),
        keysTrack({
          role: 'L',
          anchor: 'hands_mid',
          keys: [
            [0, [0, -0.1, 0]],
            [0.5, [0.25, -0.1, 0]],
          ],
        }),
      ],
    },
  ),
  glove(
    'glove.finger_roll',
    'Finger roll',
    'Převalování prstů',
    'The fingers curl one after another in a rolling wave.',
    'Prsty se postupně ohýbají v převalující vlně.',
    '0.5 + 0.5 * sin(tau * (phase * 2 - j / 5))',
    [[0, [-0.1, 0, 0.3]]],
  ),
  glove(
    'glove.wave',
    'Wave',
    'Vlna',
    'The hands pass a wave across the fingers and along the arms.',
    'Ruce předávají vlnu přes prsty a po pažích.',
    '0.3 + 0.3 * sin(tau * phase)',
    [
      [0, [-0.3, 0, 0.3]],
      [0.5, [-0.1, 0.1, 0.3]],
    ],
    1,
  ),
  glove(
    'glove.tutting',
    'Tutting',
    'Tutting',
    'The fingers make right-angled shapes that lock together.',
    'Prsty tvoří pravoúhlé tvary, které do sebe zapadají.',
    {
      curve: [
        [0, 0],
        [0.25, 0.5, 'hold'],
        [0.5, 0, 'hold'],
        [0.75, 0.5, 'hold'],
      ],
    },
    [
      [0, [-0.05, 0.05, 0.3]],
      [0.5, [-0.05, -0.05, 0.3]],
    ],
    3,
  ),
  glove(
    'glove.wave_tut',
    'Wave tut',
    'Vlnový tutting',
    'Tutting shapes carried along by a wave.',
    'Tuttingové tvary nesené vlnou.',
    {
      curve: [
        [0, 0],
        [0.5, 0.5, 'smooth'],
      ],
    },
    [
      [0, [-0.2, 0, 0.3]],
      [0.5, [-0.05, 0.1, 0.3]],
    ],
    3,
  ),
  glove(
    'glove.liquid',
    'Liquid',
    'Liquid',
    'The hands flow around each other in soft curves.',
    'Ruce plynule obtékají jedna druhou v měkkých křivkách.',
    0.2,
    [
      [0, [-0.15, 0.1, 0.3]],
      [0.33, [0.05, -0.05, 0.35]],
      [0.66, [-0.1, -0.15, 0.25]],
    ],
  ),
  glove(
    'glove.whips',
    'Whips',
    'Švihy',
    'Quick flicks of the fingers trailing streaks of light.',
    'Rychlé švihy prstů táhnoucí světelné stopy.',
    {
      curve: [
        [0, 1],
        [0.1, 0, 'easeOut'],
        [0.5, 1, 'hold'],
        [0.6, 0, 'easeOut'],
      ],
    },
    [
      [0, [-0.3, 0.2, 0.3]],
      [0.1, [-0.1, -0.1, 0.35]],
    ],
  ),
  stringTrick(
    'string.spin',
    'String spin',
    'Točení na šňůrce',
    'The glowstick turns on its string from the hand.',
    'Tyčinka se točí na šňůrce z ruky.',
    'string',
    { tracks: [ropeTrack({ length_m: 0.45, revs: 1 })] },
  ),
  stringTrick(
    'string.windmill',
    'String windmill',
    'Mlýn na šňůrce',
    'The glowstick turns in the wheel plane beside the body.',
    'Tyčinka se točí v kolové rovině vedle těla.',
    'string',
    { tracks: [ropeTrack({ length_m: 0.45, base: 'wheel' })] },
  ),
  stringTrick(
    'string.3beat',
    'String three-beat weave',
    'Třídobý weave na šňůrce',
    'A three-beat weave with a glowstick on a string.',
    'Třídobý weave s tyčinkou na šňůrce.',
    'string',
    {
      cycle: { beats: 6 },
      tracks: [
        {
          ...weaveTrack({ beatsPerSide: 3, revs: 6 }),
          role: 'R',
          rope: { length: m(0.45), ends: 'one', segments: 16 },
        },
      ],
    },
  ),
  stringTrick(
    'string.butterfly',
    'String butterfly',
    'Motýlek na šňůrce',
    'Two string glowsticks turning against each other from hands held together.',
    'Dvě tyčinky na šňůrkách točené proti sobě z rukou u sebe.',
    'string',
    {
      hands: 'pair',
      pair: pairOf('together', 'opposite'),
      tracks: [ropeTrack({ role: 'both', length_m: 0.45, anchor: 'hands_mid' })],
    },
  ),
  stringTrick(
    'string.flower',
    'String flower',
    'Květina na šňůrce',
    'An antispin flower with a glowstick on a string.',
    'Antispinová květina s tyčinkou na šňůrce.',
    'flower',
    {
      cycle: { beats: 3 },
      tracks: [
        {
          ...circleTrack({ role: 'R', radius: m(0.25), propRevs: -3, base: 'wall' }),
          rope: { length: m(0.45), ends: 'one', segments: 16 },
        },
      ],
    },
  ),
  stringTrick(
    'string.bounce',
    'Bounce',
    'Odraz',
    'The glowstick bounces off the hand and reverses.',
    'Tyčinka se odrazí od ruky a obrátí směr.',
    'string',
    {
      cycle: { beats: 4 },
      tracks: [ropeTrack({ length_m: 0.45, revs: 2 })],
      segments: [
        { from: 0.2, to: 0.3, kind: 'break' },
        { from: 0.7, to: 0.8, kind: 'break' },
      ],
    },
  ),
  stringTrick(
    'string.wrap',
    'String wrap',
    'Omotání šňůrky',
    'The string wraps around a finger and unwinds.',
    'Šňůrka se omotá kolem prstu a odmotá.',
    'wrap',
    {
      cycle: { beats: 4 },
      tracks: [
        ropeTrack({
          length_m: 0.45,
          revs: 2,
          wraps: [{ anchor: 'hand', offset_m: [0, 0.05, 0.05], radius_m: 0.02, turns: 3, from: 0.3, to: 0.6 }],
        }),
      ],
    },
  ),
];
