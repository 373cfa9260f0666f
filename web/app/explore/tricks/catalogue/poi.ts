// The poi pack: spins and their pair timings, extensions, isolations, flowers, weaves and more.
import { ANTISPIN_FLOWER } from './antispin';
import {
  circleTrack,
  int,
  len,
  m,
  num,
  pairOf,
  PLANE_PARAM,
  spinTrack,
  swingTrack,
  trick,
  weaveTrack,
  type Direction,
  type Meta,
  type Motion,
  type Rec,
  type Timing,
} from './build';

const POI = ['poi', 'visual_poi'];
type Short = Omit<Meta, 'props' | 'led'> & { led?: Meta['led'] };
const poi = (meta: Short, motion: Motion) =>
  trick(
    {
      props: POI,
      led: meta.led ?? ['Heads in strong colours draw the shape.', 'Hlavy v sytých barvách kreslí tvar.'],
      ...meta,
    },
    motion,
  );

const TIMING_NAMES: Record<string, [string, string]> = {
  together_same: ['same time, same direction', 'současně, stejným směrem'],
  split_same: ['split time, same direction', 'střídavě, stejným směrem'],
  together_opposite: ['same time, opposite directions', 'současně, opačnými směry'],
  split_opposite: ['split time, opposite directions', 'střídavě, opačnými směry'],
};

function spinPair(timing: 'together' | 'split', direction: Direction): Rec {
  const key = `${timing}_${direction}`;
  const [en, cs] = TIMING_NAMES[key]!;
  return poi(
    {
      id: `poi.spin.${key}`,
      name: `Spin, ${en}`,
      cs: `Točení, ${cs}`,
      desc: `Both poi turn from the hands in the wall plane, ${en}.`,
      descCs: `Obě poi se točí z rukou ve stěnové rovině, ${cs}.`,
      family: 'base',
      difficulty: 1,
      tags: ['timing', 'direction'],
      aliases: [`${timing} ${direction}`],
      to: [['poi.weave'], ['poi.extension', 'slide']],
      pov: [true, 0.9],
    },
    { hands: 'pair', params: PLANE_PARAM, cycle: { beats: 1 }, pair: pairOf(timing, direction), tracks: [spinTrack()] },
  );
}

const TIMING_SUFFIX: Record<string, [Timing, Direction, string, string]> = {
  '': ['together', 'same', '', ''],
  split: ['split', 'same', ', split time', ', střídavě'],
  opposite: ['together', 'opposite', ', opposite directions', ', opačnými směry'],
};

function extension(suffix: string): Rec {
  const [timing, direction, en, cs] = TIMING_SUFFIX[suffix]!;
  return poi(
    {
      id: suffix ? `poi.extension.${suffix}` : 'poi.extension',
      name: `Extension${en}`,
      cs: `Extenze${cs}`,
      desc: 'Arm and poi form one long line turning about the shoulder.',
      descCs: 'Paže a poi tvoří jednu dlouhou přímku otáčející se kolem ramene.',
      family: 'extension',
      difficulty: 1,
      to: [['poi.isolation', 'slide'], ['poi.flower.extension']],
    },
    {
      hands: 'pair',
      params: { ...PLANE_PARAM, R: num(0.5, 0.3, 0.6, 'Arm circle', 'Kruh paže', 'm') },
      cycle: { beats: 2 },
      pair: pairOf(timing, direction),
      tracks: [circleTrack({ radius: 'R', propRevs: 1, delta: 0 })],
    },
  );
}

function isolation(suffix: 'split' | 'opposite'): Rec {
  const [timing, direction, en, cs] = TIMING_SUFFIX[suffix]!;
  return poi(
    {
      id: `poi.isolation.${suffix}`,
      name: `Isolation${en}`,
      cs: `Izolace${cs}`,
      desc: 'Both poi turn about still points, the hands circling against them.',
      descCs: 'Obě poi se otáčejí kolem nehybných bodů a ruce krouží proti nim.',
      family: 'isolation',
      difficulty: 2,
      to: [['poi.isolation'], ['poi.cateye']],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 2 },
      pair: pairOf(timing, direction),
      tracks: [circleTrack({ anchor: 'hand', radius: len(0.5), propRevs: 1, delta: 180 })],
    },
  );
}

