// Swords, visual poi, isis wings and the umbrella.
import {
  circleTrack,
  keysTrack,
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

type Short = Omit<Meta, 'led' | 'props' | 'family'> & Partial<Pick<Meta, 'led' | 'family'>>;
const maker = (props: string[], family: string, led: Meta['led']) => (meta: Short, motion: Motion) =>
  trick({ props, family, led, ...meta }, motion);
const sword = maker(['sword'], 'base', [
  'Light the blade edge; slow fades read as steel.',
  'Rozsviťte ostří; pomalé přechody působí jako ocel.',
]);
const vpoi = maker(['visual_poi'], 'image', [
  'Pick images with a clear front; text mirrors on reversals.',
  'Volte obrázky s jasnou přední stranou; text se při obrácení zrcadlí.',
]);
const wings = maker(['isis_wings'], 'wings', [
  'Sweeping gradients follow the wing folds.',
  'Přelévané přechody sledují záhyby křídel.',
]);
const umbrella = maker(['umbrella'], 'umbrella', [
  'Ring chases read as the canopy turns.',
  'Běhy po obvodu ukážou otáčení stříšky.',
]);

const pairSpin = (
  beats: number,
  base: string,
  timing: 'together' | 'split' = 'together',
  dir: 'same' | 'opposite' = 'same',
  revs = 1,
): Motion => ({
  hands: 'pair',
  params: base === '$plane' ? PLANE_PARAM : {},
  cycle: { beats },
  pair: pairOf(timing, dir),
  tracks: [spinTrack({ base, revs })],
});

export const OTHER_PACK: Rec[] = [
  sword(
    {
      id: 'sword.wrist_spin',
      name: 'Wrist spin',
      cs: 'Točení zápěstím',
      desc: 'The sword turns from the wrist in the wheel plane.',
      descCs: 'Meč se točí ze zápěstí v kolové rovině.',
      difficulty: 2,
      to: [['sword.figure8']],
    },
    { hands: 'one', cycle: { beats: 1 }, tracks: [spinTrack({ role: 'R', base: 'wheel' })] },
  ),
  sword(
    {
      id: 'sword.figure8',
      name: 'Sword figure eight',
      cs: 'Osmička mečem',
      desc: 'The blade crosses in front in a figure eight.',
      descCs: 'Čepel se kříží vpředu v osmičce.',
      difficulty: 2,
      to: [['sword.windmill']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        spinTrack({
          role: 'R',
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
  sword(
    {
      id: 'sword.windmill',
      name: 'Sword windmill',
      cs: 'Mlýn mečem',
      desc: 'Big circles beside the body with the arm straight.',
      descCs: 'Velké kruhy vedle těla s nataženou paží.',
      difficulty: 2,
      to: [['sword.wrist_spin']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [circleTrack({ role: 'R', radius: m(0.5), propRevs: 1, base: 'wheel' })],
    },
  ),
  sword(
    {
      id: 'sword.hi_low',
      name: 'High and low',
      cs: 'Nahoře a dole',
      desc: 'The sword cuts high on one beat and low on the next.',
      descCs: 'Meč sekne nahoře a na další dobu dole.',
      difficulty: 3,
      to: [['sword.figure8']],
    },
    { hands: 'one', cycle: { beats: 2 }, tracks: [swingTrack({ role: 'R', amp: 120, base: 'wheel' })] },
  ),
  sword(
    {
      id: 'sword.double_twirl',
      name: 'Double twirl',
      cs: 'Dvojitá piruetka',
      desc: 'A sword in each hand twirling in opposite directions.',
      descCs: 'Meč v každé ruce, točené opačnými směry.',
      difficulty: 4,
      to: [['sword.wrist_spin']],
    },
    pairSpin(1, 'wheel', 'split', 'opposite'),
  ),
  sword(
    {
      id: 'sword.ignite',
      name: 'Ignite',
      cs: 'Zažehnutí',
      desc: 'The blade is drawn and raised to a held pose.',
      descCs: 'Čepel se tasí a zvedne do držené pózy.',
      family: 'pose',
      difficulty: 1,
      to: [['sword.wrist_spin']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        keysTrack({
          role: 'R',
          anchor: 'hip',
          keys: [
            [0, [0, 0, 0.1]],
            [0.5, [0, 0.9, 0.3]],
          ],
          osc: { amplitudeDeg: 90, centerDeg: 90, shape: 'ease', cyclesPerCycle: 0.5 },
        }),
      ],
    },
  ),
  vpoi(
    {
      id: 'vpoi.wall_spin',
      name: 'Wall spin',
      cs: 'Točení ve stěně',
      desc: 'Visual poi turning in the wall plane so the image faces the audience.',
      descCs: 'Vizuální poi točené ve stěnové rovině, obraz míří k divákům.',
      difficulty: 1,
      pov: [true, 1],
      to: [['vpoi.wall_spin_pair']],
    },
    { hands: 'one', cycle: { beats: 1 }, tracks: [spinTrack({ role: 'R', base: 'wall', revs: 2 })] },
  ),
  vpoi(
    {
      id: 'vpoi.wall_spin_pair',
      name: 'Paired wall spin',
      cs: 'Točení ve stěně oběma',
      desc: 'Both visual poi turning in the wall plane, same time.',
      descCs: 'Obě vizuální poi ve stěnové rovině, současně.',
      difficulty: 1,
      pov: [true, 1],
      to: [['vpoi.extension']],
    },
    pairSpin(1, 'wall', 'together', 'same', 2),
  ),
  vpoi(
    {
      id: 'vpoi.extension',
      name: 'Visual poi extension',
      cs: 'Extenze s vizuálním poi',
      desc: 'A long-arm circle that shows the image large.',
      descCs: 'Kruh s nataženou paží, který ukáže obraz zvětšený.',
      difficulty: 2,
      pov: [true, 0.9],
      to: [['vpoi.wall_spin']],
    },
    { hands: 'pair', cycle: { beats: 2 }, tracks: [circleTrack({ radius: m(0.5), propRevs: 2, base: 'wall' })] },
  ),
  vpoi(
    {
      id: 'vpoi.antispin_flower_4',
      name: 'Four-petal antispin flower',
      cs: 'Čtyřlístková antispinová květina',
      desc: 'An antispin flower sized so the image reads on every petal.',
      descCs: 'Antispinová květina velká tak, aby byl obraz čitelný na každém lístku.',
      difficulty: 3,
      pov: [true, 0.8],
      to: [['vpoi.wall_spin']],
    },
    { hands: 'pair', cycle: { beats: 3 }, tracks: [circleTrack({ radius: m(0.3), propRevs: -3, base: 'wall' })] },
  ),
  vpoi(
    {
      id: 'vpoi.plane_turn',
      name: 'Plane turn',
      cs: 'Otočení roviny',
      desc: 'The spin plane turns from wall to wheel and back.',
      descCs: 'Rovina točení se otočí ze stěny do kola a zpět.',
      difficulty: 3,
      pov: [false, 0.5],
      to: [['vpoi.wall_spin']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [
        spinTrack({
          role: 'R',
          base: 'wall',
          revs: 4,
          planeExtra: {
            yawDeg: {
              curve: [
                [0, 0],
                [0.5, 90, 'smooth'],
                [1, 0, 'smooth'],
              ],
            },
          },
        }),
      ],
    },
  ),
  vpoi(
    {
      id: 'vpoi.stall',
      name: 'Visual poi stall',
      cs: 'Zastavení vizuálního poi',
      desc: 'The poi stops upright so the image holds still for a moment.',
      descCs: 'Poi se zastaví nahoře a obraz na chvíli stojí.',
      difficulty: 2,
      pov: [true, 0.6],
      to: [['vpoi.wall_spin']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [spinTrack({ role: 'R', base: 'wall', revs: 2 })],
      segments: [
        { from: 0.2, to: 0.35, kind: 'stall' },
        { from: 0.7, to: 0.85, kind: 'stall' },
      ],
    },
  ),
  vpoi(
    {
      id: 'vpoi.weave3',
      name: 'Visual poi three-beat weave',
      cs: 'Třídobý weave s vizuálním poi',
      desc: 'A three-beat weave; the image flips as the hands cross.',
      descCs: 'Třídobý weave; obraz se při křížení rukou převrací.',
      difficulty: 3,
      pov: [false, 0.4],
      to: [['vpoi.wall_spin_pair']],
    },
    {
      hands: 'pair',
      cycle: { beats: 6 },
      pair: pairOf('split', 'same'),
      tracks: [weaveTrack({ beatsPerSide: 3, revs: 6 })],
    },
  ),
  wings(
    {
      id: 'wings.open_close',
      name: 'Open and close',
      cs: 'Otevřít a zavřít',
      desc: 'The wings open wide to the sides and fold back in.',
      descCs: 'Křídla se široce otevřou do stran a zase složí.',
      difficulty: 1,
      to: [['wings.flap']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [swingTrack({ amp: 60, center: 60, shape: 'ease' })],
    },
  ),
  wings(
    {
      id: 'wings.flap',
      name: 'Flap',
      cs: 'Mávání',
      desc: 'Quick beats of the wings like a bird.',
      descCs: 'Rychlé máchání křídly jako pták.',
      difficulty: 1,
      to: [['wings.starfish']],
    },
    {
      hands: 'pair',
      cycle: { beats: 1 },
      pair: pairOf('together', 'opposite'),
      tracks: [swingTrack({ amp: 35, center: 90 })],
    },
  ),
  wings(
    {
      id: 'wings.starfish',
      name: 'Starfish',
      cs: 'Hvězdice',
      desc: 'Both wings raised and spread into a star.',
      descCs: 'Obě křídla zvednutá a roztažená do hvězdy.',
      family: 'pose',
      difficulty: 1,
      to: [['wings.open_close']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [swingTrack({ amp: 10, center: 135 })],
    },
  ),
  wings(
    {
      id: 'wings.throw_back',
      name: 'Throw back',
      cs: 'Odhození dozadu',
      desc: 'The wings are thrown back over the shoulders.',
      descCs: 'Křídla se odhodí dozadu přes ramena.',
      difficulty: 2,
      to: [['wings.open_close']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [swingTrack({ amp: 70, center: 110, base: 'wheel', shape: 'ease' })],
    },
  ),
  wings(
    {
      id: 'wings.figure8',
      name: 'Wing figure eight',
      cs: 'Osmička s křídly',
      desc: 'The wings sweep in crossing figure eights.',
      descCs: 'Křídla opisují křížící se osmičky.',
      difficulty: 2,
      to: [['wings.swirl']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('split', 'opposite'),
      tracks: [
        spinTrack({
          base: 'wall',
          revs: 2,
          planeExtra: {
            yawDeg: {
              curve: [
                [0, 25],
                [0.5, -25, 'smooth'],
                [1, 25, 'smooth'],
              ],
            },
          },
        }),
      ],
    },
  ),
  wings(
    {
      id: 'wings.swirl',
      name: 'Swirl',
      cs: 'Vír',
      desc: 'Circles overhead that wrap the wings around the body.',
      descCs: 'Kruhy nad hlavou, které ovinou křídla kolem těla.',
      difficulty: 3,
      to: [['wings.flap']],
    },
    {
      hands: 'pair',
      cycle: { beats: 4 },
      pair: pairOf('together', 'opposite'),
      tracks: [circleTrack({ radius: m(0.25), propRevs: 2, base: 'floor', anchor: 'head_top' })],
    },
  ),
  umbrella(
    {
      id: 'umbrella.twirl',
      name: 'Twirl',
      cs: 'Točení deštníkem',
      desc: 'The open umbrella turns about its shaft over the shoulder.',
      descCs: 'Otevřený deštník se točí kolem rukojeti nad ramenem.',
      difficulty: 1,
      to: [['umbrella.tilt_reveal']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      tracks: [spinTrack({ role: 'R', base: 'floor', anchor: 'shoulder', offset: [0, 0.3, -0.1] })],
    },
  ),
  umbrella(
    {
      id: 'umbrella.tilt_reveal',
      name: 'Tilt reveal',
      cs: 'Odkrytí náklonem',
      desc: 'The umbrella tilts away to reveal the face.',
      descCs: 'Deštník se nakloní a odkryje obličej.',
      family: 'pose',
      difficulty: 1,
      to: [['umbrella.twirl']],
    },
    {
      hands: 'one',
      cycle: { beats: 4 },
      tracks: [swingTrack({ role: 'R', base: 'wheel', amp: 45, center: 90, shape: 'ease' })],
    },
  ),
  umbrella(
    {
      id: 'umbrella.shield_spin',
      name: 'Shield spin',
      cs: 'Točení štítem',
      desc: 'The canopy faces the audience and spins like a shield.',
      descCs: 'Stříška míří k divákům a točí se jako štít.',
      difficulty: 2,
      pov: [true, 0.9],
      to: [['umbrella.twirl']],
    },
    { hands: 'one', cycle: { beats: 2 }, tracks: [spinTrack({ role: 'R', base: 'wall', offset: [0.2, 0, 0.2] })] },
  ),
  umbrella(
    {
      id: 'umbrella.carry_walk',
      name: 'Carry walk',
      cs: 'Procházka s deštníkem',
      desc: 'A walk with the umbrella carried high, bobbing on the beat.',
      descCs: 'Chůze s deštníkem drženým vysoko, pohupujícím se do rytmu.',
      family: 'pose',
      difficulty: 1,
      to: [['umbrella.twirl']],
    },
    {
      hands: 'one',
      cycle: { beats: 2 },
      body: { crouch_m: '0.02 * (1 - cos(tau * phase * 2))' },
      tracks: [swingTrack({ role: 'R', base: 'wheel', amp: 8, center: 90, anchor: 'shoulder', offset: [0, 0.2, 0] })],
    },
  ),
];
