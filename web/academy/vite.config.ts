// The handbook's build: a second application with relative paths, written into academy/ of the
// front end's output folder (after the main application's build, which empties that folder).
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { dirname, join, resolve } from 'node:path';
import { academyPages, engineWasm } from '../vite.config';
import { academyFiles, academySearch } from './build/plugins';

const here = dirname(fileURLToPath(import.meta.url));
const webOut = process.env.STAGEHAND_WEB_OUT ?? resolve(here, '../dist');

export default defineConfig({
  root: here,
  base: './',
  publicDir: join(here, 'public'),
  plugins: [
    academyPages(),
    react(),
    engineWasm(),
    academySearch(here, resolve(here, '../../docs')),
    academyFiles(here),
  ],
  worker: { format: 'es', plugins: () => [engineWasm()] },
  build: {
    outDir: join(webOut, 'academy'),
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
    reportCompressedSize: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) =>
          chunk.name.includes('academy-search') ? 'assets/search-index-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
  logLevel: 'warn',
});
