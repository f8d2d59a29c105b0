import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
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
  server: { port: 5180, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
