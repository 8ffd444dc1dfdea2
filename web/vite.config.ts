// One build gives exactly the file set the engine embeds: the page, its two
// icons, and under assets/ the main script, the lazily loaded modeller
// script, the layout worker (ELK), the routing worker (the connector
// router) and one style sheet, each named by a content hash. The same
// sources give the same bytes.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  dependencies: Record<string, string>;
};
const licences: Record<string, string> = { preact: 'MIT', elkjs: 'EPL-2.0 OR GPL-3.0-or-later', 'libavoid-js': 'LGPL-2.1-or-later' };
for (const name of Object.keys(pkg.dependencies)) if (name.startsWith('@codemirror/') || name === 'style-mod') licences[name] = 'MIT';

// `--mode elk-only` leaves the connector router out: the routing worker
// then keeps ELK's routes.
const ELK_ONLY = 'elk-only';
const avoidPackage = 'libavoid-js';
const avoidDir = fileURLToPath(new URL(`./node_modules/${avoidPackage}/`, import.meta.url));

function banners(mode: string): { banner: string; workerBanner: string } {
  const withAvoid = mode !== ELK_ONLY;
  const shipped = Object.entries(pkg.dependencies)
    .filter(([name]) => withAvoid || name !== avoidPackage)
    .map(([name, version]) => `${name} ${version} (${licences[name] ?? 'see THIRD_PARTY_NOTICES.md'})`)
    .join(', ');
  // Kept by minification: every script names the packages it may carry.
  const banner = `/*! Kavor front end. Its scripts bundle parts of: ${shipped}. See THIRD_PARTY_NOTICES.md. */`;
  if (!withAvoid) return { banner, workerBanner: banner };
  // The connector router's licence asks for its full text to travel with
  // it; the routing worker, its only script, carries it in its banner.
  // (The layout worker carries the plain banner.)
  const lgpl = readFileSync(`${avoidDir}LICENSE`, 'utf8').replaceAll('*/', '* /');
  const workerBanner = `${banner.slice(0, -3)}\n\n${avoidPackage} ${pkg.dependencies[avoidPackage]} is distributed under the following licence.\n\n${lgpl}\n*/`;
  return { banner, workerBanner };
}

const engine = process.env.KAVOR_URL || 'http://127.0.0.1:8080';

// Minification moves a chunk's imports of other chunks above the banner;
// this puts it back on top, so every script still starts with it.
const bannerFirst = (banner: string) => ({
  name: 'kavor-banner-first',
  enforce: 'post' as const,
  generateBundle(_: unknown, bundle: Record<string, { type: string; code?: string }>) {
    for (const chunk of Object.values(bundle)) {
      if (chunk.type !== 'chunk' || chunk.code === undefined || chunk.code.startsWith(banner)) continue;
      chunk.code = banner + chunk.code.replace(banner, '');
    }
  },
});

// libavoid-js names its WebAssembly file itself, for when it is not told
// where the file is; the build would inline that file a second time. The
// worker always tells it (routing/avoid-load.ts), so the build drops the
// package's own reference; check-dist.mjs fails on a second copy.
const avoidOwnWasm = 'new URL("libavoid.wasm",import.meta.url).href';
const oneAvoidWasm = () => ({
  name: 'kavor-one-avoid-wasm',
  enforce: 'pre' as const,
  apply: 'build' as const,
  transform(code: string, id: string) {
    return id.startsWith(avoidDir) && code.includes(avoidOwnWasm) ? { code: code.replace(avoidOwnWasm, '""'), map: null } : undefined;
  },
});

export default defineConfig(({ mode }) => {
  const { banner, workerBanner } = banners(mode);
  return {
    base: '/',
    plugins: [bannerFirst(banner)],
    resolve: {
      // The package's exports do not name its WebAssembly file.
      alias: { 'libavoid-wasm': `${avoidDir}dist` },
    },
    esbuild: { jsx: 'automatic', jsxImportSource: 'preact', legalComments: 'inline' },
    server: {
      port: 5173,
      strictPort: true,
      proxy: {
        '/api': { target: engine, changeOrigin: false },
        '/health': { target: engine, changeOrigin: false },
        '/ws': { target: engine, ws: true, changeOrigin: false },
      },
    },
    worker: {
      format: 'es',
      plugins: () => [oneAvoidWasm()],
      rollupOptions: {
        output: {
          inlineDynamicImports: true,
          // layout-worker-… and routing-worker-…, after their sources.
          entryFileNames: 'assets/[name]-[hash].js',
          banner: (chunk: { name: string }) => (chunk.name === 'routing-worker' ? workerBanner : banner),
        },
      },
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      cssCodeSplit: false,
      modulePreload: { polyfill: false },
      sourcemap: false,
      target: 'es2022',
      assetsInlineLimit: (file: string) => (file.endsWith('.wasm') ? true : undefined),
      rollupOptions: {
        output: {
          entryFileNames: 'assets/index-[hash].js',
          chunkFileNames: 'assets/[name]-[hash].js',
          assetFileNames: (info) =>
            (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/style-[hash][extname]' : 'assets/[name]-[hash][extname]',
          banner,
        },
      },
    },
    test: {
      environment: 'node',
      include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
      // The layout and routing tests start ELK and libavoid for real; on a
      // busy two-core machine that alone can pass Vitest's 5 s default.
      // Speed is measured by the benchmarks, not here.
      testTimeout: 60000,
    },
  };
});
