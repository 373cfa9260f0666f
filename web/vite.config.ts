import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import mdx from '@mdx-js/rollup';
import remarkGfm from 'remark-gfm';

// Czech needs both Latin subsets of the text face: ask for them with the main module, before
// the style sheet is parsed.
function preloadLatinFonts(): Plugin {
  return {
    name: 'preload-latin-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter((f) => /inter-latin-(ext-)?wght-normal.*\.woff2$/.test(f));
        return files.map((f) => ({
          tag: 'link',
          attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${f}`, crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The render engine's WebAssembly module, as the engine's own build made it (the CMake build passes
// its path): emitted once among the hashed assets, its address resolved against the importing
// script's own. Without the path (tests, a plain build) the page carries no engine module.
export function engineWasm(): Plugin {
  const id = 'virtual:lf-engine-wasm';
  const resolved = '\0' + id;
  const file = process.env.STAGEHAND_ENGINE_WASM;
  let building = false;
  return {
    name: 'lf-engine-wasm',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId(source) {
      return source === id ? resolved : null;
    },
    load(source) {
      if (source !== resolved) return null;
      if (!building || !file) return 'export default null;';
      const ref = this.emitFile({ type: 'asset', name: 'lf_engine.wasm', source: readFileSync(file) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

// The handbook's page sources and the documents they embed, compiled to page modules; the main
// application imports none of them, the tests and the handbook's own build do.
export function academyPages(): Plugin[] {
  const root = fileURLToPath(new URL('.', import.meta.url));
  const docs = resolve(root, '../docs');
  const include = [resolve(root, 'academy/pages/**/*.mdx'), resolve(docs, '**/*.md')];
  return [
    { enforce: 'pre', ...mdx({ remarkPlugins: [remarkGfm], include }) } as Plugin,
    {
      // The documents live outside the front end's folder: their JSX runtime is the front end's.
      name: 'lf-docs-runtime',
      enforce: 'pre',
      resolveId(source, importer) {
        if (!importer || !importer.startsWith(docs) || !source.startsWith('react')) return null;
        return this.resolve(source, resolve(root, 'academy/index.html'), { skipSelf: true });
      },
    },
  ];
}

// The demo show bundle, served at /demo/demo.lfshow exactly as it is committed in demo/.
export function demoShow(): Plugin {
  const file = fileURLToPath(new URL('./demo/demo.lfshow', import.meta.url));
  return {
    name: 'lf-demo-show',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'demo/demo.lfshow', source: readFileSync(file) });
    },
  };
}

// The CMake build passes the output folder; a plain `npm run build` writes dist/ here.
const outDir = process.env.STAGEHAND_WEB_OUT ?? 'dist';

export default defineConfig({
  plugins: [academyPages(), react(), preloadLatinFonts(), engineWasm(), demoShow()],
  // The engine worker is a module bundle of its own, with the same engine module.
  worker: { format: 'es', plugins: () => [engineWasm()] },
  base: '/',
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
    reportCompressedSize: false,
  },
  server: { port: 5193, strictPort: true },
  test: {
    // A .tsx test renders and gets a DOM; a .ts test runs in plain node unless its first line asks
    // for the DOM (`// @vitest-environment happy-dom`): setting up a DOM costs each file about half
    // a second, and two thirds of the files never touch one.
    projects: [
      { extends: true, test: { name: 'dom', include: ['tests/**/*.test.tsx'], environment: 'happy-dom' } },
      { extends: true, test: { name: 'node', include: ['tests/**/*.test.ts'], environment: 'node' } },
    ],
    restoreMocks: true,
    // The suite runs beside the whole native test run, often on two busy cores: a test's time
    // limit bounds a hang, never its speed (benchmarks measure that), so it is generous.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ['tests/support/setup.ts'],
  },
});