function cateye(split: boolean): Rec {
  return poi(
    {
      id: split ? 'poi.cateye.split' : 'poi.cateye',
      name: split ? 'Cat-eye, split time' : 'Cat-eye',
      cs: split ? 'Kočičí oko, střídavě' : 'Kočičí oko',
      desc: 'Opposite-direction isolations whose poi cross to trace an almond-shaped eye.',
      descCs: 'Izolace opačnými směry, jejichž poi se kříží a kreslí mandlové oko.',
      family: 'isolation',
      difficulty: 3,
      to: [['poi.isolation'], ['poi.flower.antispin', 'stall']],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 2 },
      pair: pairOf(split ? 'split' : 'together', 'opposite'),
      tracks: [circleTrack({ anchor: 'hands_mid', radius: len(0.35), propRevs: 1, delta: 180 })],
    },
  );
}

function flower(kind: 'inspin' | 'antispin', suffix: string): Rec {
  if (kind === 'antispin' && suffix === '') return ANTISPIN_FLOWER as unknown as Rec;
  const [timing, direction, en, cs] = TIMING_SUFFIX[suffix]!;
  const inspin = kind === 'inspin';
  return poi(
    {
      id: `poi.flower.${kind}${suffix ? `.${suffix}` : ''}`,
      name: `${inspin ? 'Inspin' : 'Antispin'} flower${en}`,
      cs: `${inspin ? 'Inspinová' : 'Antispinová'} květina${cs}`,
      desc: inspin
        ? 'Hand and poi turn the same way; the petals point inwards towards the shoulder.'
        : 'Hand and poi turn against each other; the petals point outwards.',
      descCs: inspin
        ? 'Ruka a poi se točí stejným směrem; lístky míří dovnitř k rameni.'
        : 'Ruka a poi se točí proti sobě; lístky míří ven.',
      family: 'flower',
      difficulty: inspin ? 2 : 3,
      to: [
        [inspin ? 'poi.flower.antispin' : 'poi.flower.inspin', 'poi.pendulum'],
        ['poi.extension', 'slide'],
      ],
      pov: [true, 0.8],
      minRevPerSec: 0.8,
    },
    {
      hands: 'pair',
      params: {
        petals: int(inspin ? 3 : 4, 2, 8, 'Petals', 'Lístky'),
        ...PLANE_PARAM,
        R: num(0.3, 0.1, 0.45, 'Hand circle', 'Kruh ruky', 'm'),
      },
      cycle: inspin ? { beats: 'petals + 1', propRevs: 'petals + 1' } : { beats: 'petals - 1', propRevs: 'petals - 1' },
      pair: pairOf(timing, direction),
      tracks: [circleTrack({ radius: 'R', propRevs: inspin ? 'petals + 1' : '-(petals - 1)', delta: 0 })],
    },
  );
}

function weave(id: string, name: string, cs: string, beatsPerSide: number, where = 'front', reverse = false): Rec {
  return poi(
    {
      id,
      name,
      cs,
      desc: `The hands cross from side to side every ${beatsPerSide} beats while both poi turn${reverse ? ' backwards' : ''}.`,
      descCs: `Ruce přecházejí ze strany na stranu každé ${beatsPerSide} doby a obě poi se točí${reverse ? ' pozpátku' : ''}.`,
      family: 'weave',
      difficulty: beatsPerSide > 3 || where === 'behind' ? 4 : 2,
      to: [['poi.weave'], ['poi.windmill']],
    },
    {
      hands: 'pair',
      cycle: { beats: beatsPerSide * 2 },
      pair: pairOf('split', 'same'),
      tracks: [weaveTrack({ beatsPerSide, revs: (reverse ? -1 : 1) * beatsPerSide * 2, where })],
    },
  );
}

