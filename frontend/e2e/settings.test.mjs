import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_HARDWARE_CONFIG, launchBrowser, openTill, PAGE_ORIGIN, SIGN_IN_SCREEN, signInOnPage, boundAnswers as bound } from './harness.mjs';
import { startPrinterListener } from './printerListener.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const MANAGER = { email: 'manager@till.test', password: 'manager-secret-1' };
const SCREEN = '[data-pos-screen="settings"]';
const TABS = ['General', 'Features', 'Hardware', 'Payments', 'Tax & Sessions', 'FBR', 'Cloud'];
// A 1 × 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});


const isApi = (request, method, path) => request.method() === method && new URL(request.url()).pathname === path;
const pageToken = (page) => page.evaluate(() => window.localStorage.getItem('token'));
const tab = (page, name) => page.locator(SCREEN).getByRole('tab', { name, exact: true });
const saveButton = (page) => page.locator(SCREEN).getByRole('button', { name: 'Save settings' });

// The sync health answered by the test in place of the till (which has no cloud to ask).
function answerHealth(page, health) {
  return page.route('**/api/sync/health', (route) =>
    route.request().method() === 'OPTIONS'
      ? route.continue()
      : route.fulfill({
          status: 200,
          headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
          body: JSON.stringify(typeof health === 'function' ? health() : health),
        }),
  );
}

// Signs in and opens the settings from the navigation, or at `path` (the address another screen
// sends the page to).
async function openSettings(page, user, path = '') {
  // Wide enough for every tab of the navigation on one row.
  await page.setViewportSize({ width: 2600, height: 900 });
  await page.locator(SIGN_IN_SCREEN).waitFor();
  await signInOnPage(page, user);
  if (path) await page.evaluate((hash) => (window.location.hash = hash), `#${path}`);
  else await page.locator('[data-pos-tab-row] a[data-pos-tab="settings"]').click();
  await page.locator(SCREEN).getByText('Changes apply to this terminal after saving.').waitFor();
  await page.locator(SCREEN).getByText('Refreshing latest local settings...').waitFor({ state: 'detached' });
}

// Saves and answers the body the page sent with the till's status.
async function save(page) {
  const sent = page.waitForRequest((request) => isApi(request, 'PUT', '/api/settings'));
  const answered = page.waitForResponse((response) => isApi(response.request(), 'PUT', '/api/settings'));
  await saveButton(page).click();
  const [request, response] = await Promise.all([sent, answered]);
  return { body: JSON.parse(request.postData()), status: response.status() };
}

async function readSettings(till, page, registerId) {
  return expectOk(tillRequest(till, 'GET', `/api/settings?registerId=${registerId}`, { token: await pageToken(page) }), 'settings');
}

