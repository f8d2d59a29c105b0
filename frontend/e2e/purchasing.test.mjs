import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openCheckout, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { OWNER, sellingTill, tillRequest } from './till.mjs';

const COLA = { name: 'Cola', sku: 'COLA-1', price: 120, initialStock: 30 };
const PURCHASING = '[data-pos-screen="purchasing"]';
const PROMOTIONS = '[data-pos-screen="promotions"]';

let browser;
let seeded;
before(async () => {
  browser = await launchBrowser();
  seeded = await sellingTill(1, [COLA]);
});
after(async () => {
  await browser?.close();
  await seeded?.till.stop();
});

// Signs the owner in on a fresh page; `seen` collects the page's writes and its bearer token.
async function withPage(body, { prepare } = {}) {
  const opened = await openTill(browser, { answers: boundAnswers(seeded.till) });
  const seen = { writes: [], token: '' };
  opened.page.on('request', (request) => {
    if (!request.url().includes('/api/') || request.method() === 'OPTIONS') return;
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ')) seen.token = authorization.slice(7);
    if (request.method() === 'POST' && !request.url().includes('/api/auth/')) {
      seen.writes.push({ path: new URL(request.url()).pathname, body: request.postDataJSON() });
    }
  });
  try {
    await prepare?.(opened.page);
    await signInOnPage(opened.page, OWNER);
    await body(opened.page, seen);
  } finally {
    await opened.close();
  }
}

const pillReads = (page, label, value) =>
  page.waitForFunction(
    ({ label, value }) =>
      [...document.querySelectorAll('[data-pos-header-bar] span')].some(
        (span) => span.textContent === label && span.nextElementSibling?.textContent?.replace(/\s/g, ' ').trim().endsWith(value),
      ),
    { label, value },
  );
const lastWrite = (seen, path) => [...seen.writes].reverse().find((write) => path.test(write.path));
const colaRow = async (token) => {
  const answer = await tillRequest(seeded.till, 'GET', `/api/products/location/${seeded.location.id}?page=1&pageSize=100`, { token });
  const rows = Array.isArray(answer.json) ? answer.json : answer.json.items;
  return rows.find((row) => row.name === COLA.name);
};

describe('purchasing', () => {
  it('adds a vendor, raises an order and receives it, and says why a refused order failed', async () => {
    await withPage(async (page, seen) => {
      await openFromNavigation(page, 'Purchasing');
      const screen = page.locator(PURCHASING);
      await pillReads(page, 'Vendors', '0');
      await pillReads(page, 'Orders', '0');
      await pillReads(page, 'SKUs', '1');

      // No vendor yet: the till refuses, and the form keeps what was typed.
      await screen.getByLabel('Quantity').fill('3');
      const refusal = page.waitForResponse((answer) => new URL(answer.url()).pathname.endsWith('/purchase-orders') && answer.request().method() === 'POST');
      await screen.getByRole('button', { name: 'Create PO' }).click();
      const refused = await refusal;
      assert.equal(refused.status(), 400);
      const tillSays = (await refused.json()).message;
      const notice = screen.locator('[data-pos-purchasing-notice]');
      await notice.waitFor();
      assert.equal((await notice.textContent()).trim(), tillSays);
      assert.equal(await screen.locator('[data-pos-purchase-order]').count(), 0);
      assert.equal(await screen.getByLabel('Quantity').inputValue(), '3');

      await screen.getByLabel('New vendor name').fill('Acme Supplies');
      await screen.getByRole('button', { name: 'Add', exact: true }).click();
      await screen.locator('[data-pos-new-order].pos-row-highlight').waitFor();
      assert.deepEqual(lastWrite(seen, /vendors$/).body, { name: 'Acme Supplies' });
      await pillReads(page, 'Vendors', '1');
      await screen.locator('[data-pos-new-order]').getByText('Acme Supplies').waitFor();
      assert.equal(await screen.getByLabel('New vendor name').inputValue(), '');

      await screen.getByLabel('Quantity').fill('10');
      // Typed key by key: "2." is no number yet, and the field keeps it for the 5.
      await screen.getByLabel('Unit cost').fill('');
      await screen.getByLabel('Unit cost').pressSequentially('2.5');
      await screen.getByRole('button', { name: 'Create PO' }).click();
      const order = screen.locator('[data-pos-purchase-order]');
      await order.waitFor();
      const sent = lastWrite(seen, /purchase-orders$/).body;
      assert.equal(sent.locationId, seeded.location.id);
      assert.deepEqual(sent.items, [{ productId: seeded.created.Cola.id, quantityOrdered: 10, unitCost: 2.5 }]);
      assert.ok(typeof sent.vendorId === 'string' && sent.vendorId !== '');
      assert.equal(await notice.count(), 0);
      await order.getByText(/^PO-/).waitFor();
      assert.match(await order.locator('[data-pos-order-summary]').textContent(), /Acme Supplies · Status 1 · .*25\.00/);
      const line = order.locator('[data-pos-order-line]');
      assert.equal((await line.locator('span').first().textContent()).trim(), 'Cola');
      assert.match(await line.textContent(), /0\/10 · .*2\.50/);
      await screen.locator('[data-pos-purchase-order].pos-row-highlight').waitFor();

      const stockBefore = await colaRow(seen.token);
      await order.getByRole('button', { name: 'Receive open qty' }).click();
      await order.locator('[data-pos-order-summary]', { hasText: 'Status 4' }).waitFor();
      const received = lastWrite(seen, /receive$/).body;
      assert.equal(received.notes, 'Received from purchasing screen');
      assert.equal(received.items.length, 1);
      assert.equal(received.items[0].quantityReceived, 10);
      assert.ok(received.items[0].purchaseOrderItemId);
      assert.match(await line.textContent(), /10\/10/);
      assert.deepEqual(await colaRow(seen.token), stockBefore);
    });
  });

  it('shows the till\'s sentence when the vendors cannot be read', async () => {
    await withPage(
      async (page) => {
        await openFromNavigation(page, 'Purchasing');
        await page.locator(PURCHASING).getByText('A server error occurred. Please try again.').waitFor();
      },
      {
        prepare: (page) =>
          page.route('**/api/purchasing/vendors', (route) =>
            route.request().method() === 'GET' ? route.fulfill({ status: 500, contentType: 'application/json', body: '{}' }) : route.continue(),
          ),
      },
    );
  });
});

