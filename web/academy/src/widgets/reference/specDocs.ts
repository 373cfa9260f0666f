// The technical documents of docs/spec/, compiled in at build time and loaded on demand.
import type { MdxComponent } from '../../opsDocs';

type Loader = () => Promise<{ default: MdxComponent }>;

const files = import.meta.glob<{ default: MdxComponent }>('../../../../../docs/spec/*.md');

const loaders = new Map<string, Loader>();
for (const [path, load] of Object.entries(files)) loaders.set(path.slice(path.lastIndexOf('/') + 1), load);

/** The file names of the documents, sorted. */
export const specFiles = (): string[] => [...loaders.keys()].sort();

export function specLoader(file: string): Loader | undefined {
  return loaders.get(file);
}
