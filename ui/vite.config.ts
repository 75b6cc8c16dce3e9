import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is served from the program's own URI scheme, so assets are addressed relative to it and
// kept to one script and one style sheet.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    // One script served from the executable itself: its size costs no download.
    chunkSizeWarningLimit: 1024,
    rollupOptions: { output: { entryFileNames: 'assets/index.js', assetFileNames: 'assets/[name][extname]' } },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
    // The terminal library's own colour routine, from its sources, for the palette's contrast table.
    alias: { 'xterm-colour-routine': '@xterm/xterm/src/common/Color.ts' },
  },
});
