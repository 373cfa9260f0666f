// The antispin flower written out whole: the record every other catalogue entry follows.
export const ANTISPIN_FLOWER = {
  id: 'poi.flower.antispin',
  name: 'Antispin flower',
  nameCs: 'Antispinová květina',
  aliases: ['antispin', 'anti-spin flower', 'antispin flower', 'antispinová květina', 'antispin kytka'],
  description:
    'The hand circles the shoulder while the poi turns the other way, three times per hand circle, drawing four petals that point outwards.',
  descriptionCs:
    'Ruka krouží kolem ramene a poi se točí opačným směrem, třikrát na jeden kruh ruky; vzniknou čtyři okvětní lístky směřující ven.',
  propTypes: ['poi', 'visual_poi'],
  hands: 'pair',
  family: 'flower',
  difficulty: 2,
  tags: ['antispin', 'flower', 'petals', 'wall plane'],
  params: {
    petals: { kind: 'int', default: 4, min: 2, max: 8, label: 'Petals', labelCs: 'Lístky' },
    mode: {
      kind: 'enum',
      default: 'diamond',
      options: ['diamond', 'box'],
      label: 'Petal mode',
      labelCs: 'Tvar lístků',
    },
    plane: { kind: 'plane', default: 'wall', options: ['wall', 'wheel', 'floor'], label: 'Plane', labelCs: 'Rovina' },
    R: { kind: 'number', default: 0.3, min: 0.1, max: 0.45, unit: 'm', label: 'Hand circle', labelCs: 'Kruh ruky' },
    spin: { kind: 'int', default: 1, min: -1, max: 1, label: 'Hand direction', labelCs: 'Směr ruky' },
  },
  cycle: { beats: 'petals - 1', propRevs: 'petals - 1' },
  pair: { timing: 'together', direction: 'same' },
  tracks: [
    {
      role: 'both',
      plane: { base: '$plane' },
      hand: {
        kind: 'circle',
        anchor: 'shoulder',
        radius: 'R',
        revsPerCycle: 'spin == 0 ? 1 : spin',
      },
      prop: {
        revsPerCycle: '-(petals - 1) * (spin == 0 ? 1 : spin)',
        deltaDeg: "mode == 'box' ? 180 : 0",
      },
    },
  ],
  transitions: [
    { to: 'poi.cateye', via: 'stall', note: 'Stall at the top and let the petals fold into a cat-eye.' },
    { to: 'poi.flower.inspin', via: 'poi.pendulum', note: 'Swing through a pendulum and come out turning forwards.' },
    { to: 'poi.flower.antispin.split', via: 'slide', note: 'Slide one hand half a circle behind the other.' },
  ],
  constraints: { tension: 'keep the tethers taut through the petals', minRevPerSec: 0.8 },
  pov: { imageFriendly: true, frontVisibility: 0.85, mirrorOnReverse: true, note: 'Images read on every petal.' },
  led: {
    note: 'Short bright segments at the heads draw crisp petals; solid colours blur into a disc.',
    noteCs: 'Krátké jasné úseky na koncích kreslí ostré lístky; plné barvy se slijí do kotouče.',
    reads: 'head dots, colour per petal',
    avoid: 'full-length solid colour',
    recipe: 'chase one short segment per beat with a new hue each petal',
  },
  sources: ['flow-arts community tutorials on antispin flowers'],
  confidence: 'S',
} as const;
