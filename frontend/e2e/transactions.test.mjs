import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_HARDWARE_CONFIG, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
const DRAWER_PULSE_TEXT = '\u001Bp\u0000\u00FA';
const SCREEN = '[data-pos-screen="transactions"]';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Records every print() of the page and of its frames, and lets the test make the thermal
// plug-in refuse its print jobs (`window.__REJECT_THERMAL__`).
function pageDoubles(printCommand) {
  const record = (view) => {
    if (view.__printRecorded) return;
    view.__printRecorded = true;
    view.print = () => (window.top.__PRINTS__ ??= []).push(view === window.top ? 'page' : 'frame');
  };
  record(window);
  if (window.top !== window) return;
  new MutationObserver(() => {
    for (const frame of document.querySelectorAll('iframe')) if (frame.contentWindow) record(frame.contentWindow);
  }).observe(document, { childList: true, subtree: true });
  const internals = window.__WEBSHELL_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke.bind(internals);
  internals.invoke = (cmd, args) => {
    if (cmd !== printCommand || !window.__REJECT_THERMAL__) return invoke(cmd, args);
    window.__FAKE_BRIDGE_CALLS__.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    return Promise.reject('Printer is offline');
  };
}

// A till of `industry` (authority SRB) with P1 and P2 at 10 each, its register session open, and
// the sales `sales` made through the API: each { product, quantity, method } (no method: open).
async function seededTill(industry, sales) {
  const till = await startTill();
  await publishTenant(till, industry, { revenueAuthority: 3 });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { location, register } = await terminalContext(till, token);
  const products = {};
  for (const [name, price] of [['P1', 100], ['P2', 60]]) {
    products[name] = await expectOk(
      tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, {
        token,
        body: { name, sku: `SKU-${name}`, price, taxRate: 0, initialStock: 10 },
      }),
      'product',
    );
  }
  await expectOk(
    tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
    'register session',
  );
  const orders = [];
  for (const [index, sale] of sales.entries()) {
    const product = products[sale.product];
    const total = product.price * sale.quantity;
    orders.push(
      await expectOk(
        tillRequest(till, 'POST', `/api/orders?registerId=${encodeURIComponent(register.id)}`, {
          token,
          body: {
            idempotencyKey: `transactions-page-${index}`,
            items: [{ productId: product.id, productName: product.name, quantity: sale.quantity, unitPrice: product.price, lineTotal: total, taxRate: 0 }],
            subtotal: total,
            tax: 0,
            total,
            amountPaid: sale.method ? total : 0,
            payments: sale.method ? [{ method: sale.method, amount: total }] : [],
          },
        }),
        'sale',
      ),
    );
  }
  return { till, location, register, products, orders };
}

// The page signed in as the owner on the transactions screen; `api` reads the till with the page's
// own token (the till keeps one session). `routes` are the page's interceptions.
async function openTransactions(shop, industry, { routes, user = OWNER } = {}) {
  const opened = await openTill(browser, {
    answers: {
      get_industry_code: industry,
      onboarding_get_status: { state: 'Bound', industry },
      get_api_port: shop.till.port,
      // A printer is chosen, so a reprint goes to the plug-in.
      get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'Receipt Printer' },
    },
    initScript: { script: pageDoubles, arg: PRINT_COMMAND },
  });
  const { page } = opened;
  let token = null;
  const sent = [];
  page.on('request', (request) => {
    const auth = request.headers().authorization;
    if (auth?.startsWith('Bearer ')) token = auth.slice(7);
    const url = new URL(request.url());
    if (url.port === String(shop.till.port)) sent.push({ method: request.method(), url, body: request.postData() });
  });
  await routes?.(page);
  await signInOnPage(page, user);
  await openFromNavigation(page, industry === 4 ? 'Sales History' : 'Transactions');
  await page.locator(SCREEN).waitFor();
  const api = (method, path, body) => expectOk(tillRequest(shop.till, method, path, { token, body }), `${method} ${path}`);
  const posts = (path) => sent.filter((entry) => entry.method === 'POST' && entry.url.pathname === path);
  return { ...opened, api, sent, posts };
}

