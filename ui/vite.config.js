import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// Relative base: the shell serves the build from its own scheme
// (kestrune://localhost/index.html), not from a web root.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./tests/setup.js'],
    include: ['tests/**/*.test.{js,jsx}'],
  },
});
