import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, DEFAULT_HARDWARE_CONFIG, EVENT_LIMIT_MS, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const MODULES = ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories', 'transactions', 'register',
  'payments', 'customers', 'reports', 'users', 'audit', 'settings', 'sync'];
const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const PAD = '[data-pos-screen="order-pad"]';
const KITCHEN = '[data-pos-screen="kitchen"]';
const ORDERS = '[data-pos-screen="restaurant-orders"]';
const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
const PAD_STATE_KEY = 'restaurant-order-pad-state-v2:tenant:stamp:loc:reg';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A restaurant till with three dishes (Karahi with a required spice level), an open register
// session, an open dine-in order O1 and a paid takeaway O2, and a cashier; all seeded through the
// API before any page signs in.
async function restaurantTill() {
  const till = await startTill();
  await publishTenant(till, 4, { moduleKeys: MODULES });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { location, register } = await terminalContext(till, token);
  const call = (method, path, body, what) => expectOk(tillRequest(till, method, path, { token, body }), what);
  await call('POST', '/api/registersessions/open', { registerId: register.id, openingFloat: 0 }, 'register session');
  const at = `/api/products?locationId=${encodeURIComponent(location.id)}`;
  const biryani = await call('POST', at, { name: 'Chicken Biryani', sku: 'BIRYANI', price: 450, taxRate: 0.17, initialStock: 100 }, 'biryani');
  const chai = await call('POST', at, { name: 'Chai (Tea)', sku: 'CHAI', price: 80, initialStock: 100 }, 'chai');
  const karahi = await call('POST', at, { name: 'Karahi', sku: 'KARAHI', price: 1200, initialStock: 100 }, 'karahi');
  const group = await call('POST', '/api/modifiers/groups', { name: 'Spice Level', minSelect: 1, maxSelect: 1 }, 'modifier group');
  await call('POST', `/api/modifiers/groups/${group.id}/modifiers`, { name: 'Mild', priceDelta: 0, sortOrder: 0 }, 'mild');
  await call('POST', `/api/modifiers/groups/${group.id}/modifiers`, { name: 'Hot', priceDelta: 50, sortOrder: 1 }, 'hot');
  await call('POST', `/api/modifiers/groups/${group.id}/attach/${karahi.id}`, undefined, 'attach');
  const line = (product, quantity, taxRate = 0) => ({
    productId: product.id,
    productName: product.name,
    name: product.name,
    quantity,
    unitPrice: product.price,
    taxRate,
    lineTotal: product.price * quantity,
  });
  const orders = `/api/orders?registerId=${encodeURIComponent(register.id)}`;
  const o1 = await call(
    'POST',
    orders,
    { idempotencyKey: 'restaurant-o1', orderType: 2, seatLabel: 'Table 4', guestCount: 2, items: [line(biryani, 2, 0.17), line(chai, 1)], payments: [] },
    'open order',
  );
  const o2 = await call(
    'POST',
    orders,
    { idempotencyKey: 'restaurant-o2', orderType: 1, items: [line(chai, 1)], payments: [{ method: 1, amount: 80, amountPaid: 80, changeAmount: 0 }] },
    'paid order',
  );
  const cashier = await createUser(till, token, { username: 'cashier', firstName: 'Cash', lastName: 'Ier', email: CASHIER.email, password: CASHIER.password, role: 3, isActive: true });
  return { till, location, register, products: { biryani, chai, karahi }, o1, o2, cashier };
}

// The page's requests to the till, and the bearer token it sends.
function watchRequests(page) {
  const seen = { all: [], token: '' };
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/api/') || request.method() === 'OPTIONS') return;
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ')) seen.token = authorization.slice(7);
    seen.all.push(request);
  });
  seen.named = (method, pathname) => seen.all.filter((request) => request.method() === method && new URL(request.url()).pathname === pathname);
  return seen;
}