// A route matcher for the till's paths, whichever loopback name the page uses.
const tillPath = (shop, test) => (url) => url.port === String(shop.till.port) && test(url.pathname);
const rowOf = (page, order) => page.locator(`[data-pos-transaction="${order.receiptNumber}"]`);
const cell = (page, order, index) => rowOf(page, order).locator('td').nth(index);
async function expand(page, order) {
  await cell(page, order, 1).click();
  return page.locator(`[data-pos-transaction-panel="${order.id}"]`);
}
async function answerAlert(page, title, text) {
  const dialog = page.getByRole('alertdialog', { name: title });
  assert.equal(await dialog.locator('#pos-dialog-message').textContent(), text);
  await dialog.getByRole('button', { name: 'OK' }).click();
}
async function answerConfirm(page, text, yes) {
  const dialog = page.getByRole('dialog').filter({ hasText: text });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: yes ? 'Confirm' : 'Cancel' }).click();
}
const stockOf = async (api, shop, product) => {
  const answer = await api('GET', `/api/inventory/location/${encodeURIComponent(shop.location.id)}`);
  const rows = Array.isArray(answer) ? answer : answer.items;
  const found = rows.find((entry) => entry.productId === product.id || entry.id === product.id);
  return Number(found.quantity ?? found.stockQuantity ?? found.quantityOnHand);
};

