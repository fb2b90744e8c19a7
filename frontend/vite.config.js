import { defineConfig } from 'vite';

// The built tree is embedded in the installer and served from a private origin, so it holds exactly
// index.html and assets/ with one script, one style sheet and the logo, under fixed names.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The oldest WebView2 runtime the installer accepts is 94.
    target: 'chrome94',
    // Every asset stays a file of its own: no image turns into a data address.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
});
