import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill, PAGE_ORIGIN } from './harness.mjs';
import { createUser, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const MANAGER = { email: 'manager@till.test', password: 'manager-secret-1' };
const SIGN_IN = '[data-pos-screen="sign-in"]';
const TAB_ROW = '[data-pos-tab-row]';
// Wide enough for every tab of the retail owner on one row.
const WIDE = { width: 2600, height: 900 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const bound = (till) => ({
  get_industry_code: 1,
  onboarding_get_status: { state: 'Bound', industry: 1, displayName: 'Page Test Shop' },
  get_api_port: till.port,
});

async function signIn(page, { email, password }) {
  const form = page.locator(SIGN_IN);
  await form.waitFor();
  await form.getByLabel('Username or email').fill(email);
  await form.getByLabel('Password').fill(password);
  await form.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Logout' }).waitFor();
  // The form moves to the dashboard after reading the permissions; a hash set earlier is lost.
  await page.waitForFunction(() => window.location.hash.startsWith('#/dashboard'));
}

async function hashBecomes(page, hash) {
  await page.waitForFunction((wanted) => window.location.hash === wanted, hash);
}

// The sections of the tabs on the row, then those in the "More" menu (opened for the count).
const rowTabs = (page) =>
  page.locator(`${TAB_ROW} > a[data-pos-tab]`).evaluateAll((links) => links.map((link) => link.dataset.posTab));

async function tabsAre(page, sections) {
  await page.waitForFunction(
    ({ selector, wanted }) =>
      JSON.stringify([...document.querySelectorAll(selector)].map((link) => link.dataset.posTab)) === JSON.stringify(wanted),
    { selector: `${TAB_ROW} > a[data-pos-tab]`, wanted: sections },
  );
}

// Answers a request of the page with the till's own CORS headers and a changed JSON body.
async function answerChanged(route, change) {
  if (route.request().method() === 'OPTIONS') return route.continue();
  const response = await route.fetch();
  return route.fulfill({ response, json: change(await response.json()) });
}

describe('the signed-in shell of a retail till', () => {
  let till;
  let managerId;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
    await createUser(till, owner.accessToken, { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
    const manager = await createUser(till, owner.accessToken, { email: MANAGER.email, role: 2, password: MANAGER.password, firstName: 'Mana' });
    managerId = manager.id;
  });
  after(async () => {
    await till?.stop();
  });

  async function withPage(body, options = {}) {
    const opened = await openTill(browser, { answers: { ...bound(till), ...(options.answers ?? {}) }, clock: options.clock });
    try {
      if (options.viewport) await opened.page.setViewportSize(options.viewport);
      await body(opened);
    } finally {
      await opened.close();
    }
  }

  it('shows the owner the tabs of the feature settings in the retail order, with the store and register chips', async () => {
    await withPage(
      async ({ page }) => {
        await signIn(page, OWNER);
        await hashBecomes(page, '#/dashboard/overview');
        // Read with the page's own session: another sign-in would end it.
        const token = await page.evaluate(() => window.localStorage.getItem('token'));
        const answer = await tillRequest(till, 'GET', '/api/settings/features', { token });
        const context = await tillRequest(till, 'GET', '/api/terminals/context', { token });
        const expected = answer.json.navSections.filter((section) => {
          const flag = SECTION_FLAGS[section];
          return flag === undefined || answer.json.features[flag] !== false;
        });
        await tabsAre(page, [...expected, 'notifications']);
        assert.equal(expected[0], 'overview');
        assert.equal(expected.at(-1), 'sync');
        await page.getByRole('heading', { name: 'Page Test Shop - Quorvel POS' }).waitFor();

        const location = context.json.locations[0];
        const register = context.json.registers[0];
        await page.locator('[data-pos-chip="store"]').getByText(location.name).waitFor();
        await page.locator('[data-pos-chip="register"]').getByText(register.name).waitFor();
        const stored = await page.evaluate(() => JSON.parse(window.localStorage.getItem('pos-terminal-v1')));
        assert.deepEqual(stored, {
          state: { selectedLocationId: location.id, selectedRegisterId: register.id, lastReceiptOrderId: null },
          version: 0,
        });

        await page.evaluate(() => (window.location.hash = '#/dashboard/settings'));
        const screen = page.locator('[data-pos-screen="settings"]');
        await screen.getByRole('tab', { name: 'General' }).waitFor();
        assert.equal(await page.locator('[data-pos-placeholder="Settings"]').count(), 0);
        assert.equal(await page.locator(`${TAB_ROW} a[aria-current="page"]`).getAttribute('data-pos-tab'), 'settings');
      },
      { viewport: WIDE },
    );
  });

  it('sends a cashier who opens the settings to the landing route', async () => {
    await withPage(async ({ page }) => {
      await signIn(page, CASHIER);
      await hashBecomes(page, '#/dashboard/overview');
      await page.evaluate(() => (window.location.hash = '#/dashboard/settings'));
      await hashBecomes(page, '#/dashboard/overview');
      assert.equal(await page.locator('[data-pos-screen="settings"]').count(), 0);
      assert.equal((await rowTabs(page)).includes('settings'), false);
    }, { viewport: WIDE });
  });

  it('shows a manager "Users" only once the owner grants users.manage', async () => {
    await withPage(async ({ page }) => {
      await signIn(page, MANAGER);
      await page.locator(`${TAB_ROW} a[data-pos-tab="settings"]`).waitFor();
      const before = await rowTabs(page);
      assert.equal(before.includes('users'), false);
      assert.equal(before.includes('audit'), false);

      const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
      const grant = await tillRequest(till, 'PUT', `/api/users/${managerId}/permission-overrides/users.manage`, {
        token: owner.accessToken,
        body: { permission: 'users.manage', isAllowed: true, reason: 'runs the staff list' },
      });
      assert.equal(grant.status, 200, grant.text);

      // The owner's sign-in ended the page's session; the manager signs in again.
      await page.evaluate(() => window.localStorage.clear());
      await page.evaluate(() => (window.location.hash = '#/login'));
      await page.reload();
      await signIn(page, MANAGER);
      await page.locator(`${TAB_ROW} a[data-pos-tab="users"]`).waitFor();
      assert.equal((await rowTabs(page)).includes('audit'), false);
    }, { viewport: WIDE });
  });

  it('drops "Customers" when the features change and reloads them at once on focus', async () => {
    await withPage(
      async ({ page }) => {
        let customersOff = false;
        let reads = 0;
        await page.route('**/api/settings/features*', (route) =>
          answerChanged(route, (answer) => {
            reads += 1;
            if (customersOff) answer.features.EnableCustomerManagement = false;
            return answer;
          }),
        );
        await signIn(page, OWNER);
        const customers = page.locator(`${TAB_ROW} a[data-pos-tab="customers"]`);
        await customers.waitFor();
        // The landing follows the first answer: no first read is still on its way when the clock moves.
        await hashBecomes(page, '#/dashboard/overview');
        const first = reads;
        customersOff = true;
        await page.clock.runFor(45_000);
        await customers.waitFor({ state: 'detached' });
        assert.equal(reads, first + 1);

        customersOff = false;
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await customers.waitFor();
        assert.equal(reads, first + 2);
      },
      { viewport: WIDE, clock: true },
    );
  });

  it('moves the last tabs into "More" in a narrow window, active while one of them is open', async () => {
    await withPage(
      async ({ page }) => {
        await signIn(page, OWNER);
        const more = page.getByRole('button', { name: 'More navigation tabs' });
        await more.waitFor();
        const shown = await rowTabs(page);
        assert.ok(shown.length > 0 && shown.length < 15, `row holds ${shown.length} tabs`);
        assert.equal(shown[0], 'overview');
        assert.equal(await more.getAttribute('data-pos-more-active'), 'false');
        await more.click();
        const menu = page.getByRole('menu', { name: 'More navigation tabs' });
        const hidden = await menu.locator('a[data-pos-tab]').evaluateAll((links) => links.map((link) => link.dataset.posTab));
        assert.equal(hidden.at(-1), 'notifications');
        assert.deepEqual([...shown, ...hidden].slice(0, 2), ['overview', 'checkout']);
        await menu.locator('a[data-pos-tab="sync"]').click();
        await hashBecomes(page, '#/dashboard/sync');
        await menu.waitFor({ state: 'detached' });
        assert.equal(await more.getAttribute('data-pos-more-active'), 'true');
        // The row's own box stays inside the window.
        const box = await page.locator(TAB_ROW).boundingBox();
        assert.ok(box.width <= 800);
      },
      { viewport: { width: 800, height: 700 } },
    );
  });

  it('counts thirteen unread notices as "9+"', async () => {
    await withPage(async ({ page }) => {
      await page.evaluate(() => {
        const notifications = Array.from({ length: 13 }, (_, index) => ({
          id: `seeded-${index}`,
          title: `Notice ${index}`,
          message: 'Seeded',
          severity: 'info',
          category: 'system',
          actionable: false,
          createdAt: new Date(Date.UTC(2025, 0, 1, 0, index)).toISOString(),
        }));
        window.localStorage.setItem('pos-notifications-v1', JSON.stringify({ state: { notifications }, version: 0 }));
      });
      await page.reload();
      await signIn(page, OWNER);
      const tab = page.locator(`${TAB_ROW} a[data-pos-tab="notifications"]`);
      assert.equal(await tab.locator('[data-pos-unread-badge]').textContent(), '9+');
      await tab.click();
      await page.getByRole('heading', { name: 'Notification Center' }).waitFor();
    }, { viewport: WIDE });
  });

  it('enters focus mode through the window, follows its resize, and hides "Focus" while maximized', async () => {
    await withPage(async ({ page, calls }) => {
      await signIn(page, OWNER);
      await page.getByRole('button', { name: 'Focus', exact: true }).click();
      await page.waitForFunction(() =>
        window.__FAKE_BRIDGE_CALLS__.some((call) => call.cmd === 'plugin:window|set_fullscreen'),
      );
      const set = (await calls()).filter((call) => call.cmd === 'plugin:window|set_fullscreen');
      assert.deepEqual(set.map((call) => call.args.value), [true]);
      await page.evaluate(() => window.__FAKE_BRIDGE_EMIT__('webshell://resize', { width: 1920, height: 1080 }));
      await page.getByRole('button', { name: 'Exit focus' }).waitFor();
      // In full screen the title bar keeps only "Close".
      await page.locator('[data-pos-window-controls] button[aria-label="Minimize"]').waitFor({ state: 'detached' });

      await page.evaluate(() => {
        window.__FAKE_WINDOW__.fullscreen = false;
        window.__FAKE_WINDOW__.maximized = true;
        window.__FAKE_BRIDGE_EMIT__('webshell://resize', { width: 1920, height: 1080 });
      });
      await page.getByRole('button', { name: /^(Focus|Exit focus)$/ }).waitFor({ state: 'detached' });
    });
  });

  it('signs out to "#/login" and forgets the terminal selection', async () => {
    await withPage(async ({ page }) => {
      await signIn(page, CASHIER);
      await page.waitForFunction(() => window.localStorage.getItem('pos-terminal-v1') !== null);
      await page.getByRole('button', { name: 'Logout' }).click();
      await page.locator(SIGN_IN).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      assert.equal(await page.evaluate(() => window.localStorage.getItem('pos-terminal-v1')), null);
      assert.equal(new URL(page.url()).origin, PAGE_ORIGIN);
    });
  });
});

describe('a till published with its own modules', () => {
  it('has no "Audit" tab and corrects "#/dashboard/audit" to the first visible tab', async () => {
    const till = await startTill();
    let opened;
    try {
      await publishTenant(till, 1, { moduleKeys: ['dashboard', 'checkout', 'inventory', 'transactions', 'register', 'users', 'sync'] });
      opened = await openTill(browser, { answers: bound(till) });
      const { page } = opened;
      await page.setViewportSize(WIDE);
      await signIn(page, OWNER);
      await hashBecomes(page, '#/dashboard/overview');
      await page.locator(`${TAB_ROW} a[data-pos-tab="users"]`).waitFor();
      const tabs = await rowTabs(page);
      assert.equal(tabs.includes('audit'), false);
      assert.equal(tabs.includes('customers'), false);
      await page.evaluate(() => (window.location.hash = '#/dashboard/checkout'));
      await hashBecomes(page, '#/dashboard/checkout');
      await page.evaluate(() => (window.location.hash = '#/dashboard/audit'));
      assert.equal(tabs[0], 'overview');
      await hashBecomes(page, '#/dashboard/overview');
      assert.equal(await page.locator('[data-pos-placeholder="Audit"]').count(), 0);
    } finally {
      await opened?.close();
      await till.stop();
    }
  });
});

// The feature flag of each section, as the navigation reads it.
const SECTION_FLAGS = {
  overview: 'EnableDashboard',
  checkout: 'EnableCheckout',
  customers: 'EnableCustomerManagement',
  inventory: 'EnableInventory',
  purchasing: 'EnablePurchasing',
  promotions: 'EnablePromotions',
  transactions: 'EnableTransactions',
  register: 'EnableRegisterSessions',
  payments: 'EnablePayments',
  reports: 'EnableReports',
  users: 'EnableUserManagement',
  audit: 'EnableAudit',
  settings: 'EnableSettings',
  sync: 'EnableSync',
};
