// The staff pack: single staff spins and contact moves, double staffs, and the dragon staff.
import {
  pairOf,
  PLANE_PARAM,
  spinTrack,
  staffTrack,
  trick,
  type Direction,
  type Meta,
  type Motion,
  type Rec,
} from './build';

type Short = Omit<Meta, 'led'> & { led?: Meta['led'] };
const t = (meta: Short, motion: Motion) =>
  trick(
    {
      led: meta.led ?? [
        'Light the ends in two colours to show the turn.',
        'Rozsviťte konce dvěma barvami, ať je vidět otáčka.',
      ],
      ...meta,
    },
    motion,
  );

const STAFF = ['staff', 'contact_staff'];
const DOUBLE = ['staff', 'double_saber'];
const DRAGON = ['dragon_staff'];
const yawSwing = (deg: number) => ({
  yawDeg: {
    curve: [
      [0, deg],
      [0.5, -deg, 'smooth'],
      [1, deg, 'smooth'],
    ],
  },
});

function doubleSpin(suffix: string, timing: 'together' | 'split', direction: Direction, en: string, cs: string): Rec {
  return t(
    {
      id: `staff.double.spin${suffix}`,
      name: `Double staff spin${en}`,
      cs: `Točení dvou holí${cs}`,
      desc: 'A staff in each hand, both turning in the wall plane from the middle.',
      descCs: 'V každé ruce hůl, obě se točí ve stěnové rovině ze středu.',
      props: DOUBLE,
      family: 'double',
      difficulty: 2,
      to: [['staff.double.figure8']],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 1 },
      pair: pairOf(timing, direction),
      tracks: [spinTrack({ revs: 1 })],
    },
  );
}

