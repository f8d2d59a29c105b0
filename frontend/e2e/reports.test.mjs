import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, seedProducts, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const SCREEN = '[data-pos-screen="reports"]';
const TIME_ZONE = 'Asia/Karachi';
const SERVER_ERROR = 'A server error occurred. Please try again.';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A retail till with two products (one named with markup), its register session open and two
// paid sales, all made through the API before any page signs in.
async function seededTill() {
  const till = await startTill();
  await publishTenant(till, 1, { moduleKeys: ['dashboard', 'checkout', 'inventory', 'transactions', 'register', 'reports', 'settings'] });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { register } = await terminalContext(till, token);
  const [mug, plate] = await seedProducts(till, token, [
    { name: '<i>Mug</i>', sku: 'MUG-1', price: 100, taxRate: 0, initialStock: 10 },
    { name: 'Plate', sku: 'PLATE-1', price: 60, taxRate: 0, initialStock: 10 },
  ]);
  await expectOk(
    tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
    'register session',
  );
  const orders = [];
  for (const [index, [product, quantity]] of [[mug, 2], [plate, 1]].entries()) {
    const total = product.price * quantity;
    orders.push(
      await expectOk(
        tillRequest(till, 'POST', `/api/orders?registerId=${encodeURIComponent(register.id)}`, {
          token,
          body: {
            idempotencyKey: `reports-page-${index}`,
            items: [{ productId: product.id, productName: product.name, quantity, unitPrice: product.price, lineTotal: total, taxRate: 0 }],
            subtotal: total,
            tax: 0,
            total,
            amountPaid: total,
            payments: [{ method: 1, amount: total }],
          },
        }),
        'sale',
      ),
    );
  }
  return { till, orders };
}

// The page signed in as the owner on the reports screen, in a fixed time zone. `api` reads the till
// with the page's own token; `reportGets` are the page's report requests so far.
async function openReports(shop, { routes } = {}) {
  const opened = await openTill(browser, { answers: boundAnswers(shop.till), timezoneId: TIME_ZONE });
  const { page } = opened;
  let token = null;
  const sent = [];
  page.on('request', (request) => {
    const auth = request.headers().authorization;
    if (auth?.startsWith('Bearer ')) token = auth.slice(7);
    const url = new URL(request.url());
    if (url.port === String(shop.till.port)) sent.push({ url, headers: request.headers() });
  });
  await routes?.(page);
  await signInOnPage(page, OWNER);
  await openFromNavigation(page, 'Reports');
  await page.locator(SCREEN).waitFor();
  const reportGets = (path) => sent.filter((entry) => entry.url.pathname === path);
  const today = await page.evaluate(() => {
    const now = new Date();
    return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  });
  return { ...opened, reportGets, today, tillGet: (path) => tillRequest(shop.till, 'GET', path, { token }) };
}

const tillPath = (shop, test) => (url) => url.port === String(shop.till.port) && test(url.pathname);

async function answerAlert(page, title, text) {
  const dialog = page.getByRole('alertdialog', { name: title });
  assert.equal(await dialog.locator('#pos-dialog-message').textContent(), text);
  await dialog.getByRole('button', { name: 'OK' }).click();
}

