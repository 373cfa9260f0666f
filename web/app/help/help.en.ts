// English texts of the help reader; every key has a Czech twin in help.cs.ts.
export const helpEn: Record<string, string> = {
  'help.academy': 'Academy',
  'help.unknownTitle': '…',
  'help.back': 'Back',
  'help.contents': 'Contents',
  'help.kicker': 'Lumaforge Academy',
  'help.previous': 'Previous',
  'help.next': 'Next',
  'help.frameTitle': 'Lumaforge Academy handbook',
  'help.unavailable': 'The Academy is not in this build',
  'help.unavailableHint':
    'This build of the program was made without the offline handbook. Every other screen works as usual.',
};