async function confirmDialogs(page, typed) {
  const dialog = page.getByRole('dialog');
  await dialog.getByText('This cannot be undone.', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  await page.getByRole('dialog').getByRole('textbox', { name: 'Type RESET to confirm' }).fill(typed);
  await page.getByRole('dialog').getByRole('button', { name: 'Continue' }).click();
}

describe('the settings screen of a retail till', () => {
  let till;
  let managerId;
  let registerId;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
    const manager = await createUser(till, owner.accessToken, { email: MANAGER.email, role: 2, password: MANAGER.password, firstName: 'Mana' });
    managerId = manager.id;
    const context = await expectOk(tillRequest(till, 'GET', '/api/terminals/context', { token: owner.accessToken }), 'context');
    registerId = context.registers[0].id;
  });
  after(async () => {
    await till?.stop();
  });

  async function withPage(body, options = {}) {
    const opened = await openTill(browser, { ...options, answers: { ...bound(till, 1), ...(options.answers ?? {}) } });
    try {
      await body(opened);
    } finally {
      await opened.close();
    }
  }

  it('gives the owner seven tabs and saves tax, logo and a fiscal token', async () => {
    await withPage(async ({ page }) => {
      await openSettings(page, OWNER);
      const names = await page.locator(SCREEN).getByRole('tab').allTextContents();
      assert.deepEqual(names.map((name) => name.trim()), TABS);
      assert.equal(await saveButton(page).isDisabled(), true);

      await tab(page, 'Tax & Sessions').click();
      await page.getByLabel('Tax mode').selectOption('universal_override');
      await page.getByLabel('Universal tax rate (%)').fill('17');
      await tab(page, 'General').click();
      const file = page.locator(`${SCREEN} input[type="file"]`);
      await file.setInputFiles({ name: 'logo.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
      await page.getByText('Choose a PNG, JPEG, or WebP image.').waitFor();
      await file.setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(600 * 1024) });
      await page.getByText('Logo images must be 512 KB or smaller.').waitFor();
      await file.setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: PNG });
      await page.locator(`${SCREEN} img[src^="data:image/png;base64,"]`).waitFor();
      assert.equal((await save(page)).status, 200);

      const saved = await readSettings(till, page, registerId);
      assert.equal(saved.tax.mode, 'universal_override');
      assert.equal(saved.tax.universalRate, 0.17);
      assert.match(saved.branding.receiptLogoDataUrl, /^data:image\/png;base64,/);

      await tab(page, 'FBR').click();
      await page.getByLabel('Integration mode').selectOption('Cloud');
      await page.getByLabel('Bearer token (cloud mode)').fill('tok-9');
      const cached = await page.evaluate((key) => window.localStorage.getItem(key), `quorvel.retail.settings.v1:${registerId}`);
      assert.equal(cached.includes('tok-9'), false);
      assert.equal((await save(page)).status, 200);
      await page.getByText('A token is saved on the server. Enter a new value to replace it.').waitFor();
      assert.equal(await page.getByLabel('Bearer token (cloud mode)').inputValue(), '********');
      assert.equal((await readSettings(till, page, registerId)).fbr.cloudToken, '********');
    });
  });

  it('keeps branding and tax from a manager until the owner grants the fiscal key', async () => {
    await withPage(async ({ page }) => {
      await openSettings(page, MANAGER);
      await page.getByText('Sign in with the owner account to change receipt branding.').waitFor();
      assert.equal(await page.getByLabel('Header text').isDisabled(), true);
      await tab(page, 'Tax & Sessions').click();
      await page.getByText('Only an owner can change tax settings. These values are shown read-only.').waitFor();
      assert.equal(await page.getByLabel('Tax mode').isDisabled(), true);

      await tab(page, 'Hardware').click();
      await page.getByLabel('Cash drawer pin').fill('3');
      const { body, status } = await save(page);
      assert.equal(status, 200);
      assert.equal('branding' in body, false);
      assert.equal((await readSettings(till, page, registerId)).hardware.drawerPin, 3);

      await tab(page, 'FBR').click();
      await page.getByLabel('Integration mode').selectOption('Cloud');
      await page.getByLabel('Production URL').fill('https://fiscal.example.test/post');
      assert.equal((await save(page)).status, 403);
      await page
        .getByText('Only a user with the settings.fiscal_tax.manage permission can change tax or fiscal endpoint settings.')
        .waitFor();
      assert.equal(await saveButton(page).isEnabled(), true);

      await page.getByRole('tab', { name: 'Cloud' }).click();
      await page.getByRole('button', { name: 'Reset Everything' }).click();
      await confirmDialogs(page, 'RESET');
      const alert = page.getByRole('alertdialog');
      await alert.getByText('Reset failed').waitFor();
      await alert.getByText('Owner role is required.').waitFor();
      await alert.getByRole('button', { name: 'OK' }).click();

      const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
      const grant = await tillRequest(till, 'PUT', `/api/users/${managerId}/permission-overrides/settings.fiscal_tax.manage`, {
        token: owner.accessToken,
        body: { permission: 'settings.fiscal_tax.manage', isAllowed: true, reason: 'keeps the tax' },
      });
      assert.equal(grant.status, 200, grant.text);
      // The owner's sign-in ended the page's session; the manager signs in again.
      await page.evaluate(() => window.localStorage.clear());
      await page.evaluate(() => (window.location.hash = '#/login'));
      await page.reload();
      await openSettings(page, MANAGER);
      await tab(page, 'Tax & Sessions').click();
      assert.equal(await page.getByLabel('Tax mode').isEnabled(), true);
    });
  });

  it('switches a module only while the cloud answers, and shows the refusal with the box still ticked', async () => {
    await withPage(async ({ page }) => {
      // A till linked to the cloud: the cloud decides, and this time it refuses.
      await answerHealth(page, { ok: true, cloudReachable: true, cloudLinked: true });
      await page.route('**/api/settings/modules', (route) =>
        route.request().method() === 'OPTIONS'
          ? route.continue()
          : route.fulfill({
              status: 502,
              headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
              body: JSON.stringify({ error: 'module_sync_failed', message: 'cloud rejected the request with HTTP 500', runtime: 'desktop-native' }),
            }),
      );
      await openSettings(page, OWNER);
      await tab(page, 'Features').click();
      const customers = page.getByRole('checkbox', { name: 'Customers', exact: true });
      assert.equal(await customers.isChecked(), true);
      const sent = page.waitForRequest((request) => isApi(request, 'PUT', '/api/settings/modules'));
      await customers.click();
      const body = JSON.parse((await sent).postData());
      assert.equal(body.moduleKeys.includes('customers'), false);
      assert.equal(body.moduleKeys.includes('checkout'), true);
      await page.getByText('A server error occurred. Please try again.').waitFor();
      assert.equal(await customers.isChecked(), true);

      // The linked till's cloud stops answering: the open tab closes.
      await page.unroute('**/api/sync/health');
      await answerHealth(page, { ok: false, cloudReachable: false, cloudLinked: true });
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction(() => document.getElementById('settings-tab-features')?.disabled === true);
      assert.equal(await tab(page, 'General').getAttribute('aria-selected'), 'true');
    });
  });

  it('shows the clock drift of the cloud health', async () => {
    await withPage(async ({ page }) => {
      await answerHealth(page, () => ({ ok: true, cloudReachable: true, serverTime: new Date(Date.now() - 400_000).toISOString() }));
      await openSettings(page, OWNER);
      await tab(page, 'Cloud').click();
      await page.getByText('Cloud reachable').waitFor();
      await page.getByText(/^(399|400|401)s$/).waitFor();
      await page.getByText('This terminal clock differs from server time by more than 5 minutes.', { exact: false }).waitFor();
    });
  });

  it('chooses a network printer, tests the unsaved width and hands the saved configuration to the shell', async () => {
    const printer = await startPrinterListener();
    try {
      const listed = [{ name: printer.name, interface_type: 'NETWORK', identifier: '127.0.0.1', status: 'Ready' }];
      await withPage(
        async ({ page, calls }) => {
          await openSettings(page, OWNER);
          await tab(page, 'Hardware').click();
          await page.getByLabel('Detected printer').selectOption(printer.name);
          assert.equal(await page.getByLabel('Printer connection').inputValue(), 'Network');
          assert.equal(await page.getByLabel('Printer IP address').inputValue(), '127.0.0.1');
          await page.getByLabel('Receipt roll width').selectOption('58');
          assert.equal(await page.getByLabel('Network printer port').inputValue(), String(printer.port));
          await page.getByRole('button', { name: 'Test print' }).click();
          await page.getByText(`Test print sent to the network printer at 127.0.0.1:${printer.port}.`).waitFor();
          await page.getByRole('alertdialog').getByRole('button', { name: 'OK' }).click();
          await printer.waitForJobs(1);
          const test = (await calls()).find((call) => call.cmd === 'plugin:thermal-printer|test_thermal_printer');
          assert.equal(test.args.printTestRequest.printer_info.paper_size, 'Mm58');

          assert.equal((await save(page)).status, 200);
          await page.waitForFunction(() => window.__FAKE_BRIDGE_CALLS__.some((call) => call.cmd === 'save_hardware_config'));
          const handed = (await calls()).find((call) => call.cmd === 'save_hardware_config').args.config;
          assert.equal(handed.printerTcpPort, printer.port);
          assert.equal(handed.printerPort, printer.name);
          assert.equal(handed.printerPaperWidthMm, 58);
          assert.equal(handed.barcodeMaxKeyDelayMs, 50);
          assert.equal(handed.printerIpAddress, '127.0.0.1');
        },
        { thermalPrinter: true, answers: { 'plugin:thermal-printer|list_thermal_printers': listed } },
      );
    } finally {
      await printer.close();
    }

    await withPage(
      async ({ page }) => {
        await openSettings(page, OWNER);
        await tab(page, 'Hardware').click();
        await page.getByLabel('Cash drawer pin').fill('4');
        assert.equal((await save(page)).status, 200);
        const alert = page.getByRole('alertdialog');
        await alert.getByText('Printer settings').waitFor();
        await alert.getByText('printer runtime down').waitFor();
        assert.equal((await readSettings(till, page, registerId)).hardware.printerPaperWidth, 58);
      },
      {
        answers: {
          // The shell holds what the first page handed it.
          get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPaperWidthMm: 58 },
          save_hardware_config: { reject: 'printer runtime down' },
        },
      },
    );

    await withPage(
      async ({ page }) => {
        // The receipt dialog's "Print settings" opens the hardware section.
        await openSettings(page, OWNER, '/dashboard/settings?tab=hardware');
        assert.equal(await tab(page, 'Hardware').getAttribute('aria-selected'), 'true');
        const port = page.getByLabel('Network printer port');
        await page.waitForFunction(
          () => [...document.querySelectorAll('input[type="number"]')].some((input) => input.value === '9200'),
        );
        assert.equal(await port.inputValue(), '9200');
        assert.equal(await saveButton(page).isDisabled(), true);
      },
      { answers: { get_hardware_config: { printerConnectionType: 'Network', printerPort: 'P', printerTcpPort: 9200 } } },
    );
  });

  it('wipes the till for the owner who types reset, back to the set-up wizard', async () => {
    await withPage(
      async ({ page }) => {
        await openSettings(page, OWNER);
        await tab(page, 'Cloud').click();
        const posted = page.waitForRequest((request) => isApi(request, 'POST', '/api/system/factory-reset'));
        await page.getByRole('button', { name: 'Reset Everything' }).click();
        await confirmDialogs(page, 'reset ');
        assert.deepEqual(JSON.parse((await posted).postData()), { confirmation: 'RESET' });
        await page.getByText('Set up this register').waitFor({ timeout: 30_000 });
        assert.equal(await page.evaluate(() => window.localStorage.getItem('token')), null);
      },
      { answers: { onboarding_get_status: { fromTill: `http://127.0.0.1:${till.port}/api/onboarding/status` } } },
    );
  });
});

