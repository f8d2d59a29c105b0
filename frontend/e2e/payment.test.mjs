import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_HARDWARE_CONFIG, launchBrowser, openCheckout, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, sellingTill, tillRequest } from './till.mjs';

// One unit makes a grand total of 1,234.50: no tax, no fee.
const LAMP = { name: 'Brass Desk Lamp', sku: 'LAMP-1234', price: 1234.5, initialStock: 200 };
const SESSION_REQUIRED = 'Open a register session before taking orders.';
const LIST_PRINTERS = 'plugin:thermal-printer|list_thermal_printers';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A till of `industry` with the lamp at its store and its register's session open.
async function seededTill(industry) {
  const { till, register } = await sellingTill(industry, [LAMP]);
  return { till, register, industry };
}

const isOrderPost = (request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/orders';

// The page signed in as the owner on the checkout. The till keeps one login, the page's: later
// calls to the till go with the token the page sends.
async function withCheckout(shop, body, { answers = {}, prepare } = {}) {
  const opened = await openTill(browser, {
    answers: {
      get_industry_code: shop.industry,
      onboarding_get_status: { state: 'Bound', industry: shop.industry },
      get_api_port: shop.till.port,
      ...answers,
    },
  });
  const { page } = opened;
  let token = null;
  const posts = [];
  page.on('request', (request) => {
    const auth = request.headers().authorization;
    if (auth?.startsWith('Bearer ')) token = auth.slice(7);
    if (isOrderPost(request)) posts.push(JSON.parse(request.postData() ?? 'null'));
  });
  try {
    await prepare?.(page);
    await signInOnPage(page, OWNER);
    await openCheckout(page);
    const api = (method, path, requestBody) => expectOk(tillRequest(shop.till, method, path, { token, body: requestBody }), `${method} ${path}`);
    await body({ ...opened, posts, api });
  } finally {
    await opened.close();
  }
}

const stored = (page, key) => page.evaluate((name) => JSON.parse(window.localStorage.getItem(name) ?? 'null'), key);
const addLamp = (page) => page.locator('[data-pos-catalog-grid] button', { hasText: LAMP.name }).click();
const completeButton = (page) => page.locator('[data-pos-complete-sale]');
// Ctrl+Enter from the checkout, then "Continue" in the cash confirmation.
async function payCash(page) {
  await page.locator('[data-pos-header-bar]').click();
  await page.keyboard.press('Control+Enter');
  await page.getByRole('heading', { name: 'Cash payment' }).waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
}
const nextOrderAnswer = (page) => page.waitForResponse((response) => isOrderPost(response.request()));
const summary = (api, registerId) => api('GET', `/api/orders/register/${registerId}/summary?limit=200`);
const notices = async (page) => ((await stored(page, 'pos-notifications-v1'))?.state?.notifications ?? []).map((notice) => notice.id);

describe('taking payment on the retail till', () => {
  let shop;
  before(async () => {
    shop = await seededTill(1);
  });
  after(async () => {
    await shop?.till.stop();
  });

  it('completes a cash sale with the field left empty: one order, its receipt, an empty cart', async () => {
    await withCheckout(shop, async ({ page, posts, api }) => {
      const known = new Set((await summary(api, shop.register.id)).map((order) => order.id));
      await addLamp(page);
      await completeButton(page).getByText(/Complete - .*1,234\.50/).waitFor();
      const answered = nextOrderAnswer(page);
      await payCash(page);
      const answer = await answered;
      assert.equal(answer.status(), 201);
      const order = await answer.json();
      await page.getByText(order.receiptNumber).first().waitFor();
      assert.equal(posts.length, 1);
      assert.equal(posts[0].amountPaid, 1234.5);
      const fresh = (await summary(api, shop.register.id)).filter((entry) => !known.has(entry.id));
      assert.deepEqual(
        fresh.map((entry) => [entry.id, entry.status, entry.totalAmount]),
        [[order.id, 1, 1234.5]],
      );
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1')).state.items.length === 0);
      assert.equal((await stored(page, 'pos-terminal-v1')).state.lastReceiptOrderId, order.id);
    });
  });

  it('confirms split tenders in turn, and Escape in the card details sends nothing', async () => {
    await withCheckout(shop, async ({ page, posts }) => {
      await addLamp(page);
      await page.getByLabel('Tender 1 amount').fill('500');
      await page.getByRole('button', { name: 'Add tender' }).click();
      await page.getByLabel('Tender 2 method').selectOption({ label: 'Credit' });
      await page.getByLabel('Tender 2 amount').fill('734.50');
      await page.locator('[data-pos-split-figures]').getByText(/Remaining .*0\.00/).waitFor();
      await completeButton(page).click();
      await page.getByRole('heading', { name: 'Cash payment' }).waitFor();
      await page.getByText(/^Total due: .*500\.00$/).waitFor();
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('heading', { name: 'Credit card details' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: 'Credit card details' }).waitFor({ state: 'detached' });
      // The cancel ends the completion: the button is idle again and nothing went out.
      await completeButton(page).getByText(/Complete - /).waitFor();
      assert.equal(posts.length, 0);
      assert.equal((await stored(page, 'pos-cart-v1')).state.items.length, 1);
    });
  });

  it('keeps the basket when the session is closed, and the retry after reopening makes one order with the same key', async () => {
    await withCheckout(shop, async ({ page, posts, api }) => {
      const known = new Set((await summary(api, shop.register.id)).map((order) => order.id));
      await addLamp(page);
      await page.getByLabel('Cash tendered').fill('1500');
      const current = await api('GET', `/api/registersessions/current?registerId=${shop.register.id}`);
      await api('POST', `/api/registersessions/${current.id}/close`, { countedCash: current.expectedCash, notes: 'page test' });
      const refused = nextOrderAnswer(page);
      await payCash(page);
      assert.equal((await refused).status(), 409);
      await page.locator('[data-pos-checkout-error]').getByText(SESSION_REQUIRED).waitFor();
      assert.equal((await stored(page, 'pos-cart-v1')).state.items.length, 1);
      assert.equal(await page.getByLabel('Cash tendered').inputValue(), '1500');

      await api('POST', '/api/registersessions/open', { registerId: shop.register.id, openingFloat: 0 });
      const accepted = nextOrderAnswer(page);
      await payCash(page);
      assert.equal((await accepted).status(), 201);
      assert.equal(posts.length, 2);
      assert.equal(posts[1].idempotencyKey, posts[0].idempotencyKey);
      const fresh = (await summary(api, shop.register.id)).filter((entry) => !known.has(entry.id));
      assert.equal(fresh.length, 1);
    });
  });

  it('makes one order of a replayed request, and two sales of one product make two orders', async () => {
    await withCheckout(shop, async ({ page, api }) => {
      const known = new Set((await summary(api, shop.register.id)).map((order) => order.id));
      const replay = async (route) => {
        if (!isOrderPost(route.request())) return route.continue();
        await route.fetch();
        return route.fulfill({ response: await route.fetch() });
      };
      await page.route('**/api/orders*', replay);
      await addLamp(page);
      let answered = nextOrderAnswer(page);
      await payCash(page);
      const first = await (await answered).json();
      await page.unroute('**/api/orders*', replay);
      assert.equal((await summary(api, shop.register.id)).filter((entry) => !known.has(entry.id)).length, 1);
      // The receipt dialog of the first sale goes before the next one starts.
      await page.locator('button', { hasText: /^Close receipt$/ }).click();

      await addLamp(page);
      answered = nextOrderAnswer(page);
      await payCash(page);
      const second = await (await answered).json();
      assert.notEqual(second.id, first.id);
      const fresh = (await summary(api, shop.register.id)).filter((entry) => !known.has(entry.id));
      assert.deepEqual(fresh.map((entry) => entry.id).sort(), [first.id, second.id].sort());
      for (const entry of fresh) assert.deepEqual(entry.items.map((item) => [item.productName, item.quantity]), [[LAMP.name, 1]]);
    });
  });

  it('counts a sale whose receipt cannot be read as completed, and says so in a notice', async () => {
    await withCheckout(shop, async ({ page, api }) => {
      const known = new Set((await summary(api, shop.register.id)).map((order) => order.id));
      await page.route('**/api/orders*', async (route) => {
        if (!isOrderPost(route.request())) return route.continue();
        const response = await route.fetch();
        const json = await response.json();
        delete json.printReceipt;
        return route.fulfill({ response, json });
      });
      await page.route('**/api/orders/*/receipt', (route) => route.abort('failed'));
      await addLamp(page);
      await payCash(page);
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1')).state.items.length === 0);
      const fresh = (await summary(api, shop.register.id)).filter((entry) => !known.has(entry.id));
      assert.equal(fresh.length, 1);
      const wanted = `receipt-load-failed-${fresh[0].id}`;
      await page.waitForFunction(
        (id) => JSON.parse(window.localStorage.getItem('pos-notifications-v1') ?? 'null')?.state.notifications.some((notice) => notice.id === id),
        wanted,
      );
      assert.equal((await stored(page, 'pos-terminal-v1')).state.lastReceiptOrderId, fresh[0].id);
      assert.equal(await page.locator('[data-pos-checkout-error]').count(), 0);
    });
  });

  it('shows the printer chip ready for the configured printer, missing for another one, and with a notice when the list fails', async () => {
    const listed = { [LIST_PRINTERS]: [{ name: 'TM-T20', interface_type: 'usb', identifier: '/dev/usb/lp0', status: 'ready' }] };
    await withCheckout(
      shop,
      async ({ page }) => {
        await page.getByRole('img', { name: 'Printer ready' }).waitFor();
      },
      { answers: { ...listed, get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'TM-T20' } } },
    );
    // COM3, the default, is not the listed printer: the chip does not borrow it.
    await withCheckout(
      shop,
      async ({ page }) => {
        await page.getByRole('img', { name: 'Printer missing' }).waitFor();
      },
      { answers: listed },
    );
    await withCheckout(
      shop,
      async ({ page }) => {
        await page.getByRole('img', { name: 'Printer missing' }).waitFor();
        assert.ok((await notices(page)).includes('system-printer-detection-failed'));
        await page.goto(`${new URL(page.url()).origin}/#/dashboard/notifications`);
        await page.getByText('Printer detection failed').first().waitFor();
      },
      { answers: { [LIST_PRINTERS]: { reject: 'The thermal printer plug-in is not available yet' } } },
    );
  });
});

