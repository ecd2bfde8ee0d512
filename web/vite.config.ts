import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The pricing module is built by CMake into the build tree; the build passes its folder here.
const wasmDir = resolve(__dirname, process.env.TARVENEL_WASM_DIR ?? '../build/wasm');

// The till serves this build from memory under a strict page policy: one script, one stylesheet,
// every asset a file of its own (nothing inlined as data: URLs), no inline script.
export default defineConfig({
  root: __dirname,
  base: '/',
  publicDir: false,
  resolve: {
    alias: [{ find: /^@wasm\//, replacement: `${wasmDir}/` }],
  },
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    outDir: process.env.TARVENEL_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    host: '127.0.0.1',
    fs: { allow: [__dirname, wasmDir] },
  },
});
