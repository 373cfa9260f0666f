// Build steps of the handbook: the search index as a lazily loaded module, toc.json, and the
// offline worker with its cache name and precache list made from the files written.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import type { Plugin } from 'vite';
import { tocJson, VERSION } from '../src/toc';
import { buildIndex, opsDocReader, readPageSources } from './searchIndex';

const SEARCH_ID = 'virtual:academy-search';

export function academySearch(academyDir: string, docsDir: string): Plugin {
  const resolved = '\0' + SEARCH_ID;
  return {
    name: 'lf-academy-search',
    resolveId: (source) => (source === SEARCH_ID ? resolved : null),
    load(source) {
      if (source !== resolved) return null;
      const sources = readPageSources(academyDir);
      for (const s of sources) this.addWatchFile(join(academyDir, 'pages', s.lang, `${s.page}.mdx`));
      return `export default ${JSON.stringify(buildIndex(sources, opsDocReader(docsDir)))};`;
    },
  };
}

function listFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...listFiles(p));
    else out.push(p);
  }
  return out;
}

/** The files the worker stores ahead: everything but the worker itself and toc.json, sorted. */
export function precacheList(outDir: string): string[] {
  return listFiles(outDir)
    .map((f) => relative(outDir, f).split(sep).join('/'))
    .filter((f) => f !== 'sw.js' && f !== 'toc.json')
    .sort();
}

export function cacheName(outDir: string, files: readonly string[]): string {
  const h = createHash('sha256');
  for (const f of files) {
    h.update(f);
    h.update('\0');
    h.update(readFileSync(join(outDir, f)));
  }
  return `lf-academy-${VERSION}-${h.digest('hex').slice(0, 12)}`;
}

export function academyFiles(academyDir: string): Plugin {
  let outDir = '';
  return {
    name: 'lf-academy-files',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'toc.json', source: tocJson(true) });
    },
    writeBundle() {
      const files = precacheList(outDir);
      const template = readFileSync(join(academyDir, 'sw.js'), 'utf8');
      const sw = template
        .replace('__LF_CACHE_NAME__', cacheName(outDir, files))
        .replace('__LF_PRECACHE__', JSON.stringify(files));
      writeFileSync(join(outDir, 'sw.js'), sw);
    },
  };
}