describe('the transactions screen of a retail till', () => {
  let shop;
  let S1;
  let S2;
  let S3;
  before(async () => {
    shop = await seededTill(1, [
      { product: 'P1', quantity: 2, method: 1 },
      { product: 'P2', quantity: 1, method: 2 },
      { product: 'P2', quantity: 1 },
    ]);
    [S1, S2, S3] = shop.orders;
  });
  after(async () => {
    await shop?.till.stop();
  });

  it('lists, settles, voids and takes goods back, one request per act, and leaves the till as files', async () => {
    const { page, api, posts, sent, close, calls, consoleErrors } = await openTransactions(shop, 1);
    try {
      const screen = page.locator(SCREEN);
      await rowOf(page, S1).waitFor();
      assert.deepEqual(
        await page.locator('[data-pos-transaction]').evaluateAll((rows) => rows.map((row) => row.dataset.posTransaction)),
        [S3.receiptNumber, S2.receiptNumber, S1.receiptNumber],
      );
      await screen.locator('[data-pos-header-bar]').getByText('Receipts').locator('..').getByText('3', { exact: true }).waitFor();
      await screen.getByText('Paid 2 · Open 1 · Void 0 · Refd 0').waitFor();
      await screen.getByRole('columnheader', { name: 'SRB Invoice No.' }).waitFor();
      assert.equal(await cell(page, S1, 4).locator('span').first().textContent(), 'Not queued');
      const first = await expand(page, S1);
      await first.getByText('Items').waitFor();
      await first.getByText(/^P1\s+· 2 x /).waitFor();
      await first.getByText('Cash', { exact: true }).waitFor();

      // The open sale: a double press pays once, for what it still owes.
      const open = await expand(page, S3);
      await open.getByRole('button', { name: 'Mark paid cash' }).dblclick();
      await cell(page, S3, 2).getByText('Paid', { exact: true }).waitFor();
      const payments = posts(`/api/orders/${S3.id}/payments`);
      assert.equal(payments.length, 1);
      assert.deepEqual(JSON.parse(payments[0].body), { payments: [{ method: 1, amount: S3.totalAmount }] });
      assert.equal((await api('GET', `/api/orders/${S3.id}`)).status, 1);

      // The void: its reason in the query, and the stock back.
      assert.equal(await stockOf(api, shop, shop.products.P1), 8);
      await (await expand(page, S1)).getByRole('button', { name: 'Void transaction' }).click();
      const reason = page.getByRole('dialog', { name: 'Void receipt' });
      await reason.getByRole('textbox').fill('Damaged');
      await reason.getByRole('button', { name: 'Continue' }).click();
      await answerConfirm(page, `Void ${S1.receiptNumber}? This will restore stock quantities.`, true);
      await cell(page, S1, 2).getByText('Void', { exact: true }).waitFor();
      const voids = posts(`/api/orders/${S1.id}/void`);
      assert.equal(voids.length, 1);
      assert.equal(voids[0].url.search, '?reason=Damaged');
      assert.equal(await stockOf(api, shop, shop.products.P1), 10);

      // The return: typed quantities cut to the sale, one request for a double press, no credit
      // note with fiscal reporting off, and the exchange opens the checkout.
      await (await expand(page, S2)).getByRole('button', { name: 'Return / refund' }).click();
      const returnDialog = page.getByRole('dialog', { name: S2.receiptNumber });
      const quantity = returnDialog.getByLabel(/^P2\s+\(in receipt: 1\)/);
      await quantity.fill('9');
      assert.equal(await quantity.inputValue(), '1');
      await returnDialog.getByLabel('Reason').fill('Wrong size');
      await returnDialog.getByRole('button', { name: 'Complete return' }).dblclick();
      await answerConfirm(page, 'Return recorded. Open checkout for an exchange or new sale?', true);
      await page.waitForFunction(() => window.location.hash === '#/dashboard/checkout');
      const returns = posts(`/api/returns/orders/${S2.id}`);
      assert.equal(returns.length, 1);
      assert.deepEqual(JSON.parse(returns[0].body), {
        reason: 'Wrong size',
        refundMethod: 1,
        issueStoreCredit: false,
        items: [{ productId: shop.products.P2.id, quantity: 1, restock: true, reason: 'Wrong size' }],
      });
      assert.ok(!sent.some((entry) => entry.url.pathname.includes('/credit-note')));
      assert.equal((await api('GET', `/api/returns/orders/${S2.id}`)).length, 1);

      // Fiscal reporting off: the list-wide sync is off, a single send is refused by the till.
      await openFromNavigation(page, 'Transactions');
      await rowOf(page, S2).waitFor();
      const sync = screen.getByRole('button', { name: 'SRB off' });
      assert.equal(await sync.isDisabled(), true);
      await (await expand(page, S2)).getByRole('button', { name: 'Send to SRB' }).click();
      await answerAlert(page, 'Failed to send receipt to SRB', 'Failed to send receipt to SRB');

      // Reprint: one job without the drawer; with the plug-in refusing, the browser prints.
      const panel = page.locator(`[data-pos-transaction-panel="${S2.id}"]`);
      await panel.getByRole('button', { name: 'Reprint receipt' }).click();
      await page.getByText('Receipt sent to thermal printer.').waitFor();
      const jobs = (await calls()).filter((call) => call.cmd === PRINT_COMMAND);
      assert.equal(jobs.length, 1);
      assert.ok(!JSON.stringify(jobs[0].args).includes(JSON.stringify(DRAWER_PULSE_TEXT).slice(1, -1)));
      await page.evaluate(() => (window.__REJECT_THERMAL__ = true));
      await panel.getByRole('button', { name: 'Reprint receipt' }).click();
      await page.waitForFunction(() => (window.__PRINTS__ ?? []).includes('frame'));
      assert.equal((await calls()).filter((call) => call.cmd === PRINT_COMMAND).length, 2);
      assert.equal(await page.getByRole('alertdialog').count(), 0);

      // The receipt as a PDF, and the list as a CSV file.
      const folder = mkdtempSync(join(tmpdir(), 'pos-transactions-'));
      try {
        const pdf = page.waitForEvent('download');
        await panel.getByRole('button', { name: 'Download PDF' }).click();
        const savedPdf = await pdf;
        assert.equal(savedPdf.suggestedFilename(), `${S2.receiptNumber}.pdf`);
        await savedPdf.saveAs(join(folder, 'receipt.pdf'));
        execFileSync('pdftoppm', ['-r', '30', '-png', join(folder, 'receipt.pdf'), join(folder, 'page')]);
        assert.equal(readdirSync(folder).filter((name) => name.startsWith('page')).length, 1);

        const today = await page.evaluate(() => {
          const now = new Date();
          return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
        });
        const csv = page.waitForEvent('download');
        await screen.getByRole('button', { name: 'Export CSV' }).click();
        const savedCsv = await csv;
        assert.equal(savedCsv.suggestedFilename(), `transaction-report-${today}.csv`);
        await savedCsv.saveAs(join(folder, 'report.csv'));
        assert.equal(
          readFileSync(join(folder, 'report.csv'), 'utf8').split('\n')[0],
          '"Receipt","Date","Status","Payment Method","Subtotal","Tax","Discount","Total","Paid","Items"',
        );

        // A from date: 500 rows within the local bounds of the day.
        const bounded = page.waitForRequest((request) => request.url().includes('/summary?') && request.url().includes('startDate'));
        await screen.getByLabel('From').fill(today);
        const query = new URL((await bounded).url()).searchParams;
        const bounds = await page.evaluate(() => {
          const now = new Date();
          const day = [now.getFullYear(), now.getMonth(), now.getDate()];
          return [new Date(...day, 0, 0, 0, 0).toISOString(), new Date(...day, 23, 59, 59, 999).toISOString()];
        });
        assert.deepEqual([query.get('limit'), query.get('startDate'), query.get('endDate')], ['500', ...bounds]);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    } catch (error) {
      error.message += `\npage errors: ${consoleErrors.join('\n')}`;
      throw error;
    } finally {
      await close();
    }
  });

  it('resends every unconfirmed paid sale with fiscal reporting on, and asks for the credit note of a return', async () => {
    const retries = [];
    const { page, close, posts } = await openTransactions(shop, 1, {
      routes: async (page) => {
        await page.route(tillPath(shop, (path) => path === '/api/settings'), async (route) => {
          const answer = await route.fetch();
          const settings = await answer.json();
          await route.fulfill({ response: answer, json: { ...settings, fbr: { ...(settings.fbr ?? {}), enabled: true } } });
        });
        await page.route(tillPath(shop, (path) => /^\/api\/fbr\/orders\/[^/]+\/retry$/.test(path)), async (route) => {
          retries.push(new URL(route.request().url()).pathname);
          await route.fulfill({ json: { status: 'Submitted', invoiceNumber: 'SRB-1' } });
        });
      },
    });
    try {
      const screen = page.locator(SCREEN);
      await rowOf(page, S1).waitFor();
      const paidIds = [];
      for (const order of [S3, S2, S1]) if ((await cell(page, order, 2).textContent()) === 'Paid') paidIds.push(order.id);
      assert.ok(paidIds.includes(S3.id) && !paidIds.includes(S1.id), JSON.stringify(paidIds));
      await screen.getByRole('button', { name: 'Sync SRB' }).click();
      await answerConfirm(page, 'This will sync each pending / failed fiscal receipt to SRB and show progress in the grid. Continue?', true);
      await screen.getByRole('button', { name: 'Sync SRB' }).waitFor();
      // One retry per paid sale, in the list's order, each after the one before.
      assert.deepEqual(retries, paidIds.map((id) => `/api/fbr/orders/${id}/retry`));
      // The list read again after the resend shows the till's own record where it keeps one: the
      // single send of the return's sale above left it Pending.
      for (const order of [S3, S2, S1].filter((entry) => paidIds.includes(entry.id))) {
        if (order === S2) {
          await cell(page, order, 4).getByText('Pending').waitFor();
        } else {
          await cell(page, order, 4).getByText('Submitted').waitFor();
          await cell(page, order, 4).getByText('SRB-1').waitFor();
        }
      }
      assert.equal(await cell(page, S1, 4).locator('span').first().textContent(), 'Not queued');

      await (await expand(page, S3)).getByRole('button', { name: 'Return / refund' }).click();
      const returnDialog = page.getByRole('dialog', { name: S3.receiptNumber });
      await returnDialog.getByLabel(/^P2\s+\(in receipt: 1\)/).fill('1');
      await returnDialog.getByLabel('Reason').fill('Faulty');
      await returnDialog.getByRole('button', { name: 'Complete return' }).click();
      await answerConfirm(page, 'Submit a SRB credit note for this return now?', true);
      // The till records the note locally and names it after the return.
      const note = page.getByRole('alertdialog', { name: 'SRB' });
      assert.match(await note.locator('#pos-dialog-message').textContent(), /^Credit note: CN-\S+$/);
      await note.getByRole('button', { name: 'OK' }).click();
      await answerConfirm(page, 'Return recorded. Open checkout for an exchange or new sale?', false);
      assert.equal(posts(`/api/returns/orders/${S3.id}`).length, 1);
    } finally {
      await close();
    }
  });

  it("shows a cashier why the void and the return are greyed out, and the till refuses the void in the same words", async () => {
    const cashier = { email: 'cashier@transactions.test', password: 'cashier-secret-1' };
    const { accessToken: owner } = await signInThroughApi(shop.till, OWNER.email, OWNER.password);
    await createUser(shop.till, owner, { username: 'txcashier', firstName: 'Cash', lastName: 'Ier', email: cashier.email, password: cashier.password, role: 3, isActive: true });
    const { page, close } = await openTransactions(shop, 1, { user: cashier });
    try {
      const panel = await expand(page, S2);
      const voidButton = panel.getByRole('button', { name: 'Void transaction' });
      assert.ok(await voidButton.isDisabled());
      assert.equal(await voidButton.getAttribute('title'), 'Voiding a sale needs a manager.');
      await panel.locator('[data-void-hint]').getByText('Voiding a sale needs a manager.', { exact: true }).waitFor();
      await panel.locator('[data-return-hint]').getByText('Returns and refunds need a manager.', { exact: true }).waitFor();

      const { accessToken } = await signInThroughApi(shop.till, cashier.email, cashier.password);
      const refused = await tillRequest(shop.till, 'POST', `/api/orders/${S2.id}/void?reason=Test`, { token: accessToken, body: {} });
      assert.equal(refused.status, 403);
      assert.equal(refused.json.message, 'Voiding a sale needs a manager.');
      assert.ok(!refused.text.includes('void.approve'), refused.text);
    } finally {
      await close();
    }
  });
});

describe('the restaurant sales history', () => {
  let shop;
  before(async () => {
    shop = await seededTill(4, [{ product: 'P1', quantity: 1 }]);
  });
  after(async () => {
    await shop?.till.stop();
  });

  it('cancels an unpaid order rather than voiding it, and reopens it in the order pad', async () => {
    const [order] = shop.orders;
    const { page, close, posts } = await openTransactions(shop, 4);
    try {
      const panel = await expand(page, order);
      await panel.getByRole('button', { name: 'Cancel transaction' }).click();
      const reason = page.getByRole('dialog', { name: 'Cancel receipt' });
      await reason.getByText(`Cancel receipt ${order.receiptNumber}. Enter a reason:`).waitFor();
      assert.equal(await reason.getByRole('textbox').inputValue(), 'Cancelled before payment');
      await reason.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(posts(`/api/orders/${order.id}/void`).length, 0);

      await panel.getByRole('button', { name: 'Open in Order Pad' }).click();
      await page.waitForFunction(() => window.location.hash === '#/dashboard/quick-order');
      // The pad takes the hand-off and opens the order in a tab of its own.
      await page.locator(`[data-pos-screen="order-pad"] [data-order-tab="order-pad-resume-${order.id}"]`).waitFor();
      assert.equal(await page.evaluate(() => window.sessionStorage.getItem('restaurant-order-pad-resume-order-id')), null);
    } finally {
      await close();
    }
  });
});
