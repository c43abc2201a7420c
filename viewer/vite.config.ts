import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
  },
  // pdf.js's worker is a module and is started as one (viewer/src/pdf/worker.ts).
  worker: { format: 'es' },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // The suite runs beside builds and browser tests on loaded machines: a test's time limit is
    // there to catch a hang, not to judge speed (benchmarks do that).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
