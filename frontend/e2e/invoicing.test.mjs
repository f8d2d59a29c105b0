import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, launchBrowser, openFromNavigation, openTill, PAGE_ORIGIN, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const INVOICES = '[data-pos-screen="invoices"]';
const CATEGORIES = '[data-pos-screen="categories"]';
const INVENTORY = '[data-pos-screen="inventory"]';
const DAY = 24 * 60 * 60 * 1000;
const RETAINER = { name: 'Design retainer', sku: 'RET-1', price: 100, costPrice: 40, pctCode: '99887766', initialStock: 3 };

let browser;
let folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), 'pos-invoicing-'));
});
after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The page's requests to the till and the bearer token it sends.
function watchRequests(page) {
  const seen = { all: [], token: '' };
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/api/') || url.pathname.startsWith('/api/auth/') || request.method() === 'OPTIONS') return;
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ') && authorization.length > 7) seen.token = authorization.slice(7);
    seen.all.push(request);
  });
  seen.named = (method, pattern) =>
    seen.all.filter((request) => request.method() === method && pattern.test(new URL(request.url()).pathname));
  return seen;
}

// Answers `method` requests of `pattern` with `status` and `body`, as the till would across origins.
function answerWith(page, pattern, method, status, body) {
  return page.route(pattern, (route) =>
    route.request().method() !== method
      ? route.continue()
      : route.fulfill({ status, headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' }, body: JSON.stringify(body) }),
  );
}

describe('the invoicing screens against an invoicing till', () => {
  let till;
  let location;
  let retainer;
  let voided;
  let overdue;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 6);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    ({ location } = await terminalContext(till, token));
    const post = (path, body, what) => expectOk(tillRequest(till, 'POST', path, { token, body }), what);
    retainer = await post(`/api/products?locationId=${encodeURIComponent(location.id)}`, RETAINER, 'the retainer');
    voided = await post('/api/invoices', { invoiceNumber: 'INV-VOID', totalAmount: 300, dueDate: new Date(Date.now() + DAY).toISOString() }, 'an invoice');
    await post(`/api/invoices/${voided.id}/void`, {}, 'the void');
    overdue = await post('/api/invoices', { invoiceNumber: 'INV-LATE', totalAmount: 1000, amountPaid: 0, status: 2, dueDate: new Date(Date.now() - DAY).toISOString() }, 'an overdue invoice');
    await post('/api/invoicing/documents', { documentType: 'quote', documentNumber: 'Q-WAIT', status: 'pending_approval', items: [{ description: 'Audit', quantity: 1, unitPrice: 100 }] }, 'a quote');
  });
  after(async () => {
    await till?.stop();
  });

  async function signedIn() {
    const opened = await openTill(browser, { answers: bound(till, 6) });
    const requests = watchRequests(opened.page);
    await signInOnPage(opened.page, OWNER);
    return { ...opened, requests };
  }

  it('opens the invoices, inventory and categories tabs', async () => {
    const { page, close } = await signedIn();
    try {
      for (const [tab, screen] of [[/^Invoices/, INVOICES], [/^Inventory/, INVENTORY], [/^Categories/, CATEGORIES]]) {
        await openFromNavigation(page, tab);
        await page.locator(screen).waitFor();
        assert.equal(await page.getByText('Not available yet').count(), 0);
      }
    } finally {
      await close();
    }
  });

  it('creates a quote, converts it into a draft invoice and marks that sent; approves a waiting quote; reads the figures and the void and overdue invoices', async () => {
    const { page, close, requests } = await signedIn();
    try {
      await openFromNavigation(page, /^Invoices/);
      const screen = page.locator(INVOICES);
      const invoiceRow = (id) => screen.locator(`[data-invoicing-invoice="${id}"]`);
      await invoiceRow(overdue.id).waitFor();
      assert.equal(await invoiceRow(overdue.id).getAttribute('data-overdue'), '');
      await invoiceRow(voided.id).locator('[data-invoicing-status]').getByText('Void', { exact: true }).waitFor();

      const figures = await expectOk(tillRequest(till, 'GET', '/api/invoicing/dashboard/phase14', { token: requests.token }), 'the figures');
      const chips = screen.locator('[data-invoicing-chips]');
      await chips.getByText(`Open AR ${figures.ar.openInvoiceCount}`, { exact: true }).waitFor();
      await chips.getByText(`Overdue ${Number(figures.ar.overdueAmount).toFixed(2)}`, { exact: true }).waitFor();
      await chips.getByText(`Collection ${Number(figures.collectionRate).toFixed(1)}%`, { exact: true }).waitFor();

      // The waiting quote offers only "Approve"; approved, it offers "Send" and "Convert".
      const waiting = screen.locator('[data-invoicing-document]', { hasText: 'Q-WAIT' });
      assert.deepEqual(await waiting.getByRole('button').allTextContents(), ['Approve']);
      await waiting.getByRole('button', { name: 'Approve' }).click();
      await waiting.getByRole('button', { name: 'Convert' }).waitFor();
      assert.deepEqual(await waiting.getByRole('button').allTextContents(), ['Send', 'Convert']);

      const form = screen.locator('[data-invoicing-create]');
      await form.getByPlaceholder('Description').fill('Logo design');
      await form.getByPlaceholder('Qty').fill('2');
      await form.getByPlaceholder('Unit').fill('500');
      await form.getByPlaceholder('Tax 0-1').fill('0.17');
      const created = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/invoicing/documents');
      await form.getByRole('button', { name: 'Create document' }).click();
      const body = (await created).postDataJSON();
      assert.deepEqual(body.items, [{ description: 'Logo design', quantity: 2, unitPrice: 500, taxRate: 0.17 }]);
      const answer = await (await created).response();
      const documentId = (await answer.json()).id;
      const row = screen.locator(`[data-invoicing-document="${documentId}"]`);
      await row.and(page.locator('.pos-row-highlight')).waitFor();
      assert.deepEqual(await row.getByRole('button').allTextContents(), ['Send', 'Convert']);

      const converted = page.waitForRequest((request) => request.method() === 'POST' && request.url().endsWith(`/api/invoicing/documents/${documentId}/convert-to-invoice`));
      await row.getByRole('button', { name: 'Convert' }).click();
      assert.deepEqual((await converted).postDataJSON(), {});
      await row.locator('[data-invoicing-status]').getByText('Converted', { exact: true }).waitFor();

      const listed = await expectOk(tillRequest(till, 'GET', '/api/invoices', { token: requests.token }), 'the invoices');
      const made = listed.find((invoice) => ![voided.id, overdue.id].includes(invoice.id));
      assert.ok(made, JSON.stringify(listed));
      const madeRow = invoiceRow(made.id);
      await madeRow.locator('[data-invoicing-status]').getByText('Draft', { exact: true }).waitFor();
      await madeRow.getByRole('button', { name: 'Mark sent' }).click();
      await madeRow.locator('[data-invoicing-status]').getByText('Sent', { exact: true }).waitFor();
      const after = await expectOk(tillRequest(till, 'GET', '/api/invoices', { token: requests.token }), 'the invoices');
      assert.equal(after.find((invoice) => invoice.id === made.id).status, 2);
    } finally {
      await close();
    }
  });

  it('shows the till\'s sentence for a failed conversion and asks nothing more after the invoices fail', async () => {
    const { page, close, requests } = await signedIn();
    try {
      await openFromNavigation(page, /^Invoices/);
      const screen = page.locator(INVOICES);
      await answerWith(page, '**/api/invoicing/documents/*/convert-to-invoice', 'POST', 404, { error: 'document_not_found', message: 'Invoicing document not found.' });
      const convert = screen.locator('[data-invoicing-document]').getByRole('button', { name: 'Convert' }).first();
      await convert.click();
      await screen.getByRole('alert').getByText('Invoicing document not found.', { exact: true }).waitFor();

      await answerWith(page, /\/api\/invoices(\?.*)?$/, 'GET', 500, { error: 'internal', message: 'Store unavailable.' });
      const before = requests.all.length;
      await screen.getByRole('button', { name: 'Refresh' }).click();
      await screen.getByRole('alert').getByText('Store unavailable.', { exact: true }).waitFor();
      await screen.getByRole('button', { name: 'Refresh' }).waitFor();
      const paths = requests.all.slice(before).map((request) => new URL(request.url()).pathname).filter((path) => path.startsWith('/api/invoic'));
      assert.deepEqual(paths, ['/api/invoices']);
    } finally {
      await close();
    }
  });

  it('keeps categories and products: adds and renames a category, keeps the stored cost and PCT code, refuses a large picture and deletes two products one after another', async () => {
    const { page, close, requests } = await signedIn();
    const written = () => requests.all.filter((request) => request.method() !== 'GET');
    try {
      await openFromNavigation(page, /^Categories/);
      const screen = page.locator(CATEGORIES);
      const column = screen.locator('[data-menu-categories]');
      await column.getByLabel('New category').fill('Design');
      await column.getByLabel('New category').press('Enter');
      await column.getByRole('button', { name: 'Edit Design' }).click();
      await column.getByLabel('Category name').fill('Design work');
      await column.getByLabel('Category name').press('Enter');
      await column.getByRole('button', { name: /^Design work/ }).waitFor();

      const row = screen.locator(`[data-categories-row="${retainer.id}"]`);
      await row.getByRole('button', { name: 'Edit' }).click();
      const form = screen.locator('[data-menu-product-form]');
      await form.getByLabel('Selling price (excl. tax)').fill('120');
      const saved = page.waitForRequest((request) => request.method() === 'PUT' && request.url().endsWith(`/api/products/${retainer.id}`));
      await form.getByRole('button', { name: 'Save changes' }).click();
      await saved;
      await form.waitFor({ state: 'detached' });
      const stored = await expectOk(tillRequest(till, 'GET', `/api/products/${retainer.id}`, { token: requests.token }), 'the retainer');
      assert.equal(stored.price, 120);
      assert.equal(stored.costPrice, 40);
      assert.equal(stored.pctCode, '99887766');

      const large = join(folder, 'large.png');
      writeFileSync(large, Buffer.alloc(600 * 1024, 1));
      await screen.getByRole('button', { name: '+ Add Product' }).click();
      const writes = written().length;
      await screen.locator('[data-menu-product-form]').getByLabel('Product image file').setInputFiles(large);
      await screen.getByRole('alert').getByText('Product images must be 512 KB or smaller.').waitFor();
      assert.equal(written().length, writes);
      await screen.locator('[data-menu-product-form]').getByRole('button', { name: 'Cancel' }).click();

      const token = requests.token;
      const extra = [];
      for (const name of ['Brochure', 'Poster']) {
        extra.push(await expectOk(tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, { token, body: { name, sku: name.toUpperCase(), price: 10 } }), name));
      }
      await screen.getByRole('button', { name: 'Refresh' }).click();
      for (const product of extra) await screen.locator(`[data-categories-row="${product.id}"]`).getByRole('checkbox').check();
      const deletes = [];
      page.on('request', (request) => request.method() === 'DELETE' && deletes.push(new URL(request.url()).pathname));
      await screen.getByRole('button', { name: 'Delete 2 selected' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Delete 2 selected products? This cannot be undone.', { exact: true }).waitFor();
      await dialog.getByRole('button', { name: 'Confirm' }).click();
      for (const product of extra) await screen.locator(`[data-categories-row="${product.id}"]`).waitFor({ state: 'detached' });
      assert.deepEqual(deletes, extra.map((product) => `/api/products/${product.id}`));
    } finally {
      await close();
    }
  });

  it('sends only the update for an unchanged inventory edit and nothing for a PCT code of nine characters', async () => {
    const { page, close, requests } = await signedIn();
    try {
      await openFromNavigation(page, /^Inventory/);
      const screen = page.locator(INVENTORY);
      const editor = screen.locator('[data-pos-product-editor]');
      await screen.locator(`[data-pos-item="${retainer.id}"]`).getByRole('button', { name: 'Edit' }).click();
      const before = requests.all.length;
      const updated = page.waitForRequest((request) => request.method() === 'PUT');
      await editor.getByRole('button', { name: 'Update item' }).click();
      await updated;
      await editor.waitFor({ state: 'detached' });
      await screen.locator(`[data-pos-item="${retainer.id}"]`).waitFor();
      const writes = requests.all.slice(before).filter((request) => request.method() !== 'GET');
      assert.deepEqual(writes.map((request) => `${request.method()} ${new URL(request.url()).pathname}`), [`PUT /api/products/${retainer.id}`]);

      await screen.locator(`[data-pos-item="${retainer.id}"]`).getByRole('button', { name: 'Edit' }).click();
      // The field holds eight characters when typed; a pasted or scripted longer code is refused on save.
      await editor.getByLabel('PCT code').evaluate((input) => {
        input.value = '123456789';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      const count = requests.all.filter((request) => request.method() !== 'GET').length;
      await editor.getByRole('button', { name: 'Update item' }).click();
      await screen.getByRole('alert').getByText('PCT code must be 8 characters or fewer.').waitFor();
      assert.equal(requests.all.filter((request) => request.method() !== 'GET').length, count);
    } finally {
      await close();
    }
  });
});
