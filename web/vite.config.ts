import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { readFileSync } from 'node:fs';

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
function engineWasm(): Plugin {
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

// The CMake build passes the output folder; a plain `npm run build` writes dist/ here.
const outDir = process.env.STAGEHAND_WEB_OUT ?? 'dist';

export default defineConfig({
  plugins: [react(), preloadLatinFonts(), engineWasm()],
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
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