describe('the reports screen of a retail till', () => {
  let shop;
  before(async () => {
    shop = await seededTill();
  });
  after(async () => {
    await shop?.till.stop();
  });

  it('shows today\'s sales, keeps them a minute, and lets them leave as CSV, printable page, PDF and exports', async () => {
    const { page, close, reportGets, today, tillGet, consoleErrors } = await openReports(shop);
    const folder = mkdtempSync(join(tmpdir(), 'pos-reports-'));
    try {
      const screen = page.locator(SCREEN);
      const table = screen.locator('[data-pos-report-table]');
      for (const order of shop.orders) await table.getByRole('cell', { name: order.receiptNumber, exact: true }).waitFor();
      await table.locator('tfoot').getByRole('cell', { name: 'Totals', exact: true }).waitFor();
      await screen.locator('[data-pos-scorecard="daily-sales"]').getByText('Daily sales').waitFor();
      // The heading names the shop the till was set up for, and the totals are named in words.
      assert.equal(await screen.locator('[data-pos-report-business]').textContent(), 'Page Test Shop');
      await screen.locator('[data-pos-report-summary]').getByRole('cell', { name: 'Orders', exact: true }).waitFor();

      const [first] = reportGets('/api/reports/generate');
      const bounds = await page.evaluate(() => {
        const now = new Date();
        const day = [now.getFullYear(), now.getMonth(), now.getDate()];
        return [new Date(...day, 0, 0, 0, 0).toISOString(), new Date(...day, 23, 59, 59, 999).toISOString()];
      });
      assert.deepEqual([first.url.searchParams.get('from'), first.url.searchParams.get('to')], bounds);
      assert.equal(first.url.searchParams.get('reportType'), 'sales-summary');

      // Reopened within the minute: from the page's cache; "Generate" asks the till again.
      await openFromNavigation(page, 'Transactions');
      await openFromNavigation(page, 'Reports');
      await table.getByRole('cell', { name: shop.orders[0].receiptNumber, exact: true }).waitFor();
      assert.equal(reportGets('/api/reports/generate').length, 1);
      const again = page.waitForResponse((response) => response.url().includes('/api/reports/generate'));
      await screen.getByRole('button', { name: 'Generate' }).click();
      await again;
      assert.equal(reportGets('/api/reports/generate').length, 2);
      await screen.getByRole('button', { name: 'Generate' }).waitFor();

      // The CSV of the shown report.
      const report = (await tillGet(`${first.url.pathname}${first.url.search}`)).json;
      const csv = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'CSV', exact: true }).click();
      const savedCsv = await csv;
      assert.equal(savedCsv.suggestedFilename(), `sales-summary-${today}-${today}.csv`);
      await savedCsv.saveAs(join(folder, 'report.csv'));
      assert.equal(
        readFileSync(join(folder, 'report.csv'), 'utf8').split('\n')[0],
        report.columns.map((column) => `"${column.label}"`).join(','),
      );

      // The printable page and its PDF.
      await screen.getByRole('button', { name: 'PDF', exact: true }).click();
      const output = page.getByRole('dialog', { name: 'Report output' });
      await output.locator('iframe[title="Sales Summary preview"]').waitFor();
      await page.frameLocator('iframe[title="Sales Summary preview"]').getByText('PAGE TEST SHOP', { exact: true }).waitFor();
      const pdf = page.waitForEvent('download');
      await output.getByRole('button', { name: 'Download PDF' }).click();
      const savedPdf = await pdf;
      assert.equal(savedPdf.suggestedFilename(), `sales-summary-${today}-${today}.pdf`);
      await savedPdf.saveAs(join(folder, 'report.pdf'));
      execFileSync('pdftoppm', ['-r', '30', '-png', join(folder, 'report.pdf'), join(folder, 'page')]);
      assert.equal(readdirSync(folder).filter((name) => name.startsWith('page')).length, 1);
      await output.getByRole('button', { name: 'Close' }).click();

      // A product named with markup shows as that text in the printable page.
      await screen.getByLabel('Report type').selectOption('product-sales');
      await screen.getByRole('button', { name: 'Generate' }).click();
      await table.getByRole('cell', { name: '<i>Mug</i>', exact: true }).waitFor();
      await screen.getByRole('button', { name: 'PDF', exact: true }).click();
      const frame = page.frameLocator('iframe[title="Product / Item Sales preview"]');
      await frame.getByText('<i>Mug</i>', { exact: true }).waitFor();
      assert.equal(await frame.locator('i, script').count(), 0);
      await output.getByRole('button', { name: 'Close' }).click();

      // The canonical sales export: the page's token and filters, the till's own file.
      const exported = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Sales', exact: true }).click();
      const savedExport = await exported;
      assert.equal(savedExport.suggestedFilename(), `sales-summary-${today}-${today}.csv`);
      const [request] = reportGets('/api/reports/export/sales-summary.csv');
      assert.match(request.headers.authorization, /^Bearer \S+$/);
      assert.deepEqual([request.url.searchParams.get('from'), request.url.searchParams.get('to')], bounds);
      assert.ok(request.url.searchParams.get('locationId'));
      await savedExport.saveAs(join(folder, 'export.csv'));
      const answer = await tillGet(`${request.url.pathname}${request.url.search}`);
      assert.equal(answer.status, 200);
      assert.equal(readFileSync(join(folder, 'export.csv'), 'utf8'), answer.text);

      // The export refused: the alert, and the report stays.
      await page.route(tillPath(shop, (path) => path === '/api/reports/export/sales-summary.csv'), (route) =>
        route.fulfill({ status: 500, json: { message: 'Internal Server Error' } }),
      );
      await screen.getByRole('button', { name: 'Sales', exact: true }).click();
      await answerAlert(page, 'Reports', SERVER_ERROR);
      await table.getByRole('cell', { name: '<i>Mug</i>', exact: true }).waitFor();
    } catch (error) {
      error.message += `\npage errors: ${consoleErrors.join('\n')}`;
      throw error;
    } finally {
      rmSync(folder, { recursive: true, force: true });
      await close();
    }
  });

  it('alerts and shows the error in place of the report when generating fails with nothing cached', async () => {
    const { page, close } = await openReports(shop, {
      routes: (page) =>
        page.route(tillPath(shop, (path) => path === '/api/reports/generate'), (route) =>
          route.fulfill({ status: 500, json: { message: 'Internal Server Error' } }),
        ),
    });
    try {
      await answerAlert(page, 'Reports', SERVER_ERROR);
      await page.locator(SCREEN).locator('[data-pos-report-view]').getByText(SERVER_ERROR).waitFor();
    } finally {
      await close();
    }
  });
});