export const POI_PACK: Rec[] = [
  spinPair('together', 'same'),
  spinPair('split', 'same'),
  spinPair('together', 'opposite'),
  spinPair('split', 'opposite'),
  extension(''),
  extension('split'),
  extension('opposite'),
  isolation('split'),
  isolation('opposite'),
  cateye(false),
  cateye(true),
  flower('inspin', ''),
  flower('inspin', 'split'),
  flower('inspin', 'opposite'),
  flower('antispin', 'split'),
  flower('antispin', 'opposite'),
  poi(
    {
      id: 'poi.flower.extension',
      name: 'Extension flower',
      cs: 'Extenzní květina',
      desc: 'A wide flower: the arm stays long while the poi draws petals at the end of it.',
      descCs: 'Široká květina: paže zůstává natažená a poi na jejím konci kreslí lístky.',
      family: 'flower',
      difficulty: 3,
      to: [['poi.extension'], ['poi.flower.inspin', 'slide']],
    },
    {
      hands: 'pair',
      params: { petals: int(3, 2, 6, 'Petals', 'Lístky') },
      cycle: { beats: 'petals + 1' },
      tracks: [circleTrack({ radius: m(0.5), propRevs: 'petals + 1', delta: 0, base: 'wall' })],
    },
  ),
  poi(
    {
      id: 'poi.flower.hybrid',
      name: 'Hybrid flower',
      cs: 'Hybridní květina',
      desc: 'One poi draws an inspin flower while the other draws an antispin flower.',
      descCs: 'Jedno poi kreslí inspinovou květinu, druhé antispinovou.',
      family: 'flower',
      difficulty: 4,
      to: [['poi.flower.inspin'], ['poi.flower.antispin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [
        circleTrack({ role: 'R', radius: m(0.3), propRevs: 4, delta: 0, base: 'wall' }),
        circleTrack({ role: 'L', radius: m(0.3), propRevs: -3, delta: 0, base: 'wall' }),
      ],
    },
  ),
  poi(
    {
      id: 'poi.triquetra',
      name: 'Triquetra',
      cs: 'Triquetra',
      desc: 'A three-petal antispin flower drawn with the hands close to the body.',
      descCs: 'Tříplátková antispinová květina s rukama blízko u těla.',
      family: 'flower',
      difficulty: 3,
      to: [['poi.triquetra.expansion'], ['poi.flower.antispin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      tracks: [circleTrack({ radius: m(0.2), propRevs: -2, delta: 0, base: 'wall' })],
    },
  ),
  poi(
    {
      id: 'poi.triquetra.expansion',
      name: 'Triquetra expansion',
      cs: 'Rozšířená triquetra',
      desc: 'The triquetra grows and shrinks as the hand circle widens over the cycle.',
      descCs: 'Triquetra roste a zmenšuje se, jak se kruh ruky během cyklu rozšiřuje.',
      family: 'flower',
      difficulty: 4,
      to: [['poi.triquetra']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [
        circleTrack({
          radius: {
            unit: 'm',
            value: {
              curve: [
                [0, 0.15],
                [0.5, 0.4, 'smooth'],
                [1, 0.15, 'smooth'],
              ],
            },
          },
          handRevs: 2,
          propRevs: -4,
          delta: 0,
          base: 'wall',
        }),
      ],
    },
  ),
  weave('poi.weave.2beat', 'Two-beat weave', 'Dvoudobý weave', 1),
  weave('poi.weave.3beat', 'Three-beat weave', 'Třídobý weave', 3),
  weave('poi.weave.4beat', 'Four-beat weave', 'Čtyřdobý weave', 4),
  weave('poi.weave.5beat', 'Five-beat weave', 'Pětidobý weave', 5),
  weave('poi.weave.3beat_reverse', 'Reverse three-beat weave', 'Zpětný třídobý weave', 3, 'front', true),
  weave('poi.weave.behind_back', 'Behind-the-back weave', 'Weave za zády', 2, 'behind'),
  poi(
    {
      id: 'poi.windmill',
      name: 'Windmill',
      cs: 'Větrný mlýn',
      desc: 'Both poi turn in the wheel plane on either side of the body, like the sails of a mill.',
      descCs: 'Obě poi se točí v kolové rovině po stranách těla jako lopatky mlýna.',
      family: 'base',
      difficulty: 2,
      to: [['poi.weave'], ['poi.fountain']],
    },
    { hands: 'pair', cycle: { beats: 1 }, pair: pairOf('split', 'same'), tracks: [spinTrack({ base: 'wheel' })] },
  ),
  poi(
    {
      id: 'poi.butterfly.split',
      name: 'Split-time butterfly',
      cs: 'Střídavý motýlek',
      desc: 'A butterfly whose poi are half a turn apart, passing each other at the sides.',
      descCs: 'Motýlek, jehož poi jsou o půl otáčky posunutá a míjejí se po stranách.',
      family: 'butterfly',
      difficulty: 2,
      to: [['poi.butterfly']],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 1 },
      pair: pairOf('split', 'opposite'),
      tracks: [spinTrack({ anchor: 'hands_mid', offset: [-0.06, 0, 0] })],
    },
  ),
  poi(
    {
      id: 'poi.fountain',
      name: 'Fountain',
      cs: 'Fontána',
      desc: 'Wheel-plane spins where each poi passes in front of and behind the body in turn.',
      descCs: 'Točení v kolové rovině, při kterém poi střídavě míjí tělo zepředu a zezadu.',
      family: 'turning',
      difficulty: 3,
      to: [['poi.windmill']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      pair: pairOf('split', 'same'),
      tracks: [
        spinTrack({
          base: 'wheel',
          revs: 2,
          planeExtra: {
            yawDeg: {
              curve: [
                [0, 30],
                [0.5, -30, 'smooth'],
                [1, 30, 'smooth'],
              ],
            },
          },
        }),
      ],
    },
  ),
  poi(
    {
      id: 'poi.buzzsaw',
      name: 'Buzzsaw',
      cs: 'Cirkulárka',
      desc: 'Both hands together in front; the poi turn in opposite directions in the same small circle.',
      descCs: 'Obě ruce u sebe vpředu; poi se točí opačnými směry ve stejném malém kruhu.',
      family: 'butterfly',
      difficulty: 2,
      to: [['poi.butterfly']],
    },
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('split', 'opposite'),
      tracks: [spinTrack({ anchor: 'hands_mid', base: 'floor' })],
    },
  ),
  poi(
    {
      id: 'poi.corkscrew',
      name: 'Corkscrew',
      cs: 'Vývrtka',
      desc: 'Floor-plane spins moving up and down so the poi trace a spiral.',
      descCs: 'Točení ve vodorovné rovině s pohybem nahoru a dolů, poi kreslí spirálu.',
      family: 'plane',
      difficulty: 3,
      to: [['poi.windmill']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [
        {
          ...spinTrack({ base: 'floor', revs: 4 }),
          hand: {
            kind: 'keys',
            anchor: 'hand',
            keys: [
              { phase: 0, pos: [0, 0.35, 0] },
              { phase: 0.5, pos: [0, -0.35, 0], ease: 'smooth' },
            ],
          },
        },
      ],
    },
  ),
  poi(
    {
      id: 'poi.stall',
      name: 'Stall',
      cs: 'Zastavení',
      desc: 'The poi stops at the top of its circle and falls back the way it came.',
      descCs: 'Poi se zastaví nahoře na kruhu a spadne zpět, odkud přišlo.',
      family: 'modifier',
      difficulty: 2,
      to: [['poi.pendulum']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [spinTrack({ base: 'wall', revs: 2 })],
      segments: [
        { from: 0.2, to: 0.3, kind: 'stall' },
        { from: 0.7, to: 0.8, kind: 'stall' },
      ],
    },
  ),
  poi(
    {
      id: 'poi.wrap',
      name: 'Wrap',
      cs: 'Omotávka',
      desc: 'The tether wraps around the arm and unwraps the other way.',
      descCs: 'Šňůra se omotá kolem paže a odmotá na druhou stranu.',
      family: 'wrap',
      difficulty: 3,
      to: [['poi.spin.together_same']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [spinTrack({ base: 'wall', revs: 3 })],
      segments: [
        { from: 0.3, to: 0.55, kind: 'wrap', depth: 0.6 },
        { from: 0.75, to: 0.9, kind: 'reverse' },
      ],
    },
  ),
  poi(
    {
      id: 'poi.hyperloop',
      name: 'Hyperloop',
      cs: 'Hypersmyčka',
      desc: 'The poi bounces off the tether held in the other hand and reverses its spin.',
      descCs: 'Poi se odrazí od šňůry držené v druhé ruce a obrátí směr točení.',
      family: 'modifier',
      difficulty: 4,
      to: [['poi.stall']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [spinTrack({ anchor: 'hands_mid', revs: 2, base: 'wall' })],
      segments: [
        { from: 0.25, to: 0.35, kind: 'break' },
        { from: 0.75, to: 0.85, kind: 'break' },
      ],
    },
  ),
  poi(
    {
      id: 'poi.toroid',
      name: 'Toroid',
      cs: 'Toroid',
      desc: 'The spin plane turns round the body so the poi trace the surface of a ring.',
      descCs: 'Rovina točení obíhá kolem těla a poi kreslí povrch prstence.',
      family: 'toroid',
      difficulty: 4,
      to: [['poi.windmill']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [
        spinTrack({
          base: 'wheel',
          revs: 8,
          planeExtra: {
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
  poi(
    {
      id: 'poi.cap',
      name: 'CAP',
      cs: 'CAP',
      desc: 'Continuous assembly pattern: a flower whose petals turn inwards and out in one smooth loop.',
      descCs: 'Plynulá sestava: květina, jejíž lístky se v jedné smyčce stáčejí dovnitř i ven.',
      family: 'cap',
      difficulty: 4,
      to: [['poi.flower.antispin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      tracks: [circleTrack({ anchor: 'hand', radius: len(0.5), propRevs: -1, delta: 0, base: 'wall' })],
    },
  ),
  poi(
    {
      id: 'poi.pendulum',
      name: 'Pendulum',
      cs: 'Kyvadlo',
      desc: 'The poi swings below the hand like a pendulum instead of turning.',
      descCs: 'Poi se houpe pod rukou jako kyvadlo, místo aby se točilo.',
      family: 'swing',
      difficulty: 1,
      to: [['poi.stall'], ['poi.flower.antispin']],
    },
    { hands: 'pair', cycle: { beats: 2 }, tracks: [swingTrack({ amp: 70 })] },
  ),
];
