// The core pack: one well-known move of each main prop family.
import { ANTISPIN_FLOWER } from './antispin';
import { circleTrack, len, m, pairOf, PLANE_PARAM, spinTrack, staffTrack, trick, weaveTrack, type Rec } from './build';

export const CORE_PACK: Rec[] = [
  ANTISPIN_FLOWER as unknown as Rec,
  trick(
    {
      id: 'poi.weave',
      name: 'Three-beat weave',
      cs: 'Třídobý weave',
      desc: 'Both poi turn forwards while the hands cross from side to side, three beats per side.',
      descCs: 'Obě poi se točí dopředu a ruce přecházejí ze strany na stranu, tři doby na stranu.',
      props: ['poi', 'visual_poi'],
      family: 'weave',
      difficulty: 2,
      aliases: ['3-beat weave', 'weave', 'třídobá vlnovka'],
      led: ['Contrasting colours per poi show the crossing.', 'Kontrastní barvy každého poi ukážou křížení.'],
      to: [['poi.weave.2beat'], ['poi.butterfly', 'slide']],
    },
    {
      hands: 'pair',
      params: {
        beatsPerSide: { kind: 'int', default: 3, min: 2, max: 5, label: 'Beats per side', labelCs: 'Doby na stranu' },
      },
      cycle: { beats: 'beatsPerSide * 2', propRevs: 'beatsPerSide * 2' },
      pair: pairOf('split', 'same'),
      tracks: [weaveTrack({ beatsPerSide: 'beatsPerSide', revs: 'beatsPerSide * 2' })],
    },
  ),
  trick(
    {
      id: 'poi.butterfly',
      name: 'Butterfly',
      cs: 'Motýlek',
      desc: 'The hands stay close together in front of the chest; the poi turn in opposite directions and meet at top and bottom.',
      descCs: 'Ruce zůstávají u sebe před hrudí; poi se točí proti sobě a potkávají se nahoře a dole.',
      props: ['poi', 'visual_poi'],
      family: 'butterfly',
      difficulty: 2,
      led: ['Mirror the colours left and right.', 'Zrcadlete barvy vlevo a vpravo.'],
      to: [['poi.butterfly.split'], ['poi.weave', 'slide']],
      pov: [true, 0.8],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 1 },
      pair: pairOf('together', 'opposite'),
      tracks: [spinTrack({ anchor: 'hands_mid', offset: [-0.06, 0, 0] })],
    },
  ),
  trick(
    {
      id: 'poi.isolation',
      name: 'Isolation',
      cs: 'Izolace',
      desc: 'The hand circles so that the poi turns about a point that stays still in the air.',
      descCs: 'Ruka krouží tak, že se poi otáčí kolem bodu, který zůstává ve vzduchu na místě.',
      props: ['poi', 'visual_poi'],
      family: 'isolation',
      difficulty: 2,
      led: ['A single bright tip shows the still point.', 'Jediný jasný konec ukáže nehybný bod.'],
      to: [['poi.cateye'], ['poi.extension', 'slide']],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 2 },
      pair: pairOf('together', 'same'),
      tracks: [circleTrack({ anchor: 'hand', radius: len(0.5), handRevs: 1, propRevs: 1, delta: 180 })],
    },
  ),
  trick(
    {
      id: 'staff.figure8',
      name: 'Figure eight',
      cs: 'Osmička',
      desc: 'The staff turns on one side of the body, then crosses to turn on the other side.',
      descCs: 'Hůl se točí na jedné straně těla a pak přejde na druhou stranu.',
      props: ['staff', 'contact_staff'],
      family: 'base',
      difficulty: 2,
      led: ['Ends in different colours show the crossing.', 'Konce v různých barvách ukáží přechod.'],
      to: [['staff.spin'], ['staff.fishtail', 'stall']],
    },
    {
      hands: 'two',
      params: PLANE_PARAM,
      cycle: { beats: 4 },
      tracks: [
        {
          ...staffTrack({ revs: 2 }),
          plane: {
            base: 'wall',
            yawDeg: {
              curve: [
                [0, 35],
                [0.5, -35, 'smooth'],
                [1, 35, 'smooth'],
              ],
            },
          },
        },
      ],
    },
  ),
  trick(
    {
      id: 'hoop.isolation',
      name: 'Hoop isolation',
      cs: 'Izolace obruče',
      desc: 'The hoop turns in the hand while its centre stays still in front of the body.',
      descCs: 'Obruč se otáčí v ruce a její střed zůstává před tělem na místě.',
      props: ['hoop'],
      family: 'isolation',
      difficulty: 2,
      led: ['Slow chases around the ring read well.', 'Pomalé běhy po obvodu se dobře čtou.'],
      to: [['hoop.isolation.linear'], ['hoop.escalator']],
    },
    {
      hands: 'one',
      params: PLANE_PARAM,
      cycle: { beats: 2 },
      tracks: [
        {
          ...circleTrack({ role: 'R', anchor: 'chest', radius: m(0.45), propRevs: 1, delta: 180 }),
          pivot: { anchor: 'chest', offset_m: [0, 0, 0.35], at: len(0) },
        },
      ],
    },
  ),
  trick(
    {
      id: 'dragon.chi_roll',
      name: 'Chi roll',
      cs: 'Čchi roll',
      desc: 'The dragon staff rolls over the back of the hand and around the wrist without being gripped.',
      descCs: 'Dračí hůl se valí přes hřbet ruky a kolem zápěstí, aniž by ji ruka svírala.',
      props: ['dragon_staff'],
      family: 'contact',
      difficulty: 3,
      aliases: ['dragon roll'],
      led: ['Light only the heads; the spokes blur.', 'Svítí jen hlavy; paprsky se rozmažou.'],
      to: [['dragon.isolation'], ['dragon.neck_roll', 'bridge']],
    },
    {
      hands: 'one',
      params: { ...PLANE_PARAM, precession: num1() },
      cycle: { beats: 2 },
      tracks: [
        {
          ...spinTrack({
            role: 'R',
            anchor: 'hand',
            revs: 1,
            planeExtra: {
              yawDeg: {
                curve: [
                  [0, 20],
                  [0.5, -20, 'smooth'],
                  [1, 20, 'smooth'],
                ],
              },
            },
          }),
          pivot: { anchor: 'hand', offset_m: [0, 0.05, 0.05], at: len(0), hand: 'contact' },
        },
      ],
    },
  ),
];

function num1(): Rec {
  return { kind: 'number', default: 20, min: 0, max: 45, unit: 'deg', label: 'Precession', labelCs: 'Precese' };
}
