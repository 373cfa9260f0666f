// A log entry as a share card: the card art at 1 080 px under the entry's name and line, saved or
// shared as "lumaforge-{kind}-{number}.png".
import { renderShareCard, shareFile, type ShareOutcome } from '../community/share';
import type { Lang } from '../i18n/i18n';
import { drawCardArt } from './cardArt';
import { entryLine, kindName, type LogEntry } from './model';

export const cardFileName = (e: LogEntry) => `lumaforge-${e.kind}-${e.number}.png`;

export async function shareEntryCard(lang: Lang, e: LogEntry): Promise<ShareOutcome> {
  try {
    const canvas = document.createElement('canvas');
    drawCardArt(canvas, e, 1080);
    const blob = await renderShareCard(canvas.toDataURL('image/png'), {
      title: e.name || kindName(lang, e.kind),
      subtitle: entryLine(lang, e),
    });
    return await shareFile(blob, cardFileName(e), e.name || kindName(lang, e.kind));
  } catch (err) {
    console.warn('show log: share card failed', err);
    return 'failed';
  }
}
