// Czech texts of the help reader; every key has an English twin in help.en.ts.
export const helpCs: Record<string, string> = {
  'help.academy': 'Akademie',
  'help.unknownTitle': '…',
  'help.back': 'Zpět',
  'help.contents': 'Obsah',
  'help.kicker': 'Lumaforge Academy',
  'help.previous': 'Předchozí',
  'help.next': 'Další',
  'help.frameTitle': 'Příručka Lumaforge Academy',
  'help.unavailable': 'Akademie v tomto sestavení není',
  'help.unavailableHint':
    'Tato verze programu byla sestavena bez offline příručky. Všechny ostatní obrazovky fungují jako obvykle.',
};