export const STAFF_PACK: Rec[] = [
  t(
    {
      id: 'staff.spin',
      name: 'Staff spin',
      cs: 'Točení holí',
      desc: 'The staff turns from both hands in front of the body.',
      descCs: 'Hůl se točí z obou rukou před tělem.',
      props: STAFF,
      family: 'base',
      difficulty: 1,
      to: [['staff.figure8'], ['staff.helicopter', 'planeBend']],
      pov: [true, 0.9],
    },
    { hands: 'two', params: PLANE_PARAM, cycle: { beats: 1 }, tracks: [staffTrack({ revs: 1 })] },
  ),
  t(
    {
      id: 'staff.helicopter',
      name: 'Helicopter',
      cs: 'Helikoptéra',
      desc: 'The staff turns flat above the head like rotor blades.',
      descCs: 'Hůl se točí vodorovně nad hlavou jako rotor.',
      props: STAFF,
      family: 'plane',
      difficulty: 2,
      to: [['staff.spin', 'planeBend']],
    },
    {
      hands: 'two',
      cycle: { beats: 1 },
      tracks: [staffTrack({ revs: 1, base: 'floor', anchor: 'head_top', offset: [0, 0.15, 0] })],
    },
  ),
  t(
    {
      id: 'staff.windmill',
      name: 'Windmill',
      cs: 'Větrný mlýn',
      desc: 'The staff turns beside the body in the wheel plane, switching sides.',
      descCs: 'Hůl se točí vedle těla v kolové rovině a střídá strany.',
      props: STAFF,
      family: 'base',
      difficulty: 2,
      to: [['staff.figure8']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [staffTrack({ revs: 2, base: 'wheel', planeExtra: { offset_m: [0, 0, 0] } })],
    },
  ),
  t(
    {
      id: 'staff.isolation',
      name: 'Staff isolation',
      cs: 'Izolace holí',
      desc: 'The staff turns about one still end while the hands circle.',
      descCs: 'Hůl se otáčí kolem nehybného konce a ruce krouží.',
      props: STAFF,
      family: 'isolation',
      difficulty: 3,
      to: [['staff.spin']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [
        {
          ...staffTrack({ revs: 1, base: 'wall' }),
          pivot: { anchor: 'hands_mid', at: { unit: 'L', value: 0.5 }, hand: 'grip' },
        },
      ],
    },
  ),
  t(
    {
      id: 'staff.fishtail',
      name: 'Fishtail',
      cs: 'Rybí ocas',
      desc: 'The staff swings back and forth below the hands like a fish tail.',
      descCs: 'Hůl se pod rukama kývá sem a tam jako rybí ocas.',
      props: STAFF,
      family: 'swing',
      difficulty: 2,
      to: [['staff.fishtail.reverse'], ['staff.spin']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [staffTrack({ base: 'wall', osc: { amplitudeDeg: 60, centerDeg: 0, shape: 'sine', cyclesPerCycle: 1 } })],
    },
  ),
  t(
    {
      id: 'staff.fishtail.reverse',
      name: 'Reverse fishtail',
      cs: 'Obrácený rybí ocas',
      desc: 'A fishtail swung above the hands.',
      descCs: 'Rybí ocas kývaný nad rukama.',
      props: STAFF,
      family: 'swing',
      difficulty: 3,
      to: [['staff.fishtail']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [
        staffTrack({ base: 'wall', osc: { amplitudeDeg: 60, centerDeg: 180, shape: 'sine', cyclesPerCycle: 1 } }),
      ],
    },
  ),
  t(
    {
      id: 'staff.contact.conveyor',
      name: 'Conveyor',
      cs: 'Dopravník',
      desc: 'The staff passes hand over hand in front of the body, always held by one hand.',
      descCs: 'Hůl přechází z ruky do ruky před tělem, vždy ji drží jedna ruka.',
      props: ['contact_staff', 'staff'],
      family: 'contact',
      difficulty: 3,
      to: [['staff.spin']],
    },
    {
      hands: 'two',
      cycle: { beats: 2 },
      tracks: [
        {
          ...staffTrack({ revs: 1, base: 'wall' }),
          holds: [
            { hand: 'r', at_m: 0.15, when: [0, 0.5] },
            { hand: 'l', at_m: -0.15, when: [0.5, 1] },
          ],
          freeHands: {
            own: { anchor: 'hand_r', keys: [{ phase: 0, pos: [0, 0, 0] }] },
            other: { anchor: 'hand_l', keys: [{ phase: 0, pos: [0, 0, 0] }] },
          },
        },
      ],
    },
  ),
  doubleSpin('', 'together', 'same', '', ''),
  doubleSpin('.split', 'split', 'same', ', split time', ', střídavě'),
  doubleSpin('.opposite', 'together', 'opposite', ', opposite directions', ', opačnými směry'),
  t(
    {
      id: 'staff.double.figure8',
      name: 'Double staff figure eight',
      cs: 'Osmička se dvěma holemi',
      desc: 'Both staffs cross from side to side, tracing figure eights.',
      descCs: 'Obě hole přecházejí ze strany na stranu a kreslí osmičky.',
      props: DOUBLE,
      family: 'double',
      difficulty: 3,
      to: [['staff.double.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('split', 'same'),
      tracks: [spinTrack({ base: 'wall', revs: 2, planeExtra: yawSwing(35) })],
    },
  ),
  t(
    {
      id: 'staff.double.figure8.opposite',
      name: 'Double figure eight, opposite',
      cs: 'Osmička se dvěma holemi, proti sobě',
      desc: 'Figure eights with the staffs turning in opposite directions.',
      descCs: 'Osmičky s holemi točícími se proti sobě.',
      props: DOUBLE,
      family: 'double',
      difficulty: 3,
      to: [['staff.double.figure8']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [spinTrack({ base: 'wall', revs: 2, planeExtra: yawSwing(35) })],
    },
  ),
  t(
    {
      id: 'staff.double.butterfly',
      name: 'Double staff butterfly',
      cs: 'Motýlek se dvěma holemi',
      desc: 'Hands together in front, the staffs turning against each other.',
      descCs: 'Ruce u sebe vpředu, hole se točí proti sobě.',
      props: DOUBLE,
      family: 'butterfly',
      difficulty: 3,
      to: [['staff.double.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('together', 'opposite'),
      tracks: [spinTrack({ base: 'wall', anchor: 'hands_mid' })],
    },
  ),
  t(
    {
      id: 'dragon.neck_roll',
      name: 'Neck roll',
      cs: 'Válení po krku',
      desc: 'The dragon staff rolls across the back of the neck from one shoulder to the other.',
      descCs: 'Dračí hůl se převálí přes šíji z jednoho ramene na druhé.',
      props: DRAGON,
      family: 'onbody',
      difficulty: 4,
      to: [['dragon.chi_roll', 'bridge']],
    },
    {
      hands: 'two',
      cycle: { beats: 4 },
      tracks: [
        {
          ...staffTrack({ revs: 2, base: 'wheel' }),
          hand: {
            kind: 'keys',
            anchor: 'nape',
            keys: [
              { phase: 0, pos: [0.25, 0, 0] },
              { phase: 0.5, pos: [-0.25, 0, 0], ease: 'smooth' },
            ],
          },
          pivot: { anchor: 'nape', at: { unit: 'L', value: 0 }, hand: 'free' },
        },
      ],
    },
  ),
  t(
    {
      id: 'dragon.arm_roll',
      name: 'Arm roll',
      cs: 'Válení po paži',
      desc: 'The dragon staff rolls along the arm from wrist to shoulder and back.',
      descCs: 'Dračí hůl se valí po paži od zápěstí k rameni a zpět.',
      props: DRAGON,
      family: 'onbody',
      difficulty: 4,
      to: [['dragon.neck_roll']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'wheel', revs: 2 }),
          hand: {
            kind: 'keys',
            anchor: 'shoulder',
            keys: [
              { phase: 0, pos: [-0.1, -0.05, 0.1] },
              { phase: 0.5, pos: [-0.45, -0.1, 0.15], ease: 'smooth' },
            ],
          },
        },
      ],
    },
  ),
  t(
    {
      id: 'dragon.isolation',
      name: 'Dragon isolation',
      cs: 'Izolace dračí holí',
      desc: 'The staff turns about its own middle while the hand circles around it.',
      descCs: 'Hůl se otáčí kolem svého středu a ruka krouží kolem ní.',
      props: DRAGON,
      family: 'isolation',
      difficulty: 3,
      to: [['dragon.chi_roll']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'wall' }),
          pivot: { anchor: 'hand', offset_m: [0, 0, 0.1], at: { unit: 'L', value: 0.5 }, orbit_m: 0.1 },
        },
      ],
    },
  ),
  t(
    {
      id: 'dragon.palm_spin',
      name: 'Palm spin',
      cs: 'Točení na dlani',
      desc: 'The dragon staff spins flat on the open palm.',
      descCs: 'Dračí hůl se točí naplocho na otevřené dlani.',
      props: DRAGON,
      family: 'contact',
      difficulty: 3,
      to: [['dragon.isolation']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [
        {
          ...spinTrack({ role: 'R', base: 'floor' }),
          pivot: { anchor: 'hand', offset_m: [0, 0.04, 0], at: { unit: 'L', value: 0 }, hand: 'contact' },
        },
      ],
    },
  ),
];
