import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill, PAGE_ORIGIN, SIGN_IN_SCREEN, signInOnPage, boundAnswers as bound } from './harness.mjs';
import { expectOk, OWNER, publishTenant, seedProducts, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});


const startsApi = (request, prefix) => request.method() !== 'OPTIONS' && new URL(request.url()).pathname.startsWith(prefix);

// The page's requests whose path passes `test`, preflights left out.
function watchRequests(page, test) {
  const seen = [];
  page.on('request', (request) => {
    if (request.method() !== 'OPTIONS' && test(new URL(request.url()).pathname)) seen.push(request);
  });
  return seen;
}

async function signIn(page) {
  await page.locator(SIGN_IN_SCREEN).waitFor();
  await signInOnPage(page, OWNER);
  await page.waitForFunction(() => window.location.hash === '#/dashboard/overview');
}

const goTo = (page, hash) => page.evaluate((target) => (window.location.hash = target), hash);
const pageToken = (page) => page.evaluate(() => window.localStorage.getItem('token'));

// A till of `industry` published with `fields`, its owner's token and first store and register.
async function tillOf(industry, fields = {}) {
  const till = await startTill();
  await publishTenant(till, industry, fields);
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  return { till, token, ...(await terminalContext(till, token)) };
}

const P1 = { name: 'Overview P1', sku: 'OV-P1', price: 100, initialStock: 10 };
const P2 = { name: 'Overview P2', sku: 'OV-P2', price: 40, initialStock: 2, reorderPoint: 5 };

// A cash sale of one P1 through the API, as another screen of the till would make it.
function cashSale(till, token, registerId, product, key) {
  return expectOk(
    tillRequest(till, 'POST', `/api/orders?registerId=${encodeURIComponent(registerId)}`, {
      token,
      body: {
        idempotencyKey: key,
        items: [{ productId: product.id, productName: product.name, quantity: 1, unitPrice: 100, lineTotal: 100 }],
        subtotal: 100,
        total: 100,
        amountPaid: 100,
        payments: [{ method: 1, amount: 100, amountPaid: 100 }],
      },
    }),
    'cash sale',
  );
}

const figure = (scope, label) => scope.locator(`[data-pos-figure="${label}"] dd`);
const cardValue = (page, title) => page.locator(`[data-pos-card="${title}"] [data-pos-card-value]`);
const money = (text) => Number(text.replace(/[^0-9.-]/g, ''));

