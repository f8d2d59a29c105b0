import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, DEFAULT_HARDWARE_CONFIG, EVENT_LIMIT_MS, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const MODULES = ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories', 'transactions', 'register',
  'payments', 'customers', 'reports', 'users', 'audit', 'settings', 'sync'];
const CASHIER = { email: 'cashier@pad.test', password: 'cashier-secret-1' };
const PAD = '[data-pos-screen="order-pad"]';
const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
const DRAWER_PULSE = '\u001Bp\u0000\u00FA';
// The till's printer, chosen in the hardware settings and listed by the plug-in.
const PRINTERS = {
  'plugin:thermal-printer|list_thermal_printers': [{ name: 'Kitchen Printer', identifier: 'usb-1' }],
  get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'Kitchen Printer' },
};
const BODY_KEYS = ['discountAmount', 'orderType', 'serviceChargeAmount', 'deliveryChargeAmount', 'customerId', 'diningTableId',
  'guestCount', 'seatLabel', 'items', 'idempotencyKey', 'payments'];


// The print jobs the page has handed the shell, once there are at least `count` of them.
async function printJobs(calls, count) {
  const deadline = Date.now() + EVENT_LIMIT_MS;
  for (;;) {
    const jobs = (await calls()).filter((call) => call.cmd === PRINT_COMMAND);
    if (jobs.length >= count) return jobs;
    if (Date.now() > deadline) assert.fail(`the shell received ${jobs.length} of ${count} print jobs`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A restaurant till with tables T1 and T2, two dishes, an open register session and a cashier,
// all seeded before any page signs in.
async function restaurantTill() {
  const till = await startTill();
  await publishTenant(till, 4, { moduleKeys: MODULES });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { location, register } = await terminalContext(till, token);
  const call = (method, path, body, what) => expectOk(tillRequest(till, method, path, { token, body }), what);
  await call('POST', '/api/registersessions/open', { registerId: register.id, openingFloat: 0 }, 'register session');
  const at = `/api/products?locationId=${encodeURIComponent(location.id)}`;
  const biryani = await call('POST', at, { name: 'Chicken Biryani', sku: 'BIRYANI', price: 450, initialStock: 100 }, 'biryani');
  const chai = await call('POST', at, { name: 'Chai (Tea)', sku: 'CHAI', price: 80, initialStock: 100 }, 'chai');
  const t1 = await call('POST', '/api/tables', { locationId: location.id, name: 'T1', layoutX: 10, layoutY: 10 }, 'table T1');
  const t2 = await call('POST', '/api/tables', { locationId: location.id, name: 'T2', layoutX: 40, layoutY: 10 }, 'table T2');
  await createUser(till, token, { username: 'padcashier', firstName: 'Cash', lastName: 'Ier', email: CASHIER.email, password: CASHIER.password, role: 3, isActive: true });
  return { till, location, register, products: { biryani, chai }, tables: { t1, t2 } };
}

function watchRequests(page) {
  const seen = { all: [], token: '' };
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/api/') || request.method() === 'OPTIONS') return;
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ')) seen.token = authorization.slice(7);
    seen.all.push(request);
  });
  seen.named = (method, pathname) =>
    seen.all.filter((request) => request.method() === method && (pathname instanceof RegExp ? pathname.test(new URL(request.url()).pathname) : new URL(request.url()).pathname === pathname));
  return seen;
}

describe('the restaurant order pad against a real till', () => {
  let seeded;
  before(async () => {
    seeded = await restaurantTill();
  });
  after(async () => {
    await seeded?.till.stop();
  });

  // Signs in, clears the till's saved tabs and opens the pad.
  async function withPad(user, body, options = {}) {
    const opened = await openTill(browser, { answers: { ...bound(seeded.till, 4), ...PRINTERS }, ...options });
    await opened.page.setViewportSize({ width: 1600, height: 900 });
    const requests = watchRequests(opened.page);
    await signInOnPage(opened.page, user);
    const api = (method, path, payload) => expectOk(tillRequest(seeded.till, method, path, { token: requests.token, body: payload }), `${method} ${path}`);
    const fresh = { version: 1, activeOrderTabId: 'fresh', orderTabs: [{ id: 'fresh', snapshot: { items: [], orderType: 2 } }] };
    await api('PUT', '/api/orderpad/state', { registerId: seeded.register.id, locationId: seeded.location.id, state: fresh });
    await opened.page.evaluate(() => {
      for (const key of Object.keys(window.localStorage)) if (key.startsWith('restaurant-order-pad-state')) window.localStorage.removeItem(key);
    });
    try {
      await openFromNavigation(opened.page, /^Order Pad/);
      await opened.page.locator(PAD).locator('[data-order-panel]').waitFor();
      await body({ ...opened, requests, api, pad: opened.page.locator(PAD) });
    } catch (error) {
      error.message += `\npage errors: ${opened.consoleErrors.join('\n')}`;
      throw error;
    } finally {
      await opened.close();
    }
  }

  const tile = (pad, product) => pad.locator(`[data-menu-tile="${product.id}"]`);
  const button = (pad, name) => pad.locator('[data-order-panel]').getByRole('button', { name, exact: true });
  const activeTab = (pad) => pad.getByRole('tab', { selected: true });

  async function pickTable(pad, name) {
    await pad.locator('[data-target-input]').click();
    await pad.getByRole('option', { name: new RegExp(`^${name}`) }).click();
  }

  async function confirmCash(page) {
    const dialog = page.getByRole('dialog').filter({ hasText: 'Cash payment' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Continue' }).click();
  }

  it('finds a table by the floor plan\'s own name as typed, whatever the case or spaces', async () => {
    await withPad(OWNER, async ({ pad }) => {
      const input = pad.locator('[data-target-input]');
      await input.click();
      await input.fill('t 1');
      const listed = pad.getByRole('option', { name: /^T1/ });
      await listed.waitFor();
      assert.match(await listed.innerText(), /^T1\b/);
      assert.equal(await pad.getByRole('option', { name: /^T2/ }).count(), 0);
      assert.equal(await pad.getByRole('option', { name: /as guest name/ }).count(), 0);
      await input.press('Enter');
      assert.equal(await input.inputValue(), 'T1');
    });
  });

  it('submits a dine-in order, updates it, keeps it on the till, sends the kitchen ticket and charges it', async () => {
    await withPad(OWNER, async ({ page, pad, requests, api, calls }) => {
      const { biryani } = seeded.products;
      const { t1 } = seeded.tables;
      assert.equal(await page.getByText('Not available yet').count(), 0);
      await pickTable(pad, 'T1');
      await pad.locator('[data-guest-count]').fill('3');
      await pad.locator('[data-guest-count]').blur();
      await tile(pad, biryani).click();
      await tile(pad, biryani).click();
      const created = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
      await button(pad, 'Submit order').click();
      const order = await (await created).json();
      const posts = requests.named('POST', '/api/orders');
      assert.equal(posts.length, 1);
      assert.equal(new URL(posts[0].url()).searchParams.get('registerId'), seeded.register.id);
      const body = posts[0].postDataJSON();
      assert.deepEqual(Object.keys(body), BODY_KEYS);
      assert.equal(body.orderType, 2);
      assert.equal(body.diningTableId, t1.id);
      assert.equal(body.guestCount, 3);
      assert.equal(body.seatLabel, 'Table T1');
      assert.deepEqual(body.payments, []);
      assert.ok(body.idempotencyKey);
      await activeTab(pad).filter({ hasText: new RegExp(`^${order.receiptNumber}\\.`) }).waitFor();

      const update = button(pad, 'Update order');
      assert.equal(await update.isDisabled(), true);
      await pad.locator('[data-guest-count]').fill('4');
      await pad.locator('[data-guest-count]').blur();
      const updated = page.waitForRequest((request) => request.method() === 'PUT' && new URL(request.url()).pathname === `/api/orders/${order.id}`);
      await update.click();
      const put = (await updated).postDataJSON();
      assert.equal(put.guestCount, 4);
      assert.equal('items' in put, false);

      // The till's copy follows (1.5 s after the last change, later on a loaded machine), and a
      // reload without the local copy brings the tab back.
      await page.waitForRequest(
        (request) => request.method() === 'PUT' && new URL(request.url()).pathname === '/api/orderpad/state' && request.postDataJSON().state.orderTabs.some((tab) => tab.editingOrderId === order.id),
        { timeout: EVENT_LIMIT_MS },
      );
      await page.evaluate(() => {
        for (const key of Object.keys(window.localStorage)) if (key.startsWith('restaurant-order-pad-state')) window.localStorage.removeItem(key);
      });
      await page.reload();
      await pad.getByText(/Preparing order pad…|Editing/).first().waitFor();
      await activeTab(pad).filter({ hasText: new RegExp(`^${order.receiptNumber}\\.`) }).waitFor();

      // The kitchen ticket.
      await button(pad, 'Kitchen Copy').click();
      const ticket = page.locator('[data-kitchen-ticket]');
      await ticket.getByText('Order sent').waitFor();
      let jobs = await printJobs(calls, 1);
      assert.equal(jobs.length, 1);
      const job = jobs[0].args.printJobRequest;
      assert.equal(job.paper_size, 'Mm80');
      assert.equal(job.options.encode, 'ACCENT_REMOVER');
      const texts = job.sections.map((section) => section.Title?.text ?? section.Text?.text).filter(Boolean);
      // The till's own ticket fields win over the pad's ("Dine-in" where the pad says "Dine-In").
      const typeLabel = order.kitchenTicket?.orderTypeLabel ?? 'Dine-In';
      assert.deepEqual(texts.slice(0, 4), ['KITCHEN', 'Table T1', typeLabel, `Order ${order.receiptNumber}`]);
      const table = job.sections.find((section) => section.Table).Table;
      assert.deepEqual(table.column_widths, [7, 41]);
      assert.equal(table.body[1][0].text, '2x');
      assert.match(table.body[1][1].text, /Chicken Biryani$/);
      assert.ok(job.sections.at(-1).Cut);
      await ticket.getByRole('button', { name: 'Close ticket' }).click();

      // Charged in cash: the due is paid, the tab leaves and the drawer opens with the receipt.
      await button(pad, 'Charge').click();
      const paid = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === `/api/orders/${order.id}/payments`);
      await confirmCash(page);
      const payment = (await paid).postDataJSON();
      assert.equal(payment.payments.length, 1);
      assert.equal(payment.payments[0].amount, 900);
      assert.ok(payment.idempotencyKey);
      await pad.getByRole('tab').filter({ hasText: new RegExp(`^${order.receiptNumber}\\.`) }).waitFor({ state: 'detached' });
      const after = await api('GET', `/api/orders/${order.id}`);
      assert.equal(after.status, 1);
      jobs = await printJobs(calls, 2);
      assert.ok(JSON.stringify(jobs.at(-1).args).includes(JSON.stringify(DRAWER_PULSE).slice(1, -1)), 'the receipt job opens the drawer');
    });
  });

  it('a cashier without void.approve cannot cancel, but submits and charges a takeaway by card', async () => {
    await withPad(CASHIER, async ({ page, pad, requests, api }) => {
      const { chai } = seeded.products;
      await button(pad, 'Takeaway').click();
      await tile(pad, chai).click();
      await button(pad, 'Submit order').click();
      await pad.getByText(/^Editing /).waitFor();
      await pad.getByRole('button', { name: /^Close / }).first().click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Close submitted order?' });
      await dialog.waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Cancel Order' }).isDisabled(), true);
      await dialog.getByRole('button', { name: 'Close Order' }).click();
      assert.equal(requests.named('POST', /\/void$/).length, 0);

      await button(pad, 'Takeaway').click();
      await tile(pad, chai).click();
      await button(pad, 'Card').click();
      const created = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
      await button(pad, 'Charge').click();
      const card = page.getByRole('dialog').filter({ hasText: 'Credit card' });
      await card.waitFor();
      await card.getByRole('textbox').fill('4242');
      await card.getByRole('button', { name: 'Continue' }).click();
      const answer = await created;
      assert.equal(answer.status(), 201);
      const body = answer.request().postDataJSON();
      assert.deepEqual(body.payments.map((entry) => [entry.method, entry.cardLast4]), [[2, '4242']]);
      const order = await api('GET', `/api/orders/${(await answer.json()).id}`);
      assert.equal(order.status, 1);
    });
  });

  it('shows a failed create in the panel and retries with the same key', async () => {
    await withPad(OWNER, async ({ page, pad, requests, api }) => {
      let failed = false;
      await page.route('**/api/orders?*', (route) => {
        if (!failed && route.request().method() === 'POST') {
          failed = true;
          return route.fulfill({ status: 500, contentType: 'application/json', body: '{}' });
        }
        return route.continue();
      });
      const before = await api('GET', `/api/orders/register/${seeded.register.id}/summary`);
      await button(pad, 'Takeaway').click();
      await tile(pad, seeded.products.chai).click();
      await button(pad, 'Submit order').click();
      await pad.locator('[data-panel-error]').filter({ hasText: 'A server error occurred. Please try again.' }).waitFor();
      const created = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
      await button(pad, 'Submit order').click();
      await created;
      const posts = requests.named('POST', '/api/orders');
      assert.equal(posts.length, 2);
      assert.equal(posts[0].postDataJSON().idempotencyKey, posts[1].postDataJSON().idempotencyKey);
      const afterList = await api('GET', `/api/orders/register/${seeded.register.id}/summary`);
      assert.equal(afterList.length, before.length + 1);
    });
  });

  it('refuses to cancel what the kitchen cooks, cancels a new order, and remembers the choice', async () => {
    await withPad(OWNER, async ({ page, pad, api }) => {
      const { chai } = seeded.products;
      const submit = async () => {
        await button(pad, 'Takeaway').click();
        await tile(pad, chai).click();
        const created = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
        await button(pad, 'Submit order').click();
        return (await created).json();
      };
      const cooking = await submit();
      await api('POST', `/api/kitchen/items/${cooking.items[0].id}/status`, { status: 2 });
      await pad.getByRole('button', { name: /^Close / }).first().click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Close submitted order?' });
      await dialog.getByRole('button', { name: 'Cancel Order' }).click();
      await page.getByText('This order is already being prepared in the kitchen and cannot be cancelled.').waitFor();
      await page.getByRole('button', { name: 'OK', exact: true }).click();
      await pad.getByRole('button', { name: /^Close / }).first().click();
      await dialog.getByRole('button', { name: 'Close Order' }).click();

      const fresh = await submit();
      await pad.getByRole('button', { name: /^Close / }).first().click();
      await dialog.getByLabel('Set this option as default').check();
      const voided = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === `/api/orders/${fresh.id}/void`);
      await dialog.getByRole('button', { name: 'Cancel Order' }).click();
      await page.getByRole('dialog').filter({ hasText: 'Cancel submitted order' }).getByRole('button', { name: 'Confirm' }).click();
      assert.equal(new URL((await voided).url()).searchParams.get('reason'), 'Cancelled before payment from Order Pad');
      await pad.getByRole('tab').filter({ hasText: new RegExp(`^${fresh.receiptNumber}\\.`) }).waitFor({ state: 'detached' });
      assert.equal((await api('GET', `/api/orders/${fresh.id}`)).status, 2);
      assert.equal(await page.evaluate(() => window.localStorage.getItem('restaurant-order-tab-close-default-action-v1')), 'cancel');
    });
  });

  it('loads an open order back from the orders list, refuses a paid one, and drops a tab voided there', async () => {
    await withPad(OWNER, async ({ page, pad, api }) => {
      const { chai } = seeded.products;
      const line = { productId: chai.id, productName: chai.name, quantity: 2, unitPrice: 80, taxRate: 0, lineTotal: 160 };
      const orders = `/api/orders?registerId=${encodeURIComponent(seeded.register.id)}`;
      const open = await api('POST', orders, { idempotencyKey: 'pad-resume-open', orderType: 1, items: [line], payments: [] });
      const paid = await api('POST', orders, { idempotencyKey: 'pad-resume-paid', orderType: 1, items: [line], payments: [{ method: 1, amount: 160, amountPaid: 160, changeAmount: 0 }] });
      const card = (order) => page.locator(`[data-order-card="${order.id}"]`);
      const resumed = pad.locator(`[data-order-tab="order-pad-resume-${open.id}"]`);

      await openFromNavigation(page, /^Orders/);
      await card(open).getByRole('button', { name: 'View Order' }).click();
      await resumed.waitFor();
      await pad.locator('[data-order-line]').filter({ hasText: 'Chai (Tea)' }).waitFor();

      await page.evaluate((id) => {
        window.sessionStorage.setItem('restaurant-order-pad-resume-order-id', id);
        window.location.hash = '#/dashboard/overview';
      }, paid.id);
      await pad.waitFor({ state: 'detached' });
      await openFromNavigation(page, /^Order Pad/);
      await page.getByText('Only open orders can be loaded back into the Order Pad.').waitFor();
      await page.getByRole('button', { name: 'OK', exact: true }).click();

      await openFromNavigation(page, /^Orders/);
      await card(open).getByRole('button', { name: 'Cancel Order' }).click();
      const prompt = page.getByRole('dialog');
      await prompt.getByRole('button', { name: 'Continue' }).click();
      const voided = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === `/api/orders/${open.id}/void`);
      await prompt.getByRole('button', { name: 'Confirm' }).click();
      await voided;
      await openFromNavigation(page, /^Order Pad/);
      await pad.locator('[data-order-panel]').waitFor();
      assert.equal(await resumed.count(), 0);
    });
  });

  it('starts takeaway and blocks dine-in while every table is seated', async () => {
    await withPad(OWNER, async ({ page, pad, api }) => {
      for (const table of [seeded.tables.t1, seeded.tables.t2]) {
        await api('PATCH', `/api/tables/${table.id}/status`, { status: 2, currentOrderId: null });
      }
      await page.reload();
      await pad.locator('[data-order-panel]').waitFor();
      await pad.getByRole('button', { name: 'New order' }).click();
      const dineIn = button(pad, 'Dine-In');
      await page.waitForFunction(() => document.querySelector('[data-order-panel] button[title="All tables are occupied"]') !== null);
      assert.equal(await dineIn.isDisabled(), true);
      assert.equal(await button(pad, 'Takeaway').getAttribute('aria-pressed'), 'true');
    });
  });
});
