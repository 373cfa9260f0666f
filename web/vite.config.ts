import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The CMake build passes the output folder; a plain `npm run build` writes dist/ here.
const outDir = process.env.STAGEHAND_WEB_OUT ?? 'dist';

export default defineConfig({
  plugins: [react()],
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
