import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const FOUR_HOURS = 14_400_000;
const bound = { state: 'Bound', industry: 1 };

// The boot loader starts the check as soon as the updater's module has run. Importing the same
// module from the test settles after the loader's own import, so the timers are set by then.
async function updaterStarted({ page, requested }) {
  const deadline = Date.now() + 10_000;
  let path;
  while (!(path = requested.find((p) => p.startsWith('/assets/desktopUpdater-')))) {
    if (Date.now() > deadline) throw new Error('the boot loader never loaded the updater');
    await new Promise((resolve) => setImmediate(resolve));
    await page.evaluate(() => undefined);
  }
  await page.evaluate((url) => import(url), path);
}

const storedNotices = (page) =>
  page.evaluate(() => JSON.parse(window.localStorage.getItem('pos-notifications-v1') ?? 'null'));

describe('update notice', () => {
  it('announces the version that the shell staged, 12 s after the application is up', async () => {
    const till = await openTill(browser, {
      answers: { get_industry_code: 1, onboarding_get_status: bound, desktop_stage_update: '1.0.17' },
      clock: true,
    });
    try {
      const { page, calls } = till;
      await page.locator('[data-pos-screen="sign-in"]').waitFor();
      await updaterStarted(till);
      // The store saved its empty list when it started.
      assert.deepEqual(await storedNotices(page), { state: { notifications: [] }, version: 0 });
      // The page's clock keeps running on its own, so the exact moment is the unit tests' matter.
      await page.clock.runFor(12_000);
      await page.waitForFunction(() =>
        (window.localStorage.getItem('pos-notifications-v1') ?? '').includes('pos-update-1.0.17'),
      );
      const [notice] = (await storedNotices(page)).state.notifications;
      assert.equal(notice.title, 'Update ready');
      assert.equal(
        notice.message,
        'Version 1.0.17 has been downloaded and will be applied automatically the next time you restart the POS.',
      );
      assert.match(notice.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      // The four-hourly check finds the same version and adds nothing.
      await page.clock.runFor(FOUR_HOURS);
      await page.waitForFunction(
        () => window.__FAKE_BRIDGE_CALLS__.filter((call) => call.cmd === 'desktop_stage_update').length === 2,
      );
      assert.equal((await storedNotices(page)).state.notifications.length, 1);
      assert.deepEqual(
        (await calls()).filter((call) => call.cmd === 'desktop_stage_update').map((call) => call.args),
        [{}, {}],
      );
    } finally {
      await till.close();
    }
  });

  it('never asks the shell when the application could not load', async () => {
    const till = await openTill(browser, {
      answers: { get_industry_code: 1, onboarding_get_status: bound, desktop_stage_update: '1.0.17' },
      failPaths: [/^\/assets\/App-/],
      clock: true,
    });
    try {
      const { page, calls } = till;
      await page.getByText('Could not start the workspace').waitFor();
      await page.clock.runFor(FOUR_HOURS + 12_000);
      assert.ok(!(await calls()).some((call) => call.cmd === 'desktop_stage_update'));
      assert.equal(await storedNotices(page), null);
    } finally {
      await till.close();
    }
  });
});
