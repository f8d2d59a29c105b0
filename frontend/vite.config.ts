import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { playwright } from '@vitest/browser-playwright';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The six families the settings screen offers; each ships one variable-weight file per subset.
export const FONT_FAMILIES = [
  'commissioner',
  'ibm-plex-sans',
  'manrope',
  'noto-sans',
  'nunito-sans',
  'source-sans-3',
] as const;

// The boot page and the style sheets name the fonts as /fonts/<family>-<subset>.woff2, so the
// files must sit in the public folder under those names before Vite resolves any CSS url().
// Copying only changed files keeps their times, so a later build sees nothing new.
function fontFiles(): Plugin {
  return {
    name: 'pos-font-files',
    configResolved(config) {
      const target = join(config.publicDir || join(here, 'public'), 'fonts');
      mkdirSync(target, { recursive: true });
      for (const family of FONT_FAMILIES) {
        for (const subset of ['latin', 'latin-ext']) {
          const source = join(
            here,
            'node_modules/@fontsource-variable',
            family,
            'files',
            `${family}-${subset}-wght-normal.woff2`,
          );
          const dest = join(target, `${family}-${subset}.woff2`);
          const bytes = readFileSync(source);
          if (!existsSync(dest) || !readFileSync(dest).equals(bytes)) copyFileSync(source, dest);
        }
      }
    },
  };
}

const CHROMIUM = process.env.POS_CHROMIUM || '/usr/bin/chromium';

// The same switches as the page tests' harness: nothing in the test browser reaches the network.
function chromiumArgs(): string[] {
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

export default defineConfig({
  plugins: [fontFiles(), tailwindcss(), svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves the page from its own origin and every script is a module: the
    // preload polyfill would only add code to the boot script.
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    // The bundler's timing report is noise in the C++ build's output.
    rolldownOptions: { checks: { pluginTimings: false } },
  },
  // The benchmarks live outside this folder (bench/frontend); the dev server may read them too.
  server: { port: 5180, strictPort: true, fs: { allow: ['.', '../bench/frontend'] } },
  test: {
    restoreMocks: true,
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'happy-dom',
          include: ['tests/**/*.test.ts'],
          exclude: ['tests/components/**'],
          // A hang guard only: a test whose first step imports much of the application (the boot
          // tests) can take longer than the default 5 s to transform it on a loaded machine.
          testTimeout: 30_000,
          // The front end's benchmarks sit beside the till's own, in the repository's bench folder.
          benchmark: { include: ['../bench/frontend/**/*.bench.ts'] },
        },
      },
      {
        // Components laid out for real in Debian's Chromium; the npm playwright package brings
        // the driver only, never a browser of its own.
        extends: true,
        test: {
          name: 'component',
          include: ['tests/components/**/*.test.ts'],
          // A hang guard only: under a loaded ctest run a file's first browser keystroke can take
          // longer than the default 15 s while the driver warms up.
          testTimeout: 60_000,
          setupFiles: ['tests/components/setup.ts'],
          browser: {
            enabled: true,
            headless: true,
            screenshotFailures: false,
            // Under a loaded ctest run (CI runs the suites side by side) the browser can take over a
            // minute to start and load the first test file; this is a hang guard, not a speed goal.
            connectTimeout: 240_000,
            // Other runs on the same machine may hold the usual port: take the next free one.
            api: { port: 63315, strictPort: false },
            provider: playwright({ launchOptions: { executablePath: CHROMIUM, args: chromiumArgs() } }),
            instances: [{ browser: 'chromium', viewport: { width: 1280, height: 800 } }],
          },
        },
      },
    ],
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