describe('the settings screen of a restaurant till', () => {
  let till;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 4);
  });
  after(async () => {
    await till?.stop();
  });

  it('turns Tables on and Orders off with no cloud, keeping every other module on', async () => {
    const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
    const published = ['dashboard', 'quick-order', 'orders', 'kitchen', 'inventory', 'categories', 'transactions', 'register',
      'payments', 'customers', 'reports', 'users', 'audit', 'settings', 'sync'];
    await expectOk(tillRequest(till, 'PUT', '/api/settings/modules', { token: owner.accessToken, body: { moduleKeys: published } }), 'modules');
    const opened = await openTill(browser, { answers: bound(till, 4) });
    try {
      const { page } = opened;
      await openSettings(page, OWNER);
      // A tenant made on this till: the tab is open although no cloud answers.
      await tab(page, 'Features').click();
      const box = (name) => page.locator(SCREEN).getByRole('checkbox', { name, exact: true });
      await box('Tables').waitFor();
      assert.equal(await box('Tables').isChecked(), false);
      for (const [name, on] of [['Tables', true], ['Orders', false]]) {
        const answered = page.waitForResponse((response) => isApi(response.request(), 'PUT', '/api/settings/modules'));
        await box(name).click();
        assert.equal((await answered).status(), 200);
        await page.waitForFunction(
          ([label, want]) => [...document.querySelectorAll('input[type="checkbox"]')].some((input) => input.getAttribute('aria-label') === label && input.checked === want && !input.disabled),
          [name, on],
        );
      }
      const features = await expectOk(tillRequest(till, 'GET', '/api/settings/features', { token: await pageToken(page) }), 'features');
      assert.equal(features.EnableTableManagement, true);
      assert.equal(features.EnableOrders, false);
      for (const flag of ['EnableKitchenDisplay', 'EnableCustomerManagement', 'EnableReports', 'EnableAudit', 'EnableQuickOrder']) {
        assert.equal(features[flag], true, flag);
      }
    } finally {
      await opened.close();
    }
  });

  it('has no pricing section and saves the default order type', async () => {
    const opened = await openTill(browser, { answers: bound(till, 4) });
    try {
      const { page } = opened;
      await openSettings(page, OWNER);
      await tab(page, 'Tax & Sessions').click();
      await page.getByRole('heading', { name: 'Sales Tax' }).waitFor();
      assert.equal(await page.getByText('On-the-fly Pricing').count(), 0);
      await tab(page, 'General').click();
      await page.getByRole('button', { name: 'Takeaway' }).click();
      assert.equal((await save(page)).status, 200);
      const token = await pageToken(page);
      const context = await expectOk(tillRequest(till, 'GET', '/api/terminals/context', { token }), 'context');
      const settings = await expectOk(
        tillRequest(till, 'GET', `/api/settings?registerId=${context.registers[0].id}`, { token }),
        'settings',
      );
      assert.equal(settings.restaurant.defaultOrderType, 1);
    } finally {
      await opened.close();
    }
  });
});
