// The search index, loaded on first need and folded once; every caller shares the same load.
import { prepareIndex, type IndexedRecord, type SearchRecord } from './search';

let pending: Promise<IndexedRecord[]> | null = null;

export function loadIndex(
  load: () => Promise<{ default: SearchRecord[] }> = () => import('virtual:academy-search'),
): Promise<IndexedRecord[]> {
  if (!pending) pending = load().then((m) => prepareIndex(m.default));
  return pending;
}
