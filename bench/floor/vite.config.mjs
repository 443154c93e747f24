// Builds the floor page (bench/floor) with the page's own toolchain and React:
//   (cd web && npx vite build --config ../bench/floor/vite.config.mjs --outDir <dir>)
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, '..', '..', 'web', 'node_modules');

export default {
  root: here,
  base: '/',
  logLevel: 'warn',
  // The page's packages live under web/; the floor takes React from there.
  resolve: { alias: { react: join(modules, 'react'), 'react-dom': join(modules, 'react-dom') } },
  build: { target: 'es2022', emptyOutDir: true, rolldownOptions: { output: { charset: 'ascii' } } },
};