describe('the pharmacy finishing sales in the background', () => {
  let shop;
  before(async () => {
    shop = await seededTill(2);
  });
  after(async () => {
    await shop?.till.stop();
  });

  const tab = (page, label) => page.locator(`[data-pos-sale-tab="${label}"]`);

  it('opens the next sale at once, drops the processing tab when the order answers, and keeps a failed one to retry', async () => {
    await withCheckout(shop, async ({ page, api }) => {
      let held = null;
      const hold = (route) => {
        if (!isOrderPost(route.request())) return route.continue();
        held = route;
        return undefined;
      };
      await page.route('**/api/orders*', hold);
      await addLamp(page);
      await payCash(page);
      await tab(page, 'Sale 2').and(page.locator('[data-active="true"]')).waitFor();
      await tab(page, 'Sale 1').getByText('Processing').waitFor();
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1')).state.items.length === 0);
      while (held === null) await page.waitForTimeout(20);
      await page.unroute('**/api/orders*', hold);
      await held.continue();
      await page.getByText('Processing').waitFor({ state: 'detached' });
      await tab(page, 'Sale 1').and(page.locator('[data-active="true"]')).waitFor();
      await page.locator('button', { hasText: /^Close receipt$/ }).click();

      const current = await api('GET', `/api/registersessions/current?registerId=${shop.register.id}`);
      await api('POST', `/api/registersessions/${current.id}/close`, { countedCash: current.expectedCash, notes: 'page test' });
      await addLamp(page);
      await payCash(page);
      await tab(page, 'Sale 1').getByText('Retry').waitFor();
      const failed = (await notices(page)).filter((id) => id.startsWith('checkout-failed-'));
      assert.equal(failed.length, 1);
      assert.equal((await stored(page, 'pos-cart-v1')).state.items.length, 0);
      await tab(page, 'Sale 1').getByRole('tab').click();
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1')).state.items.length === 1);
    });
  });
});
