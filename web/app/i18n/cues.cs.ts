// Czech texts of the performer cues on the Play screen. Spread into cs.ts; every key has an
// English twin in cues.en.ts. The cue texts themselves come from the show's stage data.
export const cuesCs: Record<string, string> = {
  'cues.title': 'Pokyny pro performery',
  'cues.rehearse': 'Zkouška ve 3D',
  'cues.whoami': 'Kdo jsem',
  'cues.pick': 'Vyberte, kdo jste, a uvidíte své pokyny.',
  'cues.now': 'Teď',
  'cues.next': 'Další',
  'cues.onStage': 'Na pódiu',
  'cues.offstage': 'Mimo pódium',
  'cues.entersFrom': 'přichází z',
  'cues.exitsTo': 'odchází do',
  'cues.props': 'Rekvizity: ',
  'cues.list': 'Seznam pokynů',
};
