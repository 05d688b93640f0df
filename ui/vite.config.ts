// Two pages: new.html (main window) and index.html (overlay). The build output in dist/ is embedded
// into the executable by the CMake build (cmake/EmbedAssets.cmake).
import { resolve } from 'node:path';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [vue()],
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
