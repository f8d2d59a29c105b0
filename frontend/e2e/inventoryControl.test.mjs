import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill, signInOnPage, boundAnswers as bound, openFromNavigation } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, seedProducts, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const COLA = { name: 'Cola', sku: 'COLA-1', price: 100, initialStock: 5, reorderPoint: 10 };
const WATER = { name: 'Water', sku: 'WATER-1', price: 50, initialStock: 20, reorderPoint: 10 };
const SCREEN = '[data-pos-screen="inventory"]';
const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };

let browser;
let folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), 'pos-inventory-control-'));
});
after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('the inventory control tabs against a retail till', () => {
  let till;
  let location;
  let created;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    ({ location } = await terminalContext(till, token));
    created = await seedProducts(till, token, [COLA, WATER]);
    await createUser(till, token, { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
  });
  after(async () => {
    await till?.stop();
  });

  it('opens a cycle count, downloads the stocktakes with the session, and logs wastage only for a chosen item', async () => {
    const { page, close } = await openTill(browser, { answers: bound(till, 1) });
    const posts = [];
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().includes('/api/inventory/')) posts.push(request);
    });
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, /^Inventory/);
      const screen = page.locator(SCREEN);
      await screen.getByRole('tab', { name: 'Stocktake' }).click();

      const opened = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/api/inventory/stocktakes'));
      await screen.getByRole('button', { name: 'Open cycle count' }).click();
      const body = (await opened).postDataJSON();
      assert.deepEqual(body.scope, { mode: 'cycle-count', source: 'inventory-control' });
      assert.deepEqual(
        body.lines.map((line) => [line.productId, line.expectedQuantity, line.countedQuantity]).sort(),
        [[created[0].id, 5, 5], [created[1].id, 20, 20]].sort(),
      );
      await screen.getByText('Cycle count opened.').waitFor();
      await screen.locator('[data-pos-stocktake]').getByText(/draft/).waitFor();

      const csvRequest = page.waitForRequest((request) => request.url().includes('/api/reports/export/inventory-stocktakes.csv'));
      const download = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Stocktake CSV' }).click();
      assert.match((await csvRequest).headers().authorization ?? '', /^Bearer /);
      const saved = await download;
      assert.equal(saved.suggestedFilename(), 'inventory-stocktakes.csv');
      await saved.saveAs(join(folder, 'stocktakes.csv'));
      const csv = readFileSync(join(folder, 'stocktakes.csv'), 'utf8');
      assert.match(csv.split('\n')[0], /stocktake_number/, JSON.stringify(csv.slice(0, 120)));

      await screen.getByRole('tab', { name: 'Wastage' }).click();
      const before = posts.length;
      await screen.getByLabel('Reason').fill('Broken');
      await screen.getByRole('button', { name: 'Log wastage' }).click();
      await screen.getByText('Choose an item for wastage.').waitFor();
      assert.equal(posts.length, before);

      await screen.getByLabel('Item').selectOption({ label: 'Cola' });
      await screen.getByLabel('Quantity').fill('2');
      const logged = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/api/inventory/wastage'));
      await screen.getByRole('button', { name: 'Log wastage' }).click();
      assert.deepEqual((await logged).postDataJSON(), {
        locationId: location.id,
        productId: created[0].id,
        quantity: 2,
        unitCost: 0,
        reason: 'Broken',
        occurredAt: null,
      });
      await screen.getByText('Wastage logged.').waitFor();
      await screen.locator('[data-pos-wastage]').getByText('Cola · 2 - Broken').waitFor();
    } finally {
      await close();
    }
  });
  it('sends the transfer quantity as typed, shows the till\'s refusal, and keeps the exports from a cashier', async () => {
    const { page, close } = await openTill(browser, { answers: bound(till, 1) });
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, /^Inventory/);
      const screen = page.locator(SCREEN);
      await screen.getByRole('tab', { name: 'Transfers' }).click();
      await screen.getByLabel('Destination location ID').fill(location.id);
      await screen.getByLabel('Item').selectOption({ label: 'Cola' });
      // Key by key: "2." is no number yet, and the field keeps it while the 7 comes.
      const quantity = screen.getByLabel('Quantity');
      await quantity.fill('');
      await quantity.pressSequentially('2.7');
      const sent = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/api/inventory/transfers'));
      await screen.getByRole('button', { name: 'Create transfer' }).click();
      assert.equal(await quantity.inputValue(), '2.7');
      assert.equal((await sent).postDataJSON().items[0].quantityRequested, 2.7);
      // The till has one location and refuses a transfer to itself: the strip shows its words.
      await screen.getByRole('alert').getByText('A transfer moves stock between two different locations.').waitFor();
      assert.equal(await screen.locator('[data-pos-transfer]').count(), 0);
    } finally {
      await close();
    }

    const cashier = await openTill(browser, { answers: bound(till, 1) });
    try {
      await signInOnPage(cashier.page, CASHIER);
      await openFromNavigation(cashier.page, /^Inventory/);
      const screen = cashier.page.locator(SCREEN);
      await screen.getByRole('tab', { name: 'Stocktake' }).click();
      assert.equal(await screen.getByRole('button', { name: 'Stocktake CSV' }).isDisabled(), true);
      await screen.getByRole('tab', { name: 'Wastage' }).click();
      assert.equal(await screen.getByRole('button', { name: 'Wastage CSV' }).isDisabled(), true);
    } finally {
      await cashier.close();
    }
  });
  it('generates, converts and dismisses reorder suggestions, reserves and releases, and lists only open recalls', async () => {
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const vendor = await expectOk(tillRequest(till, 'POST', '/api/purchasing/vendors', { token, body: { name: 'Fizz Supply' } }), 'the vendor');
    await expectOk(
      tillRequest(till, 'POST', '/api/inventory/recalls', {
        token,
        body: { title: 'Closed batch', status: 'closed', items: [{ productId: created[1].id, affectedQuantity: 1, disposition: 'hold' }] },
      }),
      'a closed recall',
    );
    const { page, close } = await openTill(browser, { answers: bound(till, 1) });
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, /^Inventory/);
      const screen = page.locator(SCREEN);
      await screen.getByRole('tab', { name: 'Reorder' }).click();
      await screen.getByRole('button', { name: 'Generate reorder' }).click();
      await screen.getByText('Reorder suggestions generated.').waitFor();
      await screen.locator('[data-pos-suggestion]').getByText(/^Cola · /).waitFor();
      await screen.getByRole('button', { name: 'Create draft PO' }).click();
      await screen.getByText('Open suggestions need a supplier before PO conversion.').waitFor();

      await screen.getByLabel('Item').selectOption({ label: 'Water' });
      await screen.getByLabel('Vendor ID').fill(String(vendor.id));
      await screen.getByRole('button', { name: 'Create suggestion' }).click();
      await screen.getByText('Reorder suggestion created.').waitFor();
      await screen.getByRole('button', { name: 'Create draft PO' }).click();
      await screen.getByText('Draft purchase order generation is queued for desktop sync.').waitFor();
      const before = await screen.locator('[data-pos-suggestion]').count();
      await screen.locator('[data-pos-suggestion]').first().getByRole('button', { name: 'Dismiss' }).click();
      await screen.getByText('Suggestion dismissed.').waitFor();
      await page.waitForFunction((left) => document.querySelectorAll('[data-pos-suggestion]').length === left, before - 1);

      await screen.getByRole('tab', { name: 'Reservations' }).click();
      await screen.getByLabel('Item').selectOption({ label: 'Cola' });
      await screen.getByLabel('Quantity').fill('2');
      await screen.getByRole('button', { name: 'Create reservation' }).click();
      await screen.locator('[data-pos-reservation]').getByText('Cola · 2 reserved').waitFor();
      await screen.locator('[data-pos-reservation]').getByRole('button', { name: 'Release' }).click();
      await screen.getByText('Reservation released.').waitFor();
      await screen.getByText('No active reservations').waitFor();

      await screen.getByRole('tab', { name: 'Recalls' }).click();
      await screen.getByLabel('Title').fill('Batch 7');
      await screen.getByLabel('Item').selectOption({ label: 'Cola' });
      await screen.getByRole('button', { name: 'Open recall' }).click();
      await screen.getByText('Recall opened.').waitFor();
      await screen.locator('[data-pos-recall]').first().waitFor();
      assert.deepEqual(await screen.locator('[data-pos-recall]').allTextContents(), ['Batch 7 · open']);
    } finally {
      await close();
    }
  });
  it('counts a line into a cycle count, submits, approves and posts it, and opens a manual stocktake for a new line', async () => {
    const { page, close } = await openTill(browser, { answers: bound(till, 1) });
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, /^Inventory/);
      const screen = page.locator(SCREEN);
      await screen.getByRole('tab', { name: 'Stocktake' }).click();
      await screen.getByRole('button', { name: 'Open cycle count' }).click();
      await screen.getByText('Cycle count opened.').waitFor();
      await screen.getByLabel('Item').selectOption({ label: 'Cola' });
      await screen.getByLabel('Counted').fill('3');
      await screen.getByRole('button', { name: 'Save count line' }).click();
      await screen.getByText('Count line saved.').waitFor();
      for (const [step, notice] of [['Submit', 'Stocktake submitted.'], ['Approve', 'Stocktake approved.'], ['Post', 'Stocktake posted.']]) {
        await screen.locator('[data-pos-stocktake]').getByRole('button', { name: step }).click();
        await screen.getByText(notice).waitFor();
      }
      await screen.getByRole('tab', { name: 'Products' }).click();
      const cola = screen.locator('tr[data-product-id]').filter({ has: page.getByText('Cola', { exact: true }) });
      await cola.locator('td').nth(5).getByText('3', { exact: true }).waitFor();

      await screen.getByRole('tab', { name: 'Stocktake' }).click();
      await screen.getByLabel('Item').selectOption({ label: 'Water' });
      await screen.getByLabel('Counted').fill('19');
      const opened = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith('/api/inventory/stocktakes'));
      const line = page.waitForRequest((request) => request.method() === 'PUT' && /\/api\/inventory\/stocktakes\/[^/]+\/lines$/.test(request.url()));
      await screen.getByRole('button', { name: 'Save count line' }).click();
      const body = (await opened).postDataJSON();
      assert.deepEqual([body.scope, 'lines' in body], [{ mode: 'manual-count' }, false]);
      assert.equal((await line).postDataJSON().countedQuantity, 19);
      await screen.getByText('Count line saved.').waitFor();
      // The new stocktake stays chosen once the list holds it.
      await page.waitForFunction(() =>
        [...document.querySelectorAll('select')].some((picker) => picker.options[0]?.textContent === 'New stocktake' && picker.value !== ''),
      );
      assert.deepEqual([await screen.getByLabel('Counted').inputValue(), await screen.getByLabel('Reason').inputValue()], ['', '']);
    } finally {
      await close();
    }
  });
});

