// The technicians' guides from docs/operations/, compiled in at build time and loaded on demand.
import type { ComponentType } from 'react';
import type { Lang } from './toc';

export type MdxComponent = ComponentType<{ components?: Record<string, unknown> }>;
type Loader = () => Promise<{ default: MdxComponent }>;

const files = import.meta.glob<{ default: MdxComponent }>('../../../docs/operations/*.md');

const loaders = new Map<string, Loader>();
for (const [path, load] of Object.entries(files)) {
  const name = path.slice(path.lastIndexOf('/') + 1, -'.md'.length);
  loaders.set(name, load);
}

/** The file name of the document a name shows in a language: Czech prefers the -cs document. */
export function opsDocName(
  lang: Lang,
  doc: string,
  has: (name: string) => boolean = (n) => loaders.has(n),
): string | null {
  if (lang === 'cs' && has(`${doc}-cs`)) return `${doc}-cs`;
  return has(doc) ? doc : null;
}

export function opsDocLoader(name: string): Loader | undefined {
  return loaders.get(name);
}
