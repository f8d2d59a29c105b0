// What the build leaves in frontend/dist for the executable to embed.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { DIST_DIR } from './harness.mjs';

const FAMILIES = ['commissioner', 'ibm-plex-sans', 'manrope', 'noto-sans', 'nunito-sans', 'source-sans-3'];

describe('built page', () => {
  const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');

  it('carries the static boot screen and exactly one module script from the assets folder', () => {
    assert.match(html, /<title>Quorvel POS<\/title>/);
    const screen = html.slice(html.indexOf('data-pos-boot-screen'), html.indexOf('<div id="root">'));
    assert.match(screen, /Loading POS/);
    assert.match(screen, /Starting POS services\.\.\./);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0][1], /type="module"/);
    assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
    assert.equal(scripts[0][2].trim(), '');
  });

  it('holds the twelve font files, the logo and both icons', () => {
    const fonts = readdirSync(join(DIST_DIR, 'fonts')).sort();
    const expected = FAMILIES.flatMap((family) => [`${family}-latin-ext.woff2`, `${family}-latin.woff2`]).sort();
    assert.deepEqual(fonts, expected);
    for (const font of fonts) assert.equal(readFileSync(join(DIST_DIR, 'fonts', font)).subarray(0, 4).toString(), 'wOF2');
    assert.deepEqual(readFileSync(join(DIST_DIR, 'quorvel-logo.png')).subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([...readFileSync(join(DIST_DIR, 'favicon.ico')).subarray(0, 4)], [0, 0, 1, 0]);
    assert.match(readFileSync(join(DIST_DIR, 'favicon.svg'), 'utf8'), /^<svg /);
  });
});
