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

// uPlot sets itself up when its module runs: a media query for the pixel ratio, its number and
// date formats, its tables of tick steps. No screen the till starts on draws a chart, so in this
// build the module's code is the body of a function, run the first time uPlot is used (made, or
// asked for a member such as its paths), once. Importers see uPlot as before.
function lazyChartLibrary(): Plugin {
  return {
    name: 'tarvenel-lazy-uplot',
    apply: 'build',
    transform(code, id) {
      if (!id.endsWith('/uplot/dist/uPlot.esm.js')) return null;
      const body = code.replace(/^export \{ uPlot as default \};$/m, '').replace(/^export function /gm, 'function ');
      if (body === code || /^\s*(export|import)\b/m.test(body)) {
        this.error(`${id} no longer has the exports this build wraps in a function`);
      }
      return [
        'let made;',
        `const make = () => (made ??= (() => {\n${body}\nreturn uPlot;\n})());`,
        'export default new Proxy(function uPlot() {}, {',
        '  construct: (_target, args) => new (make())(...args),',
        '  get: (_target, key) => make()[key],',
        '});',
      ].join('\n');
    },
  };
}

// The faces' Latin files are asked for with the page, beside its script: the first screen is laid
// out in its own faces, instead of drawn in a fallback face and again once they come.
function preloadLatinFaces(): Plugin {
  return {
    name: 'tarvenel-preload-faces',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (_html, context) =>
        Object.keys(context.bundle ?? {})
          .filter((name) => /-latin-\d+-normal-[^/]+\.woff2$/.test(name))
          .sort()
          .map((name) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: `/${name}`, as: 'font', type: 'font/woff2', crossorigin: true },
            injectTo: 'head',
          })),
    },
  };
}

// The till serves this build from memory under a strict page policy: one script, one stylesheet,
// every asset a file of its own (nothing inlined as data: URLs), no inline script.
export default defineConfig({
  root: __dirname,
  base: '/',
  publicDir: false,
  plugins: [fontsLicence(), lazyChartLibrary(), preloadLatinFaces()],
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