describe('the invoicing inventory screen against an invoicing till', () => {
  let till;
  let location;
  let created;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 6);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    ({ location } = await terminalContext(till, token));
    created = await seedProducts(till, token, [COLA, { ...WATER, taxRate: 0.05 }]);
    await expectOk(
      tillRequest(till, 'PUT', '/api/settings', { token, body: { tax: { mode: 'universal_fallback', universalRate: 0.17 } } }),
      'the tax settings',
    );
  });
  after(async () => {
    await till?.stop();
  });

  it('shows the full strip, filters on the page, reads the tax and books an edited count', async () => {
    const { page, close } = await openTill(browser, { answers: bound(till, 6) });
    const listings = [];
    page.on('request', (request) => {
      if (request.method() === 'GET' && /\/api\/inventory\/location\/[^/]+$/.test(new URL(request.url()).pathname)) listings.push(request);
    });
    try {
      await signInOnPage(page, OWNER);
      await page.evaluate(() => (window.location.hash = '#/dashboard/inventory'));
      const screen = page.locator(SCREEN);
      await screen.locator('[data-pos-item]').first().waitFor();
      assert.equal(await screen.locator('[data-pos-counter]').count(), 7);
      assert.equal(await page.getByText('Not available yet').count(), 0);

      const tax = (id) => screen.locator(`[data-pos-item="${id}"] [data-pos-tax]`);
      await tax(created[0].id).getByText('17%', { exact: true }).waitFor();
      await tax(created[1].id).getByText('5%', { exact: true }).waitFor();

      const read = listings.length;
      await screen.getByRole('searchbox', { name: 'Search inventory' }).fill('COL');
      await screen.locator('[data-pos-item]').nth(1).waitFor({ state: 'detached' });
      assert.deepEqual(await screen.locator('[data-pos-item]').evaluateAll((rows) => rows.map((row) => row.dataset.posItem)), [created[0].id]);
      assert.equal(listings.length, read);

      const adjusted = page.waitForRequest((request) => request.url().endsWith(`/api/inventory/location/${location.id}/adjust`));
      await screen.locator(`[data-pos-item="${created[0].id}"]`).getByRole('button', { name: 'Edit' }).click();
      await screen.locator('[data-pos-product-editor]').getByLabel('Quantity on hand', { exact: true }).fill('8');
      await screen.locator('[data-pos-product-editor]').getByRole('button', { name: 'Update item' }).click();
      assert.deepEqual((await adjusted).postDataJSON(), { productId: created[0].id, quantityDelta: 3, reason: 'Inventory data-entry count update' });
    } finally {
      await close();
    }
  });
});
