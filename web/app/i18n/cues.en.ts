// English texts of the performer cues on the Play screen. Spread into en.ts; every key has a
// Czech twin in cues.cs.ts. The cue texts themselves come from the show's stage data.
export const cuesEn: Record<string, string> = {
  'cues.title': 'Performer cues',
  'cues.rehearse': 'Rehearse in 3D',
  'cues.whoami': 'Who am I',
  'cues.pick': 'Choose who you are to see your cues.',
  'cues.now': 'Now',
  'cues.next': 'Next',
  'cues.onStage': 'On stage',
  'cues.offstage': 'Offstage',
  'cues.entersFrom': 'enters from',
  'cues.exitsTo': 'exits to',
  'cues.props': 'Props: ',
  'cues.list': 'Cue list',
};