describe('the register screen and the overview of a retail till', () => {
  let seeded;
  before(async () => {
    seeded = await tillOf(1);
    seeded.products = await seedProducts(seeded.till, seeded.token, [P1, P2]);
  });
  after(async () => {
    await seeded?.till.stop();
  });

  it('opens, moves cash, counts and closes a shift, then runs the next one from the overview', async () => {
    const { till, register } = seeded;
    const opened = await openTill(browser, { answers: bound(till, 1) });
    try {
      const { page } = opened;
      await signIn(page);
      const current = async () =>
        (await tillRequest(till, 'GET', `/api/registersessions/current?registerId=${register.id}`, { token: await pageToken(page) })).json;

      // The register screen, from the navigation.
      await page.getByRole('link', { name: 'Register Sessions' }).click();
      await page.waitForFunction(() => window.location.hash === '#/dashboard/register');
      const screen = page.locator('[data-pos-screen="register"]');
      await screen.getByRole('heading', { name: 'Open register' }).waitFor();
      await screen.getByPlaceholder('Opening float').fill('600');
      await screen.getByRole('button', { name: 'Open session' }).click();
      const summary = screen.locator('[data-pos-register-summary]');
      await summary.getByRole('heading', { name: 'Current Z summary' }).waitFor();
      assert.match(await figure(summary, 'Opening').innerText(), /600\.00/);
      assert.match(await figure(summary, 'Expected').innerText(), /600\.00/);
      await page.waitForFunction(() => document.querySelector('[data-pos-register-summary]')?.classList.contains('pos-row-highlight'));
      assert.equal((await current()).openingFloat, 600);

      // Cash out 50, pressed twice: one movement.
      const movements = watchRequests(page, (path) => path.endsWith('/cash-movements'));
      await screen.getByRole('combobox', { name: 'Movement type' }).click();
      await page.getByRole('option', { name: 'Cash out' }).click();
      await screen.getByLabel('Movement amount').fill('50');
      const moved = page.waitForResponse((response) => response.request().method() === 'POST' && response.url().endsWith('/cash-movements'));
      await screen.getByRole('button', { name: 'Record movement' }).dblclick();
      await moved;
      await summary.getByText('Type 2 · Manual cash movement').waitFor();
      assert.equal(movements.length, 1);
      assert.deepEqual(movements[0].postDataJSON(), { type: 2, amount: 50, reason: 'Manual cash movement' });
      assert.match(await figure(summary, 'Movements').innerText(), /^-.*50\.00$/);
      assert.match(await figure(summary, 'Expected').innerText(), /550\.00/);

      // A cash sale made elsewhere shows after a reload.
      await cashSale(till, await pageToken(page), register.id, seeded.products[0], 'overview-sale-1');
      await page.reload();
      await summary.getByRole('heading', { name: 'Current Z summary' }).waitFor();
      await page.waitForFunction(() => /650\.00/.test(document.querySelector('[data-pos-figure="Expected"] dd')?.textContent ?? ''));
      assert.match(await figure(summary, 'All sales').innerText(), /100\.00/);
      assert.match(await figure(summary, 'Cash sales/refunds').innerText(), /100\.00 \/ .*0\.00/);
      const counted = screen.getByPlaceholder('Counted cash');
      assert.equal(await counted.inputValue(), '650');

      // Counted 0 without a note: refused, the session stays open.
      await counted.fill('0');
      await screen.getByRole('button', { name: 'Close session' }).click();
      await screen.getByRole('alert').getByText('A closing note is required when variance is >= 500.00.').waitFor();
      assert.equal((await current()).status, 1);
      await screen.getByPlaceholder('Closing note (required for large over/short variance)').fill('Short count');
      await screen.getByRole('button', { name: 'Close session' }).click();
      await screen.getByRole('heading', { name: 'Open register' }).waitFor();
      assert.equal(await current(), null);
      const recent = await tillRequest(till, 'GET', `/api/registersessions/recent?registerId=${register.id}&limit=5`, {
        token: await pageToken(page),
      });
      assert.equal(recent.json.length, 1);
      assert.equal(recent.json[0].countedCash, 0);

      // The overview's panel: the closed shift in its history, and a new one opened once.
      await goTo(page, '#/dashboard/overview');
      const panel = page.locator('[data-pos-register-panel]');
      await panel.getByText('Last 1 session').waitFor();
      const firstCard = panel.locator('[data-pos-history-card]').first();
      assert.match(await firstCard.innerText(), /Short .*650\.00/);
      await panel.getByPlaceholder('0.00').fill('200');
      const openings = watchRequests(page, (path) => path === '/api/registersessions/open');
      await panel.getByRole('button', { name: 'Open session' }).dblclick();
      await panel.getByText('Session running').waitFor();
      await panel.getByText('Cash at open').waitFor();
      assert.equal(openings.length, 1);
      await goTo(page, '#/dashboard/checkout');
      await page.locator('[data-pos-screen="checkout"]').waitFor();
      assert.equal(await page.getByRole('heading', { name: 'Open your register' }).count(), 0);

      // A second sale, then the figures on the way back.
      const second = await cashSale(till, await pageToken(page), register.id, seeded.products[0], 'overview-sale-2');
      await goTo(page, '#/dashboard/overview');
      await page.waitForFunction(() => document.querySelectorAll('[data-pos-recent-row]').length === 2);
      const orders = (
        await tillRequest(till, 'GET', `/api/orders/register/${register.id}/summary?limit=30`, { token: await pageToken(page) })
      ).json;
      const stock = (await tillRequest(till, 'GET', `/api/inventory/location/${seeded.location.id}?page=1&pageSize=100`, {
        token: await pageToken(page),
      })).json;
      const salesToday = orders.reduce((total, order) => total + order.totalAmount, 0);
      assert.equal(money(await cardValue(page, 'Sales today').innerText()), salesToday);
      assert.equal(Number(await cardValue(page, 'Inventory count').innerText()), stock.reduce((total, row) => total + row.quantity, 0));
      assert.equal(await cardValue(page, 'Low stock').innerText(), '1');
      const receipts = await page.locator('[data-pos-recent-row] .font-semibold').evaluateAll((nodes) =>
        nodes.map((node) => node.textContent).filter((text) => !/\d\.\d\d/.test(text)),
      );
      assert.deepEqual(receipts, [second.receiptNumber, orders[1].receiptNumber]);
      const watch = page.locator('[data-pos-watch-row]');
      assert.equal(await watch.count(), 1);
      assert.match(await watch.innerText(), /Overview P2[\s\S]*2 \/ 5/);

      // Closing with the expected cash counted balances the drawer; the checkout asks again.
      await panel.getByRole('button', { name: 'Close session' }).click();
      await panel.getByText('Last 2 sessions').waitFor();
      assert.match(await panel.locator('[data-pos-history-card]').first().innerText(), /Balanced/);
      await goTo(page, '#/dashboard/checkout');
      await page.getByRole('heading', { name: 'Open your register' }).waitFor();

      // Coming back while the summary is held shows the figures seen before.
      await goTo(page, '#/dashboard/transactions');
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route('**/api/orders/register/*/summary*', async (route) => {
        if (route.request().method() !== 'OPTIONS') await held;
        await route.continue();
      });
      const asked = page.waitForRequest((request) => startsApi(request, '/api/orders/register/'));
      await goTo(page, '#/dashboard/overview');
      await asked;
      assert.equal(money(await cardValue(page, 'Sales today').innerText()), salesToday);
      assert.equal(await page.getByText('Loading dashboard summary...').count(), 0);
      assert.equal(await page.locator('[data-pos-recent-row]').count(), 2);
      release();
      await page.unroute('**/api/orders/register/*/summary*');
    } finally {
      await opened.close();
    }
  });
});

