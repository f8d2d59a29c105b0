import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, PAGE_ORIGIN, SIGN_IN_SCREEN, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

// The users, access control, audit and payments screens of a retail till, signed in as the owner
// (and once as a manager who may manage users).

const MANAGER = { email: 'manager@till.test', password: 'manager-secret-1' };
const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const USERS = '[data-pos-screen="users"]';
const PAYMENTS = '[data-pos-screen="payments"]';
const AUDIT = '[data-pos-screen="audit"]';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Waits for `check` to hold, for what the page has already sent; the limit only guards a hang
// and holds on a loaded machine.
async function until(check, what) {
  const deadline = Date.now() + 60_000;
  while (!check()) {
    if (Date.now() > deadline) assert.fail(`never saw ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const isApi = (request, method, path) => request.method() === method && new URL(request.url()).pathname === path;

// A JSON answer in place of the till's, with the page's origin allowed.
function fulfil(route, status, body) {
  if (route.request().method() === 'OPTIONS') return route.continue();
  return route.fulfill({
    status,
    headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
}

describe('the back-office screens of a retail till', () => {
  let till;
  let ids;
  let scope;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const manager = await createUser(till, token, { email: MANAGER.email, password: MANAGER.password, role: 2, firstName: 'Mana', lastName: 'Ger' });
    const cashier = await createUser(till, token, {
      email: CASHIER.email,
      password: CASHIER.password,
      role: 3,
      firstName: 'Cash',
      lastName: 'Ier',
      username: 'cash.ier',
      requirePasswordChange: false,
    });
    ids = { manager: manager.id, cashier: cashier.id };
    await expectOk(
      tillRequest(till, 'PUT', `/api/users/${ids.manager}/permission-overrides/users.manage`, {
        token,
        body: { permission: 'users.manage', isAllowed: true, reason: 'Owner permission configuration' },
      }),
      'override',
    );
    scope = await terminalContext(till, token);
    const product = await expectOk(
      tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(scope.location.id)}`, {
        token,
        body: { name: 'Tea', sku: 'TEA', price: 50, taxRate: 0, initialStock: 10 },
      }),
      'product',
    );
    await expectOk(
      tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: scope.register.id, openingFloat: 0 } }),
      'register session',
    );
    for (const index of [1, 2]) {
      await expectOk(
        tillRequest(till, 'POST', `/api/orders?registerId=${encodeURIComponent(scope.register.id)}`, {
          token,
          body: {
            idempotencyKey: `back-office-${index}`,
            items: [{ productId: product.id, productName: 'Tea', quantity: index, unitPrice: 50, lineTotal: 50 * index, taxRate: 0 }],
            subtotal: 50 * index,
            tax: 0,
            total: 50 * index,
            amountPaid: 50 * index,
            payments: [{ method: 1, amount: 50 * index }],
          },
        }),
        'sale',
      );
    }
  });
  after(async () => {
    await till?.stop();
  });

  // The page signed in as `user` on the screen `name`; `api` reads the till with the page's own
  // token (the till keeps one session); `routes` are the page's interceptions.
  async function withScreen(user, name, screen, body, { routes } = {}) {
    const opened = await openTill(browser, { answers: boundAnswers(till, 1) });
    const { page } = opened;
    try {
      await page.setViewportSize({ width: 2200, height: 1000 });
      let token = null;
      const sent = [];
      page.on('request', (request) => {
        const auth = request.headers().authorization;
        if (auth?.startsWith('Bearer ')) token = auth.slice(7);
        const url = new URL(request.url());
        if (url.port === String(till.port) && request.method() !== 'OPTIONS') sent.push({ method: request.method(), url, body: request.postData() });
      });
      await routes?.(page);
      await page.locator(SIGN_IN_SCREEN).waitFor();
      await signInOnPage(page, user);
      await openFromNavigation(page, name);
      await page.locator(screen).waitFor();
      const api = (method, path, body) => expectOk(tillRequest(till, method, path, { token, body }), `${method} ${path}`);
      const requests = (method, path) => sent.filter((entry) => entry.method === method && entry.url.pathname === path);
      await body({ page, api, requests, sent });
    } finally {
      await opened.close();
    }
  }

  const permissionRow = (page, label) => page.locator('[data-pos-permission]').filter({ has: page.getByRole('cell', { name: label, exact: true }) });
  const selectCashier = (page) => page.locator(`[data-pos-user="${CASHIER.email}"] td`).first().click();

  it('reads the audit log with its times', async () => {
    await withScreen(OWNER, 'Audit', AUDIT, async ({ page }) => {
      await page.getByText('No audit events found yet.').waitFor();
      assert.match(await page.locator('[data-pos-header-bar]').textContent(), /Items\s*0/);
    });
    const entry = { description: 'Price override', entityType: 'order', entityId: 'o-1', eventType: 3, userId: null, createdAt: 1733000000000 };
    const routes = (page) => page.route((url) => url.port === String(till.port) && url.pathname === '/api/audit', (route) => fulfil(route, 200, { items: [entry] }));
    await withScreen(OWNER, 'Audit', AUDIT, async ({ page }) => {
      await page.getByText('Price override').waitFor();
      assert.equal(await page.locator('[data-pos-audit-detail]').textContent(), 'order o-1 · event 3 · user system');
      const time = await page.locator('[data-pos-audit-time]').textContent();
      assert.notEqual(time, '-');
      assert.match(time, /2024/);
    }, { routes });
  });

  it('creates a user with a proposed name, then makes her a manager', async () => {
    await withScreen(OWNER, 'Users', USERS, async ({ page, api, requests }) => {
      const form = page.locator('[data-pos-user-form]');
      await form.getByLabel('First name').fill('Ana Maria');
      await form.getByLabel('Last name').fill("O'Neil");
      await form.getByLabel('Email').fill('ana@till.test');
      await form.getByLabel('Commission').fill('');
      await form.getByLabel('Temporary password').fill('temp-pass-1');
      await form.getByRole('button', { name: 'Create user' }).click();
      await form.getByRole('heading', { name: 'Edit user' }).waitFor();
      const posts = requests('POST', '/api/users');
      assert.equal(posts.length, 1);
      const sent = JSON.parse(posts[0].body);
      assert.equal(sent.username, 'ana.maria.oneil');
      assert.equal(sent.commissionRatePercent, 0);
      assert.equal(sent.requirePasswordChange, true);
      const listed = (await api('GET', '/api/users')).find((user) => user.email === 'ana@till.test');
      assert.equal(listed.role, 3);

      await form.getByRole('combobox', { name: 'Role' }).click();
      await page.getByRole('option', { name: 'Manager' }).click();
      const put = page.waitForRequest((request) => isApi(request, 'PUT', `/api/users/${listed.id}`));
      await form.getByRole('button', { name: 'Update user' }).click();
      assert.equal(JSON.parse((await put).postData()).role, 2);
    });
  });

  it('gives a temporary password only when one is typed', async () => {
    await withScreen(OWNER, 'Users', USERS, async ({ page, api, requests }) => {
      const row = page.locator(`[data-pos-user="${CASHIER.email}"]`);
      await row.getByRole('button', { name: 'Reset password' }).click();
      await page.getByRole('dialog', { name: 'Reset password' }).getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.equal(requests('POST', `/api/users/${ids.cashier}/password/reset`).length, 0);
      assert.equal((await api('GET', '/api/users')).find((user) => user.id === ids.cashier).requirePasswordChange, false);

      await row.getByRole('button', { name: 'Reset password' }).click();
      const dialog = page.getByRole('dialog', { name: 'Reset password' });
      await dialog.getByRole('textbox').fill('Temp-pass-9');
      const reset = page.waitForResponse((response) => isApi(response.request(), 'POST', `/api/users/${ids.cashier}/password/reset`));
      await dialog.getByRole('button', { name: 'Continue' }).click();
      assert.equal((await reset).ok(), true);
      assert.deepEqual(JSON.parse((await reset).request().postData()), { newPassword: 'Temp-pass-9' });
      assert.equal((await api('GET', '/api/users')).find((user) => user.id === ids.cashier).requirePasswordChange, true);
    });
  });

  it('overrides and inherits a key of one user, and changes a role default', async () => {
    await withScreen(OWNER, 'Users', USERS, async ({ page, api }) => {
      await selectCashier(page);
      const row = permissionRow(page, 'Void approval');
      assert.equal(await row.locator('[data-pos-permission-status]').textContent(), 'Denied');
      assert.equal(await row.locator('[data-pos-permission-source]').textContent(), 'Cashier denies');
      const put = page.waitForRequest((request) => isApi(request, 'PUT', `/api/users/${ids.cashier}/permission-overrides/void.approve`));
      await row.getByRole('button', { name: 'Allow' }).click();
      assert.deepEqual(JSON.parse((await put).postData()), { permission: 'void.approve', isAllowed: true, reason: 'Owner permission configuration' });
      await row.locator('[data-pos-permission-source]', { hasText: 'User override' }).waitFor();
      assert.equal(await row.locator('[data-pos-permission-status]').textContent(), 'Allowed');
      assert.equal(await row.getByRole('button', { name: 'Allow' }).isDisabled(), true);
      const removed = page.waitForRequest((request) => isApi(request, 'DELETE', `/api/users/${ids.cashier}/permission-overrides/void.approve`));
      await row.getByRole('button', { name: 'Inherit' }).click();
      await removed;
      await row.locator('[data-pos-permission-source]', { hasText: 'Cashier denies' }).waitFor();

      const defaults = page.locator('[data-pos-role-defaults]');
      assert.equal((await defaults.getByRole('combobox').textContent()).trim(), 'Cashier');
      const box = defaults.getByRole('checkbox', { name: 'Export data' });
      const rolePut = page.waitForRequest((request) => isApi(request, 'PUT', '/api/auth/permission-configuration/roles/3'));
      const reread = page.waitForResponse((response) => isApi(response.request(), 'GET', '/api/auth/permission-configuration'));
      await box.click();
      const body = JSON.parse((await rolePut).postData());
      assert.equal(body.permissions.length, 17);
      assert.deepEqual(body.permissions.filter((entry) => entry.isAllowed).map((entry) => entry.permission), ['cash.movement.create', 'data.export']);
      await reread;
      await page.waitForFunction(() =>
        [...document.querySelectorAll('[data-pos-role-defaults] label')].some((label) => label.textContent.trim() === 'Export data' && label.querySelector('input').checked),
      );
      const config = await api('GET', '/api/auth/permission-configuration');
      assert.ok(config.roleTemplates.some((entry) => entry.role === 3 && entry.permissionKey === 'data.export' && entry.isAllowed === true));
    });
  });

  it('lists the users without the access control when the configuration cannot be read', async () => {
    const routes = (page) =>
      page.route((url) => url.port === String(till.port) && url.pathname === '/api/auth/permission-configuration', (route) => fulfil(route, 500, {}));
    await withScreen(OWNER, 'Users', USERS, async ({ page }) => {
      await page.locator(`[data-pos-user="${CASHIER.email}"]`).waitFor();
      assert.equal(await page.getByRole('heading', { name: 'Access control' }).count(), 0);
    }, { routes });
  });

  it('keeps a key the manager lacks for the owner', async () => {
    await withScreen(MANAGER, 'Users', USERS, async ({ page }) => {
      await selectCashier(page);
      const row = permissionRow(page, 'Fiscal/tax settings');
      await row.getByRole('button', { name: 'Allow' }).click();
      await page.locator('[data-pos-users-error]', { hasText: 'Owner role is required.' }).waitFor();
      assert.equal(await row.locator('[data-pos-permission-status]').textContent(), 'Denied');
    });
  });

  it('settles the cash payments in a batch and exports them', async () => {
    await withScreen(OWNER, 'Payments', PAYMENTS, async ({ page, api, requests }) => {
      const screen = page.locator(PAYMENTS);
      const first = (await api('GET', '/api/payments/providers')).find((provider) => provider.isActive !== false).providerKey;
      await page.waitForFunction((key) => document.querySelector('[aria-label="Provider filter"]')?.value === key, first);
      // The lists are read again with the filter.
      await until(
        () => requests('GET', '/api/payments/settlements').some((entry) => entry.url.searchParams.get('providerKey') === first),
        'the batches read with the filter',
      );
      const rows = screen.locator('[data-pos-payment-row]');
      await rows.nth(1).waitFor();
      assert.equal(await rows.count(), 2);
      // A sale's payment carries the provider of its method.
      for (const index of [0, 1]) {
        assert.equal(await rows.nth(index).locator('[data-pos-badge]').textContent(), 'Captured');
        assert.equal(await rows.nth(index).locator('td').nth(2).textContent(), 'Cash');
      }

      await screen.getByLabel('Provider to settle').selectOption('cash');
      const opened = page.waitForRequest((request) => isApi(request, 'POST', '/api/payments/settlements'));
      await screen.getByRole('button', { name: 'Open batch' }).click();
      const openBody = JSON.parse((await opened).postData());
      assert.deepEqual(openBody, {
        providerKey: 'cash',
        businessDate: new Date().toISOString().slice(0, 10),
        locationId: openBody.locationId,
        registerId: openBody.registerId,
        referenceNumber: null,
      });
      assert.equal(openBody.locationId, scope.location.id);
      assert.equal(openBody.registerId, scope.register.id);
      await screen.locator('[data-pos-batch][aria-selected="true"]').waitFor();

      const paymentId = await rows.first().getAttribute('data-pos-payment-row');
      await rows.first().getByRole('checkbox').check();
      const attached = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/attach'));
      await screen.getByRole('button', { name: 'Attach 1' }).click();
      assert.deepEqual(JSON.parse((await attached).postData()), { paymentIds: [paymentId] });
      await screen.getByRole('button', { name: 'Attach 0' }).waitFor();
      // The attached payment leaves the unsettled list and is what the batch expects.
      await rows.nth(1).waitFor({ state: 'detached' });
      const expected = Number((await api('GET', '/api/payments/settlements')).find((entry) => entry.status === 'open').expectedAmount);
      assert.ok(expected === 50 || expected === 100, `expected ${expected}`);

      // Typed key by key: "12." is no number yet, and the field keeps it for the 5.
      await screen.getByLabel('Settled amount').fill('');
      await screen.getByLabel('Settled amount').pressSequentially('12.5');
      await screen.getByRole('button', { name: 'Close batch' }).click();
      await screen.locator('[data-pos-figure="Status"]', { hasText: 'Closed' }).waitFor();
      assert.ok((await screen.locator('[data-pos-figure="Variance"]').textContent()).includes(Math.abs(12.5 - expected).toFixed(2)));

      await rows.first().getByRole('checkbox').check();
      await screen.getByRole('button', { name: 'Attach 1' }).click();
      await screen.locator('[data-pos-payments-error]', { hasText: 'Only open settlement batches can accept payments.' }).waitFor();

      await screen.getByLabel('Variance notes').fill('bank fee');
      const reconciled = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/reconcile'));
      await screen.getByRole('button', { name: 'Reconcile' }).last().click();
      assert.deepEqual(JSON.parse((await reconciled).postData()), {
        lines: [{ status: 'variance', expectedAmount: expected, settledAmount: 12.5, notes: 'bank fee' }],
        varianceNotes: 'bank fee',
      });
      await screen.locator('[data-pos-batch-status]', { hasText: 'Reconciled' }).waitFor();
      assert.equal(requests('POST', '/api/payments/settlements').length, 1);

      const download = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Export CSV' }).click();
      const saved = await download;
      assert.equal(saved.suggestedFilename(), `payment-unsettled-${new Date().toISOString().slice(0, 10)}.csv`);
      const text = await readFile(await saved.path(), 'utf8');
      assert.equal(text.split('\r\n')[0], 'Receipt,Provider,Status,Amount,Reference,Failure reason,Created');
    });
  });
});
