import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { CHECKOUT_SCREEN, launchBrowser, openCheckout, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const COLA = { name: 'Cola Classic', sku: 'COLA-330', barcode: '4006381333931', price: 2.5, taxRate: 0.17, initialStock: 12 };
const EMPTY = { name: 'Empty Shelf Tea', sku: 'TEA-0', barcode: '5000112637922', price: 4, initialStock: 0 };
const FILLER_COUNT = 248;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function waitUntil(condition, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('the condition did not come true in time');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One retail till for the whole file: 250 products at its store, a register session open.
describe('checkout against the till', () => {
  let till;
  let location;
  let register;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const context = await expectOk(tillRequest(till, 'GET', '/api/terminals/context', { token }), 'terminal context');
    location = context.locations[0];
    register = context.registers[0];
    const create = (product) =>
      expectOk(tillRequest(till, 'POST', `/api/products?locationId=${location.id}`, { token, body: product }), 'product');
    await create(COLA);
    await create(EMPTY);
    for (let i = 1; i <= FILLER_COUNT; i++) {
      const n = String(i).padStart(3, '0');
      await create({ name: `Item ${n}`, sku: `ITEM-${n}`, price: i, initialStock: 20 });
    }
    await expectOk(
      tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
      'register session',
    );
  });
  after(async () => {
    await till?.stop();
  });

  // The page signed in as the owner on the checkout; `prepare` runs before the page loads.
  async function withCheckout(body, { prepare, clock = false } = {}) {
    const opened = await openTill(browser, {
      answers: { get_industry_code: 1, onboarding_get_status: { state: 'Bound', industry: 1 }, get_api_port: till.port },
      clock,
    });
    const { page } = opened;
    try {
      await prepare?.(page);
      await signInOnPage(page, OWNER);
      // The shell picks the till's only store and register by itself.
      await openCheckout(page);
      await body(opened);
    } finally {
      await opened.close();
    }
  }

  const status = (page) => page.locator('[data-pos-scanner-status]');
  // A keyboard-wedge scanner: the code's keys, then Enter, sent from inside the page in one burst.
  // Timers between the keys would stretch past the scanner's key gap on a loaded machine and turn the
  // burst into typing.
  const scan = (page, code) =>
    page.evaluate((keys) => {
      for (const key of [...keys, 'Enter']) {
        const target = document.activeElement ?? document.body;
        target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      }
    }, code);

  // Waits until the header pill `label` reads `value`.
  const pillReads = (page, label, value) =>
    page.waitForFunction(
      ({ label, value }) =>
        [...document.querySelectorAll('[data-pos-header-bar] span')].some(
          (span) => span.textContent === label && span.nextElementSibling?.textContent === value,
        ),
      { label, value },
    );
  const storedCart = (page) => page.evaluate(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null'));

  it('adds a scanned barcode, says so for an unknown code, and keeps the basket across a reload', async () => {
    await withCheckout(async ({ page }) => {
      // The scanner listens on the whole window, wherever the focus is.
      await page.locator('[data-pos-header-bar]').click();
      await scan(page, COLA.barcode);
      await status(page).getByText(`Added ${COLA.name}`).waitFor();
      await pillReads(page, 'Lines', '1');
      const cart = await storedCart(page);
      assert.equal(cart.version, 1);
      assert.deepEqual(
        cart.state.items.map((line) => [line.productName, line.quantity, line.itemCode, line.taxRate]),
        [[COLA.name, 1, COLA.sku, 0.17]],
      );

      await scan(page, '9999999999');
      await status(page).getByText('No product found for 9999999999').waitFor();

      await page.reload();
      await page.locator(CHECKOUT_SCREEN).getByText(/^Quick pick · /).waitFor();
      await pillReads(page, 'Lines', '1');
      assert.equal((await storedCart(page)).state.items.length, 1);
    });
  });

  it('sends one search after the last key and aborts a search in flight on a newer key', async () => {
    await withCheckout(async ({ page }) => {
      const searches = [];
      const failed = [];
      page.on('request', (request) => {
        const url = new URL(request.url());
        if (url.pathname === '/api/products' && request.method() === 'GET' && url.searchParams.has('search')) {
          searches.push({ url, at: Date.now() });
        }
      });
      page.on('requestfailed', (request) => {
        const url = new URL(request.url());
        // The catalog's own first page may be cut short by the first search: only searches count.
        if (url.pathname === '/api/products' && url.searchParams.has('search')) failed.push(url.searchParams.get('search'));
      });
      const search = page.getByRole('searchbox', { name: 'Search products' });
      await search.click();
      // The page's clock stands still while the keys go: their spacing is the test's, however long
      // a press takes to return on a loaded machine.
      // The page's time runs on while the call travels; a target it has passed already is refused,
      // so the next try aims further ahead.
      for (let ahead = 1000; ; ahead *= 2) {
        try {
          await page.clock.pauseAt(await page.evaluate((by) => Date.now() + by, ahead));
          break;
        } catch (error) {
          if (ahead >= 16_000 || !String(error).includes('to the past')) throw error;
        }
      }
      await search.press('c');
      await page.clock.runFor(100);
      await search.press('o');
      await page.clock.runFor(100);
      await search.press('l');
      await page.clock.runFor(499);
      await page.waitForTimeout(300);
      assert.equal(searches.length, 0, 'a search left before the delay after the last key');
      await page.clock.runFor(1);
      await page.getByText('Quick pick · 1/1').waitFor();
      await page.waitForTimeout(300);
      assert.equal(searches.length, 1);
      assert.equal(searches[0].url.searchParams.get('search'), 'col');
      assert.equal(searches[0].url.searchParams.get('skipTotal'), 'true');
      assert.equal(searches[0].url.searchParams.get('pageSize'), '100');
      await page.clock.resume();

      // Held by the test, the next search is still in flight when another key arrives.
      let held = null;
      await page.route(
        (url) => url.pathname === '/api/products' && url.searchParams.get('search') === 'cola',
        (route) => {
          if (route.request().method() === 'OPTIONS') return route.continue();
          held = route;
          return undefined;
        },
      );
      await search.press('a');
      // The preflight goes first; the search itself then waits here.
      await waitUntil(() => held !== null);
      await search.press('s');
      await page.waitForFunction(() => document.querySelector('[data-pos-catalog-count]')?.textContent === 'Quick pick · 0/0');
      assert.deepEqual(failed, ['cola']);
      await page.getByText('No products matched your search.').waitFor();
    }, { clock: true });
  });

  it('disables a product without stock and loads the catalog a page at a time', async () => {
    await withCheckout(async ({ page }) => {
      const empty = page.locator('[data-pos-catalog-grid] button', { hasText: EMPTY.name });
      assert.equal(await empty.isDisabled(), true);
      assert.equal(await empty.getAttribute('title'), 'Out of stock');
      assert.equal(await page.locator('[data-pos-catalog-grid] button', { hasText: COLA.name }).getAttribute('title'), 'Add to cart');
      await page.getByRole('button', { name: 'Load more (100/250)' }).click();
      await page.getByRole('button', { name: 'Load more (200/250)' }).click();
      await page.getByText('Quick pick · 250/250').waitFor();
      assert.equal(await page.getByRole('button', { name: /^Load more/ }).count(), 0);
    });
  });

  it('keeps the catalog width moved with the keys across a reload, and a double click restores it', async () => {
    await withCheckout(async ({ page }) => {
      const splitter = page.getByRole('separator', { name: 'Resize product catalog and checkout' });
      assert.equal(await splitter.getAttribute('aria-valuenow'), '52');
      await splitter.focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      const key = 'retail.checkout.catalog-width-ratio';
      const stored = () => page.evaluate((name) => window.localStorage.getItem(name), key);
      assert.ok(Math.abs(Number(await stored()) - 0.55) < 1e-9);
      assert.equal(await splitter.getAttribute('aria-valuenow'), '55');
      await page.reload();
      await page.locator(CHECKOUT_SCREEN).getByText(/^Quick pick · /).waitFor();
      assert.equal(await splitter.getAttribute('aria-valuenow'), '55');
      await splitter.dblclick();
      assert.equal(await stored(), '0.52');
      assert.equal(await splitter.getAttribute('aria-valuenow'), '52');
    });
  });

  it('raises the settings notice when the register settings cannot be read', async () => {
    await withCheckout(
      async ({ page }) => {
        const id = `checkout-settings-load-failed-${register.id}`;
        await page.waitForFunction(
          (wanted) =>
            JSON.parse(window.localStorage.getItem('pos-notifications-v1') ?? '{"state":{"notifications":[]}}').state.notifications.some(
              (notice) => notice.id === wanted,
            ),
          id,
        );
        const notice = await page.evaluate(
          (wanted) => JSON.parse(window.localStorage.getItem('pos-notifications-v1')).state.notifications.find((entry) => entry.id === wanted),
          id,
        );
        assert.equal(notice.title, 'Checkout settings did not load');
        assert.equal(notice.severity, 'warning');
      },
      {
        prepare: (page) =>
          page.route(
            (url) => url.pathname === '/api/settings',
            (route) => route.abort('failed'),
          ),
      },
    );
  });
});