describe('the overview of other industries', () => {
  it('shows the restaurant its service shortcuts, open tickets and menu items', async () => {
    const seeded = await tillOf(4, {
      moduleKeys: ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'transactions', 'register', 'settings'],
    });
    let opened;
    try {
      opened = await openTill(browser, { answers: bound(seeded.till, 4) });
      const { page } = opened;
      await signIn(page);
      const shortcuts = page.locator('[data-pos-shortcuts]');
      for (const label of ['Order Pad', 'Floor plan', 'Kitchen (KDS)']) await shortcuts.getByRole('link', { name: label }).waitFor();
      await page.locator('[data-pos-quick-tiles]').getByText('Rush-hour touchpad').waitFor();
      await page.locator('[data-pos-card="Active orders"]').waitFor();
      assert.equal(await page.locator('[data-pos-card="Inventory count"]').count(), 0);
      await page.getByRole('heading', { name: 'Top menu items' }).waitFor();
    } finally {
      await opened?.close();
      await seeded.till.stop();
    }
  });

  it('tells an invoicing till that register sessions are off, and asks nothing about them', async () => {
    const seeded = await tillOf(6);
    let opened;
    try {
      opened = await openTill(browser, { answers: bound(seeded.till, 6) });
      const { page } = opened;
      const sessions = watchRequests(page, (path) => path.startsWith('/api/registersessions'));
      await signIn(page);
      await page
        .getByText('Register Sessions is turned off in Features, so this terminal does not track open/close shifts here.')
        .waitFor();
      await page.locator('[data-pos-card="Sales today"]').waitFor();
      assert.equal(sessions.length, 0);
    } finally {
      await opened?.close();
      await seeded.till.stop();
    }
  });

  it('shows a hospital its wards and claims, and zero figures with the error when the dashboard fails', async () => {
    const seeded = await tillOf(7);
    let opened;
    try {
      opened = await openTill(browser, { answers: bound(seeded.till, 7) });
      const { page } = opened;
      // The dashboard fails first: a server error from the till.
      const failing = (route) =>
        route.request().method() === 'OPTIONS'
          ? route.continue()
          : route.fulfill({
              status: 500,
              headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
              body: JSON.stringify({ error: 'hospital_dashboard_failed' }),
            });
      await page.route('**/api/hospital/dashboard*', failing);
      await signIn(page);
      await page.getByRole('alert').getByText('A server error occurred. Please try again.').waitFor();
      assert.equal(await cardValue(page, 'Ward occupancy').innerText(), '0%');
      assert.match(await page.locator('[data-pos-count="Outstanding claims"] dd').innerText(), /0\.00/);

      const answer = {
        wardOccupancy: { occupiedBeds: 1, totalBeds: 3, occupancyPercent: 33.3 },
        billableAmount: 5000,
        waitingQueueTokens: 4,
        pendingDischargeBills: 2,
        privacyReviewsPending: 1,
        insurerAging: 3,
        claimAmount: 1200,
        approvedAmount: 800,
      };
      await page.unroute('**/api/hospital/dashboard*', failing);
      await page.route('**/api/hospital/dashboard*', (route) =>
        route.request().method() === 'OPTIONS'
          ? route.continue()
          : route.fulfill({
              status: 200,
              headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
              body: JSON.stringify(answer),
            }),
      );
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.waitForFunction(() => document.querySelector('[data-pos-card="Ward occupancy"] [data-pos-card-value]')?.textContent === '33.3%');
      assert.match(await page.locator('[data-pos-header-bar]').innerText(), /Ward\s*1\/3/);
      assert.match(await page.locator('[data-pos-count="Outstanding claims"] dd').innerText(), /400\.00/);
      assert.match(await page.locator('[data-pos-progress="Claim approval"]').innerText(), /67%/);
      assert.equal(await page.getByRole('alert').count(), 0);
    } finally {
      await opened?.close();
      await seeded.till.stop();
    }
  });
});