describe('the restaurant order pad grid, kitchen display and orders list against a real till', () => {
  let seeded;
  before(async () => {
    seeded = await restaurantTill();
  });
  after(async () => {
    await seeded?.till.stop();
  });

  async function signedIn(user = OWNER, options = {}) {
    const opened = await openTill(browser, { answers: bound(seeded.till, 4), ...options });
    await opened.page.setViewportSize({ width: 1600, height: 900 });
    const requests = watchRequests(opened.page);
    await signInOnPage(opened.page, user);
    return { ...opened, requests };
  }

  async function withPage(user, body, options) {
    const opened = await signedIn(user, options);
    try {
      await body(opened);
    } catch (error) {
      error.message += `\npage errors: ${opened.consoleErrors.join('\n')}`;
      throw error;
    } finally {
      await opened.close();
    }
  }

  it('opens the three restaurant screens from their tabs', async () => {
    await withPage(OWNER, async ({ page }) => {
      await openFromNavigation(page, /^Order Pad/);
      await page.locator(PAD).locator('[data-menu-grid]').waitFor();
      await openFromNavigation(page, /^Orders/);
      await page.locator(ORDERS).getByText('Needs attention').waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
      await openFromNavigation(page, /^Kitchen Display/);
      await page.locator(KITCHEN).getByRole('heading', { name: 'Kitchen', exact: true }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
    });
  });

  it('adds dishes from the grid, asks for the spice level, and follows the active board', async () => {
    await withPage(OWNER, async ({ page, requests }) => {
      const { biryani, chai, karahi } = seeded.products;
      const prefetched = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/modifiers/for-products');
      await openFromNavigation(page, /^Order Pad/);
      const grid = page.locator(PAD).locator('[data-menu-grid]');
      const tile = (product) => grid.locator(`[data-menu-tile="${product.id}"]`);
      await tile(karahi).waitFor();
      await prefetched;
      const prefetch = requests.named('POST', '/api/modifiers/for-products');
      assert.equal(prefetch.length, 1);
      assert.deepEqual(prefetch[0].postDataJSON().productIds.toSorted(), [biryani.id, chai.id, karahi.id].toSorted());

      await tile(biryani).click();
      await tile(biryani).click();
      await tile(biryani).locator('[data-tile-count]').filter({ hasText: 'x2' }).waitFor();
      const cart = async () => JSON.parse(await page.evaluate(() => window.localStorage.getItem('pos-cart-v1'))).state;
      assert.deepEqual((await cart()).items.map((entry) => [entry.productId, entry.quantity]), [[biryani.id, 2]]);

      await tile(karahi).click();
      const picker = page.getByRole('dialog', { name: 'Karahi' });
      await picker.getByText('Spice Level').waitFor();
      const confirm = picker.locator('[data-modifier-confirm]');
      assert.equal(await confirm.textContent(), 'Select required options');
      assert.ok(await confirm.isDisabled());
      await picker.getByRole('button', { name: 'Hot +Rs 50.00' }).click();
      assert.equal(await confirm.textContent(), 'Add to order  +Rs 50.00');
      await confirm.click();
      await picker.waitFor({ state: 'detached' });
      const added = (await cart()).items.find((entry) => entry.productId === karahi.id);
      assert.deepEqual(added.modifiers.map(({ name, priceDelta }) => ({ name, priceDelta })), [{ name: 'Hot', priceDelta: 50 }]);

      await page.evaluate((chaiId) => {
        const board = { id: 'tea-time', name: 'Tea time', kind: 'alacarte', description: '', discountPercent: 0, categoryIds: [], productIds: [chaiId], isActive: true };
        window.localStorage.setItem('restaurant.menuBoards.v1', JSON.stringify([board]));
        window.dispatchEvent(new CustomEvent('restaurant-menu-boards-changed'));
      }, chai.id);
      await grid.locator('[data-active-board]').filter({ hasText: 'Tea time' }).waitFor();
      await tile(karahi).waitFor({ state: 'detached' });
      assert.equal(await grid.locator('[data-menu-tile]').count(), 1);
      await tile(chai).waitFor();
    });
  });

  it('moves the open order through the kitchen lanes', async () => {
    await withPage(OWNER, async ({ page, requests }) => {
      const { o1 } = seeded;
      await openFromNavigation(page, /^Kitchen Display/);
      const screen = page.locator(KITCHEN);
      const lane = (name) => screen.locator(`[data-kitchen-lane="${name}"]`);
      const ticket = (name) => lane(name).locator(`[data-kitchen-ticket="${o1.id}"]`);
      await ticket('New').locator('[data-ticket-title]').filter({ hasText: 'Table 4' }).waitFor();

      await screen.getByRole('combobox', { name: 'Station' }).selectOption({ label: 'Grill' });
      await lane('New').getByText('No new items.').waitFor();
      await screen.getByRole('combobox', { name: 'Station' }).selectOption({ label: 'All stations' });
      await ticket('New').waitFor();

      const line = ticket('New').locator('[data-kitchen-line]').first();
      const lineId = await line.getAttribute('data-kitchen-line');
      const marked = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === `/api/kitchen/items/${lineId}/status`);
      await line.getByRole('button', { name: 'Mark Cooking' }).click();
      assert.deepEqual((await marked).postDataJSON(), { status: 2 });
      await ticket('Cooking').waitFor();
      const order = await expectOk(tillRequest(seeded.till, 'GET', `/api/orders/${o1.id}`, { token: requests.token }), 'order');
      const stored = order.items.filter((item) => item.kitchenStatus === 2);
      assert.equal(stored.length, 1, JSON.stringify(order.items));

      const bumped = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === `/api/kitchen/orders/${o1.id}/bump`);
      await ticket('Cooking').getByRole('button', { name: 'Serve all' }).click();
      assert.deepEqual((await bumped).postDataJSON(), { status: 4 });
      await screen.locator(`[data-kitchen-ticket="${o1.id}"]`).first().waitFor({ state: 'detached' });
      assert.equal(await screen.locator(`[data-kitchen-ticket="${o1.id}"]`).count(), 0);
    });
  });

  it('prints an order\'s invoice, and shows it on screen when the printer cannot be reached', async () => {
    const { o2 } = seeded;
    const card = (page) => page.locator(ORDERS).locator(`[data-order-card="${o2.id}"]`);
    await withPage(
      OWNER,
      async ({ page, calls }) => {
        await openFromNavigation(page, /^Orders/);
        await card(page).getByRole('button', { name: 'Print' }).click();
        await page.waitForFunction((command) => window.__FAKE_BRIDGE_CALLS__?.some((entry) => entry.cmd === command), PRINT_COMMAND);
        const jobs = (await calls()).filter((entry) => entry.cmd === PRINT_COMMAND).map((entry) => entry.args.printJobRequest);
        assert.equal(jobs.length, 1);
        const money = jobs[0].sections.find((section) => section.Table?.body?.some((row) => row[0]?.text === 'Subtotal'));
        assert.ok(money, JSON.stringify(jobs[0].sections.map((section) => Object.keys(section)[0])));
        assert.equal(await page.getByRole('dialog').count(), 0);
      },
      // A printer is chosen, so the job goes to the plug-in.
      { answers: { ...bound(seeded.till, 4), get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'Receipt Printer' } } },
    );
    await withPage(
      OWNER,
      async ({ page }) => {
        await openFromNavigation(page, /^Orders/);
        await card(page).getByRole('button', { name: 'Print' }).click();
        const dialog = page.getByRole('dialog', { name: 'Receipt reprinted' });
        await dialog.getByText(o2.receiptNumber, { exact: true }).first().waitFor({ timeout: EVENT_LIMIT_MS });
      },
      {
        thermalPrinter: true,
        answers: {
          ...bound(seeded.till, 4),
          get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'socket://127.0.0.1:9' },
        },
      },
    );
  });

  it('lets a cashier cancel an open order only once the owner grants void.approve', async () => {
    const { o1, o2, cashier } = seeded;
    const cardOf = (page, order) => page.locator(ORDERS).locator(`[data-order-card="${order.id}"]`);
    const group = (page, name) => page.locator(ORDERS).locator(`[data-orders-group="${name}"]`);
    await withPage(CASHIER, async ({ page, requests }) => {
      await openFromNavigation(page, /^Orders/);
      await cardOf(page, o1).waitFor();
      assert.equal(await group(page, 'Needs attention').locator('[data-group-count]').textContent(), '1');
      assert.equal(await group(page, 'Completed').locator('[data-group-count]').textContent(), '1');
      assert.match(await page.locator('[data-orders-figure="Received"] dd').textContent(), /80\.00/);
      assert.ok(await cardOf(page, o1).getByRole('button', { name: 'Cancel Order' }).isDisabled());
      assert.ok(await cardOf(page, o2).getByRole('button', { name: 'Void Order' }).isDisabled());
      await cardOf(page, o1).getByRole('button', { name: 'Cancel Order' }).click({ force: true });
      assert.equal(requests.all.filter((request) => request.url().includes('/void')).length, 0);
    });

    const { accessToken: owner } = await signInThroughApi(seeded.till, OWNER.email, OWNER.password);
    await expectOk(
      tillRequest(seeded.till, 'PUT', `/api/users/${cashier.id}/permission-overrides/void.approve`, {
        token: owner,
        body: { permission: 'void.approve', isAllowed: true, reason: 'Shift lead' },
      }),
      'grant',
    );

    const seed = {
      script: ([key, orderId]) => {
        if (window.sessionStorage.getItem('seeded')) return;
        window.sessionStorage.setItem('seeded', '1');
        const tabs = [{ id: 't1', editingOrderId: orderId }, { id: 't2', editingOrderId: null }];
        window.localStorage.setItem(key, JSON.stringify({ version: 1, activeOrderTabId: 't1', orderTabs: tabs }));
      },
      arg: [PAD_STATE_KEY, o1.id],
    };
    await withPage(
      CASHIER,
      async ({ page }) => {
        await openFromNavigation(page, /^Orders/);
        await cardOf(page, o1).getByRole('button', { name: 'View Order' }).click();
        await page.waitForURL(/#\/dashboard\/quick-order$/);
        // The pad takes the hand-off and opens the order in a tab of its own.
        await page.locator(PAD).locator(`[data-order-tab="order-pad-resume-${o1.id}"]`).waitFor();
        assert.equal(await page.evaluate(() => window.sessionStorage.getItem('restaurant-order-pad-resume-order-id')), null);

        await openFromNavigation(page, /^Orders/);
        // The pad keeps only its own terminal's saved tabs: the other terminal's state comes back
        // for the check that a void cleans every saved state.
        await page.evaluate(
          ([key, orderId]) => {
            const tabs = [{ id: 't1', editingOrderId: orderId }, { id: 't2', editingOrderId: null }];
            window.localStorage.setItem(key, JSON.stringify({ version: 1, activeOrderTabId: 't1', orderTabs: tabs }));
          },
          [PAD_STATE_KEY, o1.id],
        );
        await cardOf(page, o1).getByRole('button', { name: 'Cancel Order' }).click();
        const prompt = page.getByRole('dialog');
        await prompt.getByText(`Cancel ${o1.receiptNumber}. Enter a reason:`).waitFor();
        assert.equal(await prompt.getByRole('textbox').inputValue(), 'Cancelled before payment');
        await prompt.getByRole('button', { name: 'Continue' }).click();
        await prompt.getByText(`Cancel ${o1.receiptNumber}? This order will be marked cancelled.`).waitFor();
        const voided = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === `/api/orders/${o1.id}/void`);
        await prompt.getByRole('button', { name: 'Confirm' }).click();
        assert.ok((await voided).url().endsWith(`/void?reason=Cancelled%20before%20payment`), (await voided).url());
        await group(page, 'Completed').locator(`[data-order-card="${o1.id}"] [data-order-status]`).filter({ hasText: 'Cancelled' }).waitFor();
        assert.deepEqual(await page.evaluate(() => JSON.parse(window.sessionStorage.getItem('pos-completed-order-ids'))), [o1.id]);
        const state = JSON.parse(await page.evaluate((key) => window.localStorage.getItem(key), PAD_STATE_KEY));
        assert.deepEqual(state.orderTabs.map((tab) => tab.id), ['t2']);
      },
      { initScript: seed },
    );
  });

  it('names an add-on made while the pad is open on the picker, the kitchen ticket, the bill and the kitchen display, and follows the kitchen', async () => {
    const { karahi } = seeded.products;
    const printers = {
      ...bound(seeded.till, 4),
      'plugin:thermal-printer|list_thermal_printers': [{ name: 'Receipt Printer', identifier: 'usb-1' }],
      get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'Receipt Printer' },
    };
    await withPage(
      OWNER,
      async ({ page, requests, calls }) => {
        const call = (method, path, body, what) => expectOk(tillRequest(seeded.till, method, path, { token: requests.token, body }), what);
        // The till's copy of the pad keeps, active, the tab of an order cancelled since on a screen
        // that could not reach it: the pad closes that tab rather than change the cancelled order.
        const { chai } = seeded.products;
        const cancelled = await call(
          'POST',
          `/api/orders?registerId=${encodeURIComponent(seeded.register.id)}`,
          { idempotencyKey: 'restaurant-cancelled', orderType: 1, items: [{ productId: chai.id, quantity: 1, unitPrice: 80, lineTotal: 80 }], payments: [] },
          'order to cancel',
        );
        await call('POST', `/api/orders/${cancelled.id}/void?reason=${encodeURIComponent('Guest left')}`, {}, 'cancel');
        const stale = { id: 'stale', editingOrderId: cancelled.id, editingOrderReceipt: cancelled.receiptNumber, snapshot: { items: [{ productId: chai.id, productName: chai.name, unitPrice: 80, quantity: 1, lineTotal: 80 }], orderType: 1 } };
        const state = { version: 1, activeOrderTabId: 'stale', orderTabs: [stale] };
        await call('PUT', '/api/orderpad/state', { registerId: seeded.register.id, locationId: seeded.location.id, state }, 'pad state');
        const checked = page.waitForResponse((response) => new URL(response.url()).pathname === `/api/orders/${cancelled.id}`);

        const prefetched = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/modifiers/for-products');
        await openFromNavigation(page, /^Order Pad/);
        const pad = page.locator(PAD);
        const tile = pad.locator(`[data-menu-tile="${karahi.id}"]`);
        await tile.waitFor();
        await prefetched;
        await checked;
        await pad.locator('[data-order-tab="stale"]').waitFor({ state: 'detached' });
        assert.equal(await pad.locator('[data-order-tab]').count(), 1);

        // Made on the till while the pad shows its menu; the refresh button reads the add-ons again.
        const extras = await call('POST', '/api/modifiers/groups', { name: 'Extras', minSelect: 0, maxSelect: 2 }, 'extras group');
        await call('POST', `/api/modifiers/groups/${extras.id}/modifiers`, { name: 'Extra butter', priceDelta: 120.5, sortOrder: 0 }, 'butter');
        await call('POST', `/api/modifiers/groups/${extras.id}/attach/${karahi.id}`, undefined, 'attach extras');
        const reread = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/modifiers/for-products');
        await pad.getByRole('button', { name: 'Refresh menu' }).click();
        await reread;
        await tile.click();
        const picker = page.getByRole('dialog', { name: 'Karahi' });
        await picker.getByRole('button', { name: 'Hot +Rs 50.00' }).click();
        await picker.getByRole('button', { name: 'Extra butter +Rs 120.50' }).click();
        const confirm = picker.locator('[data-modifier-confirm]');
        assert.equal(await confirm.textContent(), 'Add to order  +Rs 170.50');
        await confirm.click();
        await picker.waitFor({ state: 'detached' });

        await pad.locator('[data-order-panel]').getByRole('button', { name: 'Takeaway', exact: true }).click();
        const created = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
        await pad.locator('[data-order-panel]').getByRole('button', { name: 'Kitchen Copy', exact: true }).click();
        const order = await (await created).json();
        const ticket = page.locator('[data-kitchen-ticket]');
        await ticket.getByText('+ Extra butter, Hot').waitFor();
        await ticket.getByRole('button', { name: 'Close ticket' }).click();
        // The till keeps what it charged: its own names and prices, whatever the pad sent.
        const receipt = await call('GET', `/api/orders/${order.id}/receipt`, undefined, 'receipt');
        // In the picker's order: the newest group (Extras) first.
        assert.deepEqual(receipt.items[0].modifiers, [
          { name: 'Extra butter', priceDelta: 120.5 },
          { name: 'Hot', priceDelta: 50 },
        ]);

        const before = (await calls()).filter((entry) => entry.cmd === PRINT_COMMAND).length;
        await pad.locator('[data-order-panel]').getByRole('button', { name: 'Customer Copy', exact: true }).click();
        await page.waitForFunction(
          ([command, count]) => (window.__FAKE_BRIDGE_CALLS__ ?? []).filter((entry) => entry.cmd === command).length > count,
          [PRINT_COMMAND, before],
          { timeout: EVENT_LIMIT_MS },
        );
        const bill = (await calls()).filter((entry) => entry.cmd === PRINT_COMMAND).at(-1).args.printJobRequest;
        const billText = JSON.stringify(bill.sections);
        assert.ok(billText.includes('+ Hot Rs 50.00'), billText);
        assert.ok(billText.includes('+ Extra butter Rs 120.50'), billText);
        // A bill of a tab nothing was paid on names no way of paying.
        assert.ok(!billText.includes('Payment:') && billText.includes('Status: Unpaid'), billText);
        // The bill also shows on screen, over the whole window, until it is closed.
        const shown = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Close receipt' }) });
        await shown.getByText('Extra butter', { exact: false }).first().waitFor();
        assert.match(await shown.locator('[data-pos-receipt-add-on]').first().innerText(), /^\+ Extra butter \D*120\.50$/);
        await shown.getByRole('button', { name: 'Close receipt', exact: true }).first().click();
        await shown.waitFor({ state: 'detached' });

        await openFromNavigation(page, /^Kitchen Display/);
        const kitchen = page.locator(KITCHEN).locator(`[data-kitchen-lane="New"] [data-kitchen-ticket="${order.id}"]`);
        await kitchen.getByText('+ Extra butter, Hot').waitFor();
        assert.doesNotMatch(await kitchen.innerText(), /\[KARAHI\]/, 'the kitchen reads dishes by name, not code');
        await kitchen.getByRole('button', { name: 'All Cooking' }).click();
        await page.locator(KITCHEN).locator(`[data-kitchen-lane="Cooking"] [data-kitchen-ticket="${order.id}"]`).waitFor();

        // Back on the pad, the submitted dish shows the kitchen's progress at once.
        await openFromNavigation(page, /^Order Pad/);
        const chip = pad.locator('[data-submitted-items]').getByRole('button').filter({ hasText: 'Karahi' }).filter({ hasText: 'Cooking' });
        await chip.waitFor();
        assert.equal(await chip.locator('[data-submitted-add-ons]').innerText(), '+ Extra butter, Hot');
        assert.doesNotMatch(await chip.innerText(), /\[KARAHI\]/);

        await call('POST', `/api/orders/${order.id}/void?reason=${encodeURIComponent('Test over')}`, {}, 'void');
      },
      { answers: printers },
    );
  });
});
