// The sample menu in the built page against a real till: from the click on "Add products from
// sample menu" to the dialog's dishes drawn, and from "Add 57 products" to the dishes listed on
// the menu screen. The goal on an idle machine is within a second of each click; the till answers
// its part in tens of milliseconds, so what is left is the page's own. Not a test: it prints the
// median and worst of its rounds and writes them to sample-menu-page.json under --out.
//
//   node bench/frontend/sampleMenu.page.mjs [--rounds 5] [--out build/bench]
//
// Needs the built page (frontend/dist, POS_FRONTEND_DIST) and the till (build/pos, POS_TILL_BINARY).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from '../../frontend/e2e/harness.mjs';
import { OWNER, publishTenant, startTill } from '../../frontend/e2e/till.mjs';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' }, out: { type: 'string', default: 'build/bench' } } });
const ROUNDS = Math.max(1, Number(values.rounds) || 5);

// Two animation frames after the wanted state: what the page changed is drawn.
const drawn = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

async function round(browser) {
  const till = await startTill();
  try {
    await publishTenant(till, 4);
    const opened = await openTill(browser, { answers: boundAnswers(till, 4) });
    const { page } = opened;
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, /^Products & Categories/);
      const screen = page.locator('[data-pos-screen="menu-products"]');
      await screen.getByText('No products yet').waitFor();

      let started = performance.now();
      await screen.getByRole('button', { name: 'Add products from sample menu' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add menu products' });
      await dialog.locator('[data-menu-sample-dish="Kulfi"]').waitFor();
      await dialog.getByText('57 of 57 selected').waitFor();
      await drawn(page);
      const open = performance.now() - started;

      started = performance.now();
      await dialog.getByRole('button', { name: 'Add 57 products' }).click();
      await page.getByRole('alertdialog').getByText('Done! Added 57 products and 7 categories.').waitFor({ timeout: 60_000 });
      await screen.locator('[data-menu-row]').first().waitFor();
      await drawn(page);
      const add = performance.now() - started;
      return { open, add };
    } finally {
      await opened.close?.();
      await page.close().catch(() => {});
    }
  } finally {
    await till.stop();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const browser = await launchBrowser();
const rounds = [];
try {
  for (let at = 0; at < ROUNDS; at++) rounds.push(await round(browser));
} finally {
  await browser.close();
}
const figures = Object.fromEntries(
  ['open', 'add'].map((step) => {
    const times = rounds.map((entry) => entry[step]);
    return [step, { medianMs: Math.round(median(times)), worstMs: Math.round(Math.max(...times)) }];
  }),
);
console.log('sample menu, from the click to the page drawn (ms)');
console.log(`  dialog with its dishes   median ${figures.open.medianMs}   worst ${figures.open.worstMs}`);
console.log(`  dishes on the menu       median ${figures.add.medianMs}   worst ${figures.add.worstMs}`);
const out = resolve(values.out);
mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'sample-menu-page.json'), `${JSON.stringify({ rounds: ROUNDS, ...figures }, null, 2)}\n`);
