import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { privateCopies, startupGuard } from './scripts/chunkGuard';

// The build's page settings (VITE_NAME=value lines, written by cmake/web_assets.cmake):
// set into the environment before Vite reads its VITE_* values from it.
const settingsFile = process.env.QARN_PAGE_SETTINGS;
if (settingsFile) {
  for (const line of readFileSync(settingsFile, 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0 && line.startsWith('VITE_')) process.env[line.slice(0, eq)] = line.slice(eq + 1);
  }
}

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };

// The page is built into ../dist, which the native build embeds into the executable.
export default defineConfig(({ command }) => ({
  root: import.meta.dirname,
  // The router's package points every import at its development build (with its
  // warnings and checks); the built page takes the production build beside it.
  resolve:
    command === 'build'
      ? { alias: [{ find: /^react-router$/, replacement: `${import.meta.dirname}/node_modules/react-router/dist/production/index.mjs` }] }
      : undefined,
  base: '/',
  plugins: [react(), tailwindcss(), privateCopies(), startupGuard()],
  define: {
    __QARN_APP_VERSION__: JSON.stringify(pkg.version),
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 6000,
    // Non-ASCII characters written as escapes: the engine keeps every script's
    // source for the life of the page, one byte a character when all of it is
    // Latin-1 and two bytes otherwise (a single dash in a chunk doubled it).
    rolldownOptions: { output: { charset: 'ascii' } },
    // Only the small "base" logo is written into the page; every other image stays a file.
    assetsInlineLimit: (file: string) => (file.endsWith('/logos/base.png') ? true : false),
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['./test/setup.ts'],
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**'],
    // Tests against local nodes (anvil, litesvm, the TON sandbox) start real
    // engines; give them room on a busy machine instead of failing on time.
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
}));
