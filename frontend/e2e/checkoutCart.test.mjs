import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openCheckout, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, sellingTill, signInThroughApi, tillRequest } from './till.mjs';

const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const APPLE = { name: 'Apple Crate', sku: 'APL-1', price: 10, taxRate: 0.17, initialStock: 50 };
const BREAD = { name: 'Bread Loaf', sku: 'BRD-1', price: 20, initialStock: 50 };
const CHEESE = { name: 'Cheese Wheel', sku: 'CHS-1', price: 30, initialStock: 50 };
const ALI = { id: 'c-1', name: 'Ali Khan', phoneNumber: '0300123', loyaltyPoints: 120.9, loyaltyTier: 'gold', storeCreditCents: 2500 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A till of `industry` with the three products at its store and a register session open.
async function seededTill(industry) {
  const { till, token, register, created } = await sellingTill(industry, [APPLE, BREAD, CHEESE]);
  return { till, token, register, products: created };
}

// The page signed in on the checkout; `beforeCheckout` runs once signed in, before the screen opens.
async function withCheckout(till, industry, body, { user = OWNER, prepare, beforeCheckout, clock = false } = {}) {
  const opened = await openTill(browser, {
    clock,
    answers: { get_industry_code: industry, onboarding_get_status: { state: 'Bound', industry }, get_api_port: till.port },
  });
  const { page } = opened;
  try {
    await prepare?.(page);
    await signInOnPage(page, user);
    await beforeCheckout?.(page);
    await openCheckout(page);
    await body(opened);
  } finally {
    await opened.close();
  }
}

// The till keeps one session: a page that signs in ends the test's, so each API call signs in anew.
const ownerToken = async (till) => (await signInThroughApi(till, OWNER.email, OWNER.password)).accessToken;
const pick = (page, product) => page.locator('[data-pos-catalog-grid] button', { hasText: product.name }).click();
const rows = (page) => page.locator('[data-pos-cart-row]');
const pillReads = (page, label, value) =>
  page.waitForFunction(
    ({ label, value }) =>
      [...document.querySelectorAll('[data-pos-header-bar] span')].some(
        (span) => span.textContent === label && span.nextElementSibling?.textContent?.replace(/\s/g, ' ').endsWith(value),
      ),
    { label, value },
  );
const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    return {
      row: active?.getAttribute('data-pos-cart-row') ?? null,
      line: active?.getAttribute('data-line-id') ?? null,
      qtyField: active?.hasAttribute('data-pos-cart-qty') ?? false,
      search: active?.hasAttribute('data-pos-catalog-search') ?? false,
    };
  });
const cartNames = (page) => rows(page).locator('td:first-child').allTextContents();
// Answers a route the till does not serve yet as the finished till will, keeping the till's own
// cross-origin headers.
const answerWith = (page, matches, json) =>
  page.route(matches, async (route) => {
    if (route.request().method() === 'OPTIONS') return route.continue();
    const real = await route.fetch();
    return route.fulfill({ response: real, status: 200, contentType: 'application/json', body: JSON.stringify(json) });
  });

