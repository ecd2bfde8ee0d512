import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';

// The pricing module is built by CMake into the build tree; the build passes its folder here.
const wasmDir = resolve(__dirname, process.env.TARVENEL_WASM_DIR ?? '../build/wasm');

// The fonts' licence travels with the fonts: at the head of the one stylesheet that declares
// them, as a comment no minifier drops.
function fontsLicence(): Plugin {
  return {
    name: 'tarvenel-fonts-licence',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const text = readFileSync(resolve(__dirname, 'fonts-licence.txt'), 'utf8').replace(/\*\//g, '* /');
      for (const file of Object.values(bundle)) {
        if (file.type === 'asset' && file.fileName.endsWith('.css')) {
          file.source = `/*!\n${text}\n*/\n${String(file.source)}`;
        }
      }
    },
  };
}

// The till serves this build from memory under a strict page policy: one script, one stylesheet,
// every asset a file of its own (nothing inlined as data: URLs), no inline script.
export default defineConfig({
  root: __dirname,
  base: '/',
  publicDir: false,
  plugins: [fontsLicence()],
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
        // The one stylesheet is named after the page, as the script is.
        assetFileNames: (asset) =>
          asset.name?.endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    host: '127.0.0.1',
    fs: { allow: [__dirname, wasmDir] },
  },
});