// A day of a retail till whose sale carries tax and whose taxed item comes back: a heater of 1247.50
// taxed at 16 % (199.60) and a rug of 1052.50 without tax, costing 1000 and 860; the heater is
// returned and goes back into stock.
async function dayWithTaxAndAReturn() {
  const till = await startTill();
  await publishTenant(till, 1, { moduleKeys: ['dashboard', 'checkout', 'inventory', 'transactions', 'register', 'reports', 'settings'] });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { register } = await terminalContext(till, token);
  // The catalog's rates tax the sale, whatever the lines say.
  const query = `?registerId=${encodeURIComponent(register.id)}`;
  const settings = await expectOk(tillRequest(till, 'GET', `/api/settings${query}`, { token }), 'settings read');
  settings.tax = { ...(settings.tax ?? {}), mode: 'universal_fallback', universalRate: 0.16 };
  await expectOk(tillRequest(till, 'PUT', `/api/settings${query}`, { token, body: settings }), 'settings write');
  const [heater, rug] = await seedProducts(till, token, [
    { name: 'Heater', sku: 'HEAT-1', price: 1247.5, taxRate: 0.16, costPrice: 1000, initialStock: 5 },
    { name: 'Rug', sku: 'RUG-1', price: 1052.5, taxRate: 0, costPrice: 860, initialStock: 5 },
  ]);
  await expectOk(
    tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
    'register session',
  );
  const line = (product) => ({ id: product.id, productId: product.id, productName: product.name, quantity: 1, unitPrice: product.price, lineTotal: product.price });
  const sale = await expectOk(
    tillRequest(till, 'POST', `/api/orders${query}`, {
      token,
      body: { idempotencyKey: 'margin-day', items: [line(heater), line(rug)], payments: [{ method: 1, amount: 2499.6 }] },
    }),
    'sale',
  );
  assert.equal(sale.totalAmount, 2499.6);
  await expectOk(
    tillRequest(till, 'POST', `/api/returns/orders/${encodeURIComponent(sale.id)}`, {
      token,
      body: { reason: 'Too loud', items: [{ productId: heater.id, quantity: 1 }] },
    }),
    'return',
  );
  return { till };
}

describe('the reports screen of a day with tax and a return', () => {
  let shop;
  before(async () => {
    shop = await dayWithTaxAndAReturn();
  });
  after(async () => {
    await shop?.till.stop();
  });

  it('shows the gross margin without tax, less the refund and with the returned goods back at cost', async () => {
    const { page, close, reportGets, tillGet, consoleErrors } = await openReports(shop);
    try {
      const screen = page.locator(SCREEN);
      // 2300 of sales without tax, less 1247.50 of refund without tax, less 1860 of cost, plus the
      // heater's 1000 back in stock.
      const margin = screen.locator('[data-pos-scorecard="gross-margin"]');
      await margin.getByText('Gross margin').waitFor();
      await margin.getByText(/\b192\.50\b/).waitFor({ timeout: 30_000 });
      await screen.locator('[data-pos-scorecard="refunds"]').getByText(/\b1,?447\.10\b/).waitFor();
      await screen.locator('[data-pos-scorecard="daily-sales"]').getByText(/\b1,?052\.50\b/).waitFor();

      // The figure is the till's for the page's own filters.
      const [asked] = reportGets('/api/reports/executive-dashboard');
      const board = (await tillGet(`${asked.url.pathname}${asked.url.search}`)).json;
      assert.equal(board.scorecards.find((card) => card.key === 'gross-margin').value, 192.5);

      // The sales summary's totals: the sale, its refund beside it and the net.
      const summary = screen.locator('[data-pos-report-summary]');
      await summary.getByRole('cell', { name: 'Refund', exact: true }).waitFor();
      const row = (label) => summary.getByRole('row').filter({ has: page.getByRole('cell', { name: label, exact: true }) });
      assert.match(await row('Total').textContent(), /2,?499\.60/);
      assert.match(await row('Refund').textContent(), /1,?447\.10/);
      assert.match(await row('Net').textContent(), /1,?052\.50/);
    } catch (error) {
      error.message += `\npage errors: ${consoleErrors.join('\n')}`;
      throw error;
    } finally {
      await close();
    }
  });
});