describe('checkout cart against a retail till', () => {
  let seeded;
  before(async () => {
    seeded = await seededTill(1);
    await createUser(seeded.till, await ownerToken(seeded.till), { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
  });
  after(async () => {
    await seeded?.till.stop();
  });

  it('steps and types quantities, keeps the focus on removal and works a row from the keyboard', async () => {
    await withCheckout(seeded.till, 1, async ({ page }) => {
      await pick(page, APPLE);
      await pick(page, BREAD);
      await pick(page, CHEESE);
      await pillReads(page, 'Lines', '3');
      // Each line added from the grid takes the focus.
      assert.equal((await focused(page)).row, '2');

      const apple = rows(page).nth(0);
      await apple.getByRole('button', { name: 'Increase quantity' }).click();
      await pillReads(page, 'Units', '4');
      assert.match(await apple.locator('[data-pos-line-total]').textContent(), /20\.00/);
      await apple.getByRole('button', { name: 'Decrease quantity' }).click();
      await pillReads(page, 'Units', '3');
      const quantity = apple.locator('[data-pos-cart-qty]');
      await quantity.fill('0');
      await quantity.press('Enter');
      assert.equal(await quantity.inputValue(), '1');
      await pillReads(page, 'Units', '3');

      await apple.locator('td').first().click();
      await page.keyboard.press('+');
      await page.keyboard.press('=');
      await pillReads(page, 'Units', '5');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      await pillReads(page, 'Units', '3');
      await page.keyboard.press('Enter');
      assert.equal((await focused(page)).qtyField, true);
      await apple.locator('td').first().click();
      await page.keyboard.press('Escape');
      assert.equal((await focused(page)).search, true);

      await rows(page).nth(1).getByRole('button', { name: 'Remove item' }).click();
      await pillReads(page, 'Lines', '2');
      const after = await focused(page);
      assert.equal(after.row, '1');
      assert.deepEqual(await cartNames(page), [APPLE.name, CHEESE.name]);
      assert.equal(after.line, seeded.products[CHEESE.name].id);
      await page.getByText('2 lines, 2 units').waitFor();
    });
  });

  it('offers the price override to the owner once the register allows it, never to a cashier', async () => {
    await expectOk(
      tillRequest(seeded.till, 'PUT', '/api/settings', { token: await ownerToken(seeded.till), body: { pricing: { allowPriceOverride: true } } }),
      'settings',
    );
    try {
      await withCheckout(seeded.till, 1, async ({ page }) => {
        await pick(page, APPLE);
        const field = page.getByLabel(`Override price for ${APPLE.name}`);
        await field.fill('8');
        await field.press('Enter');
        assert.match(await rows(page).nth(0).locator('[data-pos-line-total]').textContent(), /8\.00/);
        await pillReads(page, 'Sub', '8.00');
        assert.equal((await focused(page)).row, '0');
      });
      await withCheckout(
        seeded.till,
        1,
        async ({ page }) => {
          await pick(page, APPLE);
          await pillReads(page, 'Lines', '1');
          assert.equal(await page.locator('[data-pos-price-override]').count(), 0);
        },
        { user: CASHIER },
      );
    } finally {
      await expectOk(
        tillRequest(seeded.till, 'PUT', '/api/settings', { token: await ownerToken(seeded.till), body: { pricing: { allowPriceOverride: false } } }),
        'settings',
      );
    }
  });

  it('parks baskets in sale tabs, asks before discarding one and before clearing the cart', async () => {
    await withCheckout(seeded.till, 1, async ({ page }) => {
      const tab = (label) => page.locator(`[data-pos-sale-tab="${label}"]`);
      await pick(page, APPLE);
      await page.locator('[data-pos-header-bar]').click();
      await page.keyboard.press('F2');
      await tab('Sale 2').and(page.locator('[data-active="true"]')).waitFor();
      await pillReads(page, 'Lines', '0');
      await pick(page, BREAD);
      await pick(page, BREAD);
      await pillReads(page, 'Units', '2');

      await page.locator('[data-pos-header-bar]').click();
      await page.keyboard.press('Control+Tab');
      await tab('Sale 1').and(page.locator('[data-active="true"]')).waitFor();
      assert.deepEqual(await cartNames(page), [APPLE.name]);
      assert.equal(await tab('Sale 2').locator('[data-pos-sale-tab-count]').textContent(), '1');
      await page.keyboard.press('Control+Tab');
      await tab('Sale 2').and(page.locator('[data-active="true"]')).waitFor();
      assert.deepEqual(await cartNames(page), [BREAD.name]);
      await pillReads(page, 'Units', '2');

      await tab('Sale 2').getByRole('button', { name: 'Close sale tab' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Discard Sale 2?').waitFor();
      await dialog.getByRole('button', { name: 'Confirm' }).click();
      await tab('Sale 1').and(page.locator('[data-active="true"]')).waitFor();
      assert.equal(await tab('Sale 2').count(), 0);
      assert.deepEqual(await cartNames(page), [APPLE.name]);

      await page.getByTitle('Coupon code').fill('spring');
      assert.equal(await page.getByTitle('Coupon code').inputValue(), 'SPRING');
      await page.getByTitle('Clear cart').click();
      await dialog.getByText('Clear the current cart?').waitFor();
      await dialog.getByRole('button', { name: 'Confirm' }).click();
      await page.getByText('Cart is empty').waitFor();
      await pillReads(page, 'Lines', '0');
      assert.equal(await page.getByTitle('Coupon code').inputValue(), '');
      assert.equal(await page.getByTitle('Clear cart').isDisabled(), true);
    });
  });

  it('opens an open order left by the transactions screen and empties the cart once it completes', async () => {
    const apple = seeded.products[APPLE.name];
    const bread = seeded.products[BREAD.name];
    const order = await expectOk(
      tillRequest(seeded.till, 'POST', `/api/orders?registerId=${seeded.register.id}`, {
        token: await ownerToken(seeded.till),
        body: {
          idempotencyKey: 'resume-order-1',
          items: [
            { id: apple.id, productId: apple.id, productName: APPLE.name, quantity: 2, unitPrice: 10, taxRate: 0.17, lineTotal: 20 },
            { id: bread.id, productId: bread.id, productName: BREAD.name, quantity: 1, unitPrice: 20, lineTotal: 20 },
          ],
          amountPaid: 0,
        },
      }),
      'open order',
    );
    assert.equal(order.status, 0);
    await withCheckout(
      seeded.till,
      1,
      async ({ page }) => {
        await pillReads(page, 'Lines', '2');
        assert.deepEqual(await cartNames(page), [APPLE.name, BREAD.name]);
        const keys = await page.evaluate(() => [
          window.sessionStorage.getItem('pos-checkout-resume-order-id'),
          window.sessionStorage.getItem('pos-active-checkout-order-id'),
        ]);
        assert.deepEqual(keys, [null, order.id]);
        await page.evaluate((orderId) => window.dispatchEvent(new CustomEvent('pos:order-completed', { detail: { orderId } })), order.id);
        await pillReads(page, 'Lines', '0');
        await page.getByText('Cart is empty').waitFor();
      },
      { beforeCheckout: (page) => page.evaluate((id) => window.sessionStorage.setItem('pos-checkout-resume-order-id', id), order.id) },
    );
  });

  it('meets an empty customer search and a coupon that matches no promotion quietly', async () => {
    await withCheckout(seeded.till, 1, async ({ page }) => {
      await pick(page, CHEESE);
      await pillReads(page, 'Total', '30.00');
      const search = page.waitForResponse((answer) => new URL(answer.url()).pathname === '/api/customers/search' && answer.request().method() === 'GET');
      await page.getByLabel('Customer search').fill('ali');
      await page.getByRole('button', { name: 'Search', exact: true }).click();
      assert.equal((await search).status(), 200);
      // The cart's own calculation, asked before the code was typed, may answer late: wait for the coupon's.
      const promotion = page.waitForResponse(
        (answer) =>
          new URL(answer.url()).pathname === '/api/promotions/calculate' &&
          answer.request().method() === 'POST' &&
          String(answer.request().postDataJSON()?.couponCode ?? '').toLowerCase() === 'save10',
      );
      await page.getByTitle('Coupon code').fill('save10');
      const answer = await promotion;
      assert.equal(answer.status(), 200);
      assert.equal((await answer.json()).description, 'Promotion requirements were not met.');
      await pillReads(page, 'Total', '30.00');
      assert.equal(await page.locator('[data-pos-customer-results]').count(), 0);
      assert.equal(await page.locator('[data-pos-checkout-error]').count(), 0);
      assert.equal(await page.locator('[data-pos-promotion]').count(), 0);
      assert.deepEqual(await cartNames(page), [CHEESE.name]);
    });
  });

  it('lists, attaches and rewards a customer and applies a promotion when those routes answer', async () => {
    await withCheckout(
      seeded.till,
      1,
      async ({ page }) => {
        await pick(page, CHEESE);
        await pick(page, CHEESE);
        await pick(page, BREAD);
        await page.getByText('Promotion applied').waitFor();
        await pillReads(page, 'Total', '30.00');
        await page.getByText('Spend 50, save 50').waitFor();

        await page.getByLabel('Customer search').fill('ali');
        await page.getByRole('button', { name: 'Search', exact: true }).click();
        const found = page.locator('[data-pos-customer-results] button');
        await found.getByText('Ali Khan').waitFor();
        assert.equal((await found.locator('span').nth(1).textContent()).trim(), '0300123 · 120 pts');
        await found.click();
        await page.locator('[data-pos-customer-line]').getByText(/Tier gold/).waitFor();
        await page.getByText('Eligible rewards').waitFor();
        await page.getByText('120 points available').waitFor();
      },
      {
        prepare: async (page) => {
          await answerWith(page, (url) => url.pathname === '/api/customers/search', [ALI]);
          await answerWith(page, (url) => url.pathname === '/api/customers/c-1/store-credit', {
            customerId: 'c-1',
            storeCreditCents: 2500,
            balance: 25,
          });
          await answerWith(page, (url) => url.pathname === '/api/promotions/calculate', {
            discountAmount: 50,
            explanationLines: ['Spend 50, save 50'],
            appliedPromotions: [{ promotionId: 'pr-1', name: 'Fifty off', discountAmount: 50, explanation: 'Spend 50, save 50' }],
            subtotal: 80,
            total: 30,
          });
        },
      },
    );
  });

  it('lists the regions and keys on F1, and the region keys move the focus', async () => {
    await withCheckout(seeded.till, 1, async ({ page }) => {
      await page.locator('[data-pos-header-bar]').click();
      await page.keyboard.press('F1');
      const dialog = page.getByRole('alertdialog');
      await dialog.getByText('Checkout shortcuts').waitFor();
      await dialog.getByText(/^Regions: F3 catalog search · F4 product grid · .* · Ctrl\+L catalog · Ctrl\+Enter pay$/).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      const focusIs = (selector) => page.waitForFunction((wanted) => document.activeElement?.matches(wanted) === true, selector);
      // An empty cart sends F5 to the discount.
      await page.keyboard.press('F5');
      await focusIs('[data-pos-discount-percent]');
      await page.keyboard.press('F7');
      await focusIs('[data-pos-customer-search]');
      await page.keyboard.press('F4');
      await focusIs('[data-pos-catalog-grid] button');
      await page.keyboard.press('Enter');
      await pillReads(page, 'Lines', '1');
      await page.keyboard.press('F3');
      await focusIs('[data-pos-catalog-search]');
      await page.keyboard.press('F5');
      await focusIs('[data-pos-cart-row="0"]');
      await page.keyboard.press('F6');
      await focusIs('[data-pos-discount-percent]');
    });
  });
});

describe('checkout cart in the pharmacy', () => {
  let seeded;
  before(async () => {
    seeded = await seededTill(2);
  });
  after(async () => {
    await seeded?.till.stop();
  });

  it('keeps the discount behind its button, shows each line tax and asks for no promotion', async () => {
    await withCheckout(seeded.till, 2, async ({ page }) => {
      const promotions = [];
      page.on('request', (request) => {
        if (new URL(request.url()).pathname.startsWith('/api/promotions')) promotions.push(request.url());
      });
      await pick(page, APPLE);
      await pick(page, APPLE);
      await pick(page, BREAD);
      await pillReads(page, 'Lines', '2');
      assert.deepEqual(await page.locator('[data-pos-cart-grid] th').allTextContents(), [
        'Product',
        'SKU / Barcode / PCT',
        'Price ex tax',
        'Tax',
        'Total price',
        'Qty',
        'Bin',
      ]);
      const tax = rows(page).nth(0).locator('[data-pos-line-tax]');
      assert.match(await tax.textContent(), /3\.40/);
      assert.equal(await tax.getAttribute('title'), '17% sales tax');
      assert.match(await rows(page).nth(0).locator('[data-pos-line-total]').textContent(), /23\.40/);
      assert.match(await rows(page).nth(1).locator('[data-pos-line-tax]').textContent(), /0\.00/);

      assert.equal(await page.getByTitle('Discount percent').count(), 0);
      const toggle = page.getByRole('button', { name: 'Add discount' });
      await toggle.click();
      await page.getByTitle('Discount percent').fill('10');
      await page.getByTitle('Coupon code').waitFor();
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'Edit', exact: true }).waitFor();
      assert.equal(await page.getByTitle('Discount percent').count(), 0);

      // Past any promotion delay at once; a customer search then answers after any promotion request
      // the changes above would have sent.
      await page.clock.runFor(1000);
      const search = page.waitForResponse((answer) => new URL(answer.url()).pathname === '/api/customers/search');
      await page.getByLabel('Customer search').fill('ali');
      await page.getByRole('button', { name: 'Search', exact: true }).click();
      await search;
      assert.deepEqual(promotions, []);
      assert.equal(await page.getByText('Eligible rewards').count(), 0);
    }, { clock: true });
  });
});
