// The fans pack: fan spins, flips, isolations and flourishes, and fan poi moves.
import {
  circleTrack,
  len,
  m,
  pairOf,
  PLANE_PARAM,
  spinTrack,
  swingTrack,
  trick,
  weaveTrack,
  type Meta,
  type Motion,
  type Rec,
} from './build';

type Short = Omit<Meta, 'led' | 'props'> & { led?: Meta['led']; props?: string[] };
const f = (meta: Short, motion: Motion) =>
  trick(
    {
      props: meta.props ?? ['fan'],
      led: meta.led ?? [
        'Light the fan edge; spokes read as a wheel when they turn.',
        'Rozsviťte okraj vějíře; paprsky se při točení čtou jako kolo.',
      ],
      ...meta,
    },
    motion,
  );
const FAN_POI = ['fan_poi', 'fan'];

function fanPoi(
  id: string,
  name: string,
  cs: string,
  desc: string,
  descCs: string,
  family: string,
  motion: Motion,
): Rec {
  return f({ id, name, cs, desc, descCs, family, difficulty: 2, props: FAN_POI, to: [['fan.poi.extension']] }, motion);
}

export const FANS_PACK: Rec[] = [
  f(
    {
      id: 'fan.spin',
      name: 'Fan spin',
      cs: 'Točení vějíři',
      desc: 'Both fans turn from the wrists in the wall plane.',
      descCs: 'Oba vějíře se točí ze zápěstí ve stěnové rovině.',
      family: 'base',
      difficulty: 1,
      to: [['fan.flip'], ['fan.butterfly']],
      pov: [true, 0.8],
    },
    {
      hands: 'pair',
      params: PLANE_PARAM,
      cycle: { beats: 2 },
      pair: pairOf('together', 'opposite'),
      tracks: [spinTrack()],
    },
  ),
  f(
    {
      id: 'fan.flip',
      name: 'Flip',
      cs: 'Překlopení',
      desc: 'The fans flip half a turn over the back of the hand and back.',
      descCs: 'Vějíře se překlopí o půl otáčky přes hřbet ruky a zpět.',
      family: 'flourish',
      difficulty: 1,
      to: [['fan.spin']],
    },
    { hands: 'pair', cycle: { beats: 2 }, tracks: [swingTrack({ amp: 90, shape: 'ease', center: 90 })] },
  ),
  f(
    {
      id: 'fan.isolation',
      name: 'Fan isolation',
      cs: 'Izolace vějířů',
      desc: 'The fans turn about a still point while the hands circle it.',
      descCs: 'Vějíře se otáčejí kolem nehybného bodu a ruce kolem něj krouží.',
      family: 'isolation',
      difficulty: 2,
      to: [['fan.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      tracks: [circleTrack({ anchor: 'hand', radius: len(0.5), propRevs: 1, delta: 180, base: 'wall' })],
    },
  ),
  f(
    {
      id: 'fan.butterfly',
      name: 'Fan butterfly',
      cs: 'Motýlek s vějíři',
      desc: 'Wrists together, the fans turn against each other like wings.',
      descCs: 'Zápěstí u sebe, vějíře se točí proti sobě jako křídla.',
      family: 'butterfly',
      difficulty: 2,
      to: [['fan.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('together', 'opposite'),
      tracks: [spinTrack({ anchor: 'hands_mid', base: 'wall' })],
    },
  ),
  f(
    {
      id: 'fan.fountain',
      name: 'Fan fountain',
      cs: 'Fontána s vějíři',
      desc: 'Both fans sweep up the middle and out to the sides like water.',
      descCs: 'Oba vějíře stoupají středem a rozlévají se do stran jako voda.',
      family: 'flourish',
      difficulty: 2,
      to: [['fan.fountain.one_hand']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      pair: pairOf('together', 'opposite'),
      tracks: [circleTrack({ anchor: 'shoulder', radius: m(0.35), propRevs: 1, delta: 0, base: 'wall' })],
    },
  ),
  f(
    {
      id: 'fan.fountain.one_hand',
      name: 'One-hand fountain',
      cs: 'Fontána jednou rukou',
      desc: 'A fountain drawn by one fan while the other rests.',
      descCs: 'Fontánu kreslí jeden vějíř, druhý odpočívá.',
      family: 'flourish',
      difficulty: 2,
      to: [['fan.fountain']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [circleTrack({ role: 'R', anchor: 'shoulder', radius: m(0.35), propRevs: 1, delta: 0, base: 'wall' })],
    },
  ),
  f(
    {
      id: 'fan.flourish',
      name: 'Flourish',
      cs: 'Ozdobný pohyb',
      desc: 'A wrist roll that turns the fan a full turn in front of the face.',
      descCs: 'Otočení zápěstím, při kterém vějíř opíše celý kruh před obličejem.',
      family: 'flourish',
      difficulty: 2,
      to: [['fan.frame']],
    },
    {
      hands: 'pair',
      cycle: { beats: 2 },
      pair: pairOf('split', 'same'),
      tracks: [spinTrack({ base: 'wheel', anchor: 'hand', offset: [0, 0.15, 0] })],
    },
  ),
  f(
    {
      id: 'fan.thread',
      name: 'Thread',
      cs: 'Provlékání',
      desc: 'One fan threads through the space between the arm and the body.',
      descCs: 'Jeden vějíř se provlékne mezerou mezi paží a tělem.',
      family: 'thread',
      difficulty: 3,
      to: [['fan.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('split', 'same'),
      tracks: [weaveTrack({ beatsPerSide: 2, revs: 2 })],
    },
  ),
  f(
    {
      id: 'fan.frame',
      name: 'Frame',
      cs: 'Rám',
      desc: 'The fans open around the face and hold as a frame.',
      descCs: 'Vějíře se otevřou kolem obličeje a zůstanou jako rám.',
      family: 'frame',
      difficulty: 1,
      to: [['fan.flourish']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [swingTrack({ anchor: 'head', offset: [-0.2, 0, 0.15], amp: 20, center: 45 })],
    },
  ),
  f(
    {
      id: 'fan.wrap',
      name: 'Fan wrap',
      cs: 'Omotání vějířem',
      desc: 'The fan wraps around the forearm and unwinds.',
      descCs: 'Vějíř se otočí kolem předloktí a zase se rozvine.',
      family: 'wrap',
      difficulty: 3,
      to: [['fan.spin']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [spinTrack({ base: 'wall', revs: 2 })],
      segments: [
        { from: 0.2, to: 0.45, kind: 'wrap' },
        { from: 0.6, to: 0.85, kind: 'wrap' },
      ],
    },
  ),
  fanPoi(
    'fan.poi.extension',
    'Fan poi extension',
    'Extenze s vějířovým poi',
    'Fan poi turning at the end of a long arm.',
    'Vějířová poi točená na konci natažené paže.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 2 },
      tracks: [circleTrack({ radius: m(0.5), propRevs: 1, delta: 0, base: 'wall' })],
    },
  ),
  fanPoi(
    'fan.poi.antispin_flower',
    'Fan poi antispin flower',
    'Antispinová květina s vějířovým poi',
    'A four-petal antispin flower with fan poi.',
    'Čtyřlístková antispinová květina s vějířovým poi.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 3 },
      tracks: [circleTrack({ radius: m(0.3), propRevs: -3, delta: 0, base: 'wall' })],
    },
  ),
  fanPoi(
    'fan.poi.inspin_flower',
    'Fan poi inspin flower',
    'Inspinová květina s vějířovým poi',
    'A three-petal inspin flower with fan poi.',
    'Tříplátková inspinová květina s vějířovým poi.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 4 },
      tracks: [circleTrack({ radius: m(0.3), propRevs: 4, delta: 0, base: 'wall' })],
    },
  ),
  fanPoi(
    'fan.poi.windmill',
    'Fan poi windmill',
    'Větrný mlýn s vějířovým poi',
    'Fan poi turning in the wheel plane beside the body.',
    'Vějířová poi točená v kolové rovině vedle těla.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('split', 'same'),
      tracks: [spinTrack({ base: 'wheel' })],
    },
  ),
  fanPoi(
    'fan.poi.3beat',
    'Fan poi three-beat weave',
    'Třídobý weave s vějířovým poi',
    'A three-beat weave with fan poi.',
    'Třídobý weave s vějířovým poi.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 6 },
      pair: pairOf('split', 'same'),
      tracks: [weaveTrack({ beatsPerSide: 3, revs: 6 })],
    },
  ),
  fanPoi(
    'fan.poi.buzzsaw',
    'Fan poi buzzsaw',
    'Cirkulárka s vějířovým poi',
    'Hands together, fan poi turning against each other in a small circle.',
    'Ruce u sebe, vějířová poi se točí proti sobě v malém kruhu.',
    'fan-poi',
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('split', 'opposite'),
      tracks: [spinTrack({ anchor: 'hands_mid', base: 'floor' })],
    },
  ),
];
