// Two pages: new.html (main window) and index.html (overlay). The build output in dist/ is embedded
// into the executable by the CMake build (cmake/EmbedAssets.cmake).
import { resolve } from 'node:path';
import vue from '@vitejs/plugin-vue';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { connectSourcesFile, connectSourcesOf } from './src/base/connectSources';

// Writes the origins the pages fetch from beside the pages: the host's content security policy
// allows exactly these, so the addresses a build configures are the ones the pages can reach.
function connectSources(): Plugin {
  let env: Record<string, string | undefined> = {};
  return {
    name: 'velto-connect-sources',
    apply: 'build',
    configResolved(config) {
      env = config.env as Record<string, string | undefined>;
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: connectSourcesFile, source: JSON.stringify(connectSourcesOf(env)) });
    },
  };
}

export default defineConfig({
  plugins: [vue(), connectSources()],
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The content security policy allows no inline scripts; keep every script a file.
    modulePreload: { polyfill: false },
    // Every image stays a file of its own ("/assets/velto-logo-*.png"), served from the asset table.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        new: resolve(__dirname, 'new.html'),
        main: resolve(__dirname, 'index.html'),
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // Type-level tests (*.test-d.ts) are checked by the compiler, the same one the build uses.
    typecheck: { enabled: true, checker: 'vue-tsc', tsconfig: './tsconfig.json', include: ['src/**/*.test-d.ts'] },
  },
});