describe('promotions', () => {
  it('creates a coupon the checkout then applies', async () => {
    await withPage(async (page, seen) => {
      await openFromNavigation(page, 'Promotions');
      const screen = page.locator(PROMOTIONS);
      await pillReads(page, 'Rules', '0');
      await screen.getByLabel('Promotion name').fill('Ten off');
      await screen.getByLabel('Coupon code').fill('SAVE10');
      await screen.getByLabel('Promotion type').click();
      await page.getByRole('option', { name: 'Order amount off' }).click();
      await screen.getByLabel('Value').fill('10');
      await screen.getByRole('button', { name: 'Create promotion' }).click();
      const rule = screen.locator('[data-pos-promotion]');
      await rule.waitFor();
      const body = lastWrite(seen, /promotions$/).body;
      assert.equal(body.type, 1);
      assert.equal(body.couponCode, 'SAVE10');
      assert.equal(body.value, 10);
      assert.equal('ruleConfig' in body, false);
      await screen.getByLabel('Promotion type').getByText('Order percent off').waitFor();
      assert.equal(await screen.getByLabel('Value').inputValue(), '10');
      assert.equal(await screen.getByLabel('Coupon code').inputValue(), '');
      assert.equal((await rule.locator('[data-pos-promotion-line]').textContent()).trim(), 'SAVE10 · Order amount off · Value 10 · Active');
      await screen.locator('[data-pos-promotion].pos-row-highlight').waitFor();

      await screen.getByLabel('Promotion name').fill('Big basket');
      await screen.getByLabel('Promotion type').click();
      await page.getByRole('option', { name: 'Threshold amount off' }).click();
      await screen.getByRole('button', { name: 'Create promotion' }).click();
      await pillReads(page, 'Rules', '2');
      await screen.locator('[data-pos-promotion]', { hasText: 'Big basket' }).getByText('Advanced rule metadata stored for checkout evaluation').waitFor();

      await openCheckout(page);
      await page.locator('[data-pos-catalog-grid] button', { hasText: COLA.name }).click();
      await page.getByTitle('Coupon code').fill('save10');
      await page.getByText('Promotion applied').waitFor();
      await pillReads(page, 'Total', '110.00');
    });
  });
});
