// Acceptance in Chromium: the built page with the fake shell against the real till (API only),
// from boot to the receipt on a loopback printer. The launcher seeds the tenant, the owner, three
// products and auto-print; the page does the rest: boot, a typed sign-in, the register gate, a
// scan and a quick-add, Ctrl+Enter, the cash dialog, Continue and the receipt dialog. The
// receipt-printer plug-in runs for real through its test tool.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { DEFAULT_HARDWARE_CONFIG, launchBrowser, openTill } from '../harness.mjs';
import { assertReceiptJob, startPrinterListener } from '../printerListener.mjs';
import {
  OWNER,
  SALE_PRODUCTS,
  publishTenant,
  registerSummary,
  seedProducts,
  signInThroughApi,
  startTill,
  terminalContext,
  turnAutoPrintOn,
} from '../till.mjs';

const BUSINESS = 'Page Test Shop';
const CHECKOUT = '[data-pos-screen="checkout"]';
const LOCAL_HOSTS = new Set(['webshell.localhost', 'localhost', '127.0.0.1']);
const [SCANNED, QUICK_ADDED] = SALE_PRODUCTS;
// The scanned keys go 10 ms apart; a loaded machine may still stall the page between two of them,
// so the register accepts gaps up to 250 ms before it takes the keys for typing.
const SCANNER_TOLERANCE = { barcodeMaxKeyDelay: 250 };
// The sale needs the payment section, its cash dialog and the receipt printing of the page.
const SALE_ROAD_TODO = false;

let browser;
let till;
let printer;
let opened;
let page;
let register;
const sale = { total: null, receiptNumber: null, orderPosts: 0 };

const storedCart = () => page.evaluate(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null'));
// The till keeps one login, the page's: later reads go with the token the page sends.
let pageToken = null;
const scannerStatus = () => page.locator('[data-pos-scanner-status]');

// A keyboard-wedge scanner: the code's keys 10 ms apart by the page's clock, then Enter, sent
// from inside the page in one task, so that neither the remote control nor a busy machine's late
// timers stretch the gaps.
const scan = (code) =>
  page.evaluate((keys) => {
    for (const key of [...keys, 'Enter']) {
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      const next = Date.now() + 10;
      while (Date.now() < next) {
        // The gap is spent here, in the page's own task.
      }
    }
  }, code);

before(async () => {
  printer = await startPrinterListener();
  till = await startTill();
  await publishTenant(till, 1);
  const { accessToken } = await signInThroughApi(till, OWNER.email, OWNER.password);
  await seedProducts(till, accessToken);
  register = await turnAutoPrintOn(till, accessToken, SCANNER_TOLERANCE);
  browser = await launchBrowser();
  opened = await openTill(browser, {
    answers: {
      get_industry_code: 1,
      onboarding_get_status: { state: 'Bound', industry: 1, displayName: BUSINESS },
      get_api_port: till.port,
      get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: printer.name, printerAutoPrintReceipt: true },
    },
    thermalPrinter: true,
  });
  page = opened.page;
  page.on('request', (request) => {
    const auth = request.headers().authorization;
    if (auth?.startsWith('Bearer ')) pageToken = auth.slice(7);
  });
});

after(async () => {
  await opened?.close().catch((error) => console.error(error.message));
  await browser?.close();
  await till?.stop();
  await printer?.close();
});

describe('one sale in Chromium against the till', () => {
  it('boots, signs in by typing and opens the register with no float', async () => {
    const form = page.locator('[data-pos-screen="sign-in"]');
    await form.getByLabel('Username or email').pressSequentially(OWNER.email);
    await form.getByLabel('Password').pressSequentially(OWNER.password);
    await form.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Logout' }).waitFor();
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('link', { name: 'Checkout' }).click();
    const dialog = page.locator('[data-pos-open-register-dialog]');
    await dialog.getByRole('heading', { name: 'Open your register' }).waitFor();
    await dialog.locator('input').fill('');
    await dialog.locator('input').pressSequentially('0');
    await dialog.getByRole('button', { name: 'Open session and continue' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator(CHECKOUT).getByText(/^Quick pick · /).waitFor();
  });

  it('adds one product by scanning and one by its SKU in the search box', async () => {
    await page.locator('[data-pos-header-bar]').click();
    await scan(SCANNED.barcode);
    await scannerStatus().getByText(`Added ${SCANNED.name}`).waitFor();
    const search = page.getByRole('searchbox', { name: 'Search products' });
    await search.click();
    await search.pressSequentially(QUICK_ADDED.sku);
    await search.press('Enter');
    await scannerStatus().getByText(`Added ${QUICK_ADDED.name}`).waitFor();
    const cart = await storedCart();
    assert.deepEqual(
      cart.state.items.map((line) => [line.productName, line.quantity]),
      [
        [SCANNED.name, 1],
        [QUICK_ADDED.name, 1],
      ],
    );
  });

  it('takes the cash with Ctrl+Enter and Continue, and shows the receipt', { todo: SALE_ROAD_TODO }, async () => {
    // The till answers the sale; the same request sent again straight after must not make a second.
    await page.route(
      (url) => url.pathname === '/api/orders',
      async (route) => {
        if (route.request().method() !== 'POST') return route.continue();
        sale.orderPosts += 1;
        const first = await route.fetch();
        await route.fetch();
        return route.fulfill({ response: first });
      },
    );
    sale.total = (await page.locator('[data-pos-total-grand]').textContent()).replace(/[^0-9.]/g, '');
    assert.match(sale.total, /^\d+\.\d{2}$/, 'the checkout shows its grand total');
    await page.locator('[data-pos-header-bar]').click();
    await page.keyboard.press('Control+Enter');
    await page.getByRole('heading', { name: 'Cash payment' }).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    const receipt = page.getByRole('dialog').filter({ hasText: 'Sale complete' });
    await receipt.waitFor();
    const orders = await registerSummary(till, pageToken, register.id);
    assert.equal(orders.length, 1, JSON.stringify(orders));
    sale.receiptNumber = orders[0].receiptNumber;
    await receipt.getByText(sale.receiptNumber).first().waitFor();
  });

  it('prints one receipt job and lists one paid order with the shown total', { todo: SALE_ROAD_TODO }, async () => {
    const [job] = await printer.waitForJobs(1);
    assertReceiptJob(job, { businessName: BUSINESS, productNames: [SCANNED.name, QUICK_ADDED.name], total: sale.total });
    assert.equal(printer.jobs.length, 1);
    assert.equal(sale.orderPosts, 1, 'the page sent the sale once');
    const orders = await registerSummary(till, pageToken, register.id);
    assert.equal(orders.length, 1, 'the replayed sale left one order');
    assert.equal(orders[0].status, 1);
    assert.equal(Number(orders[0].totalAmount).toFixed(2), sale.total);
    assert.equal(orders[0].receiptNumber, sale.receiptNumber);
  });

  it('empties the cart for the next sale', { todo: SALE_ROAD_TODO }, async () => {
    await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? '{}')?.state?.items?.length === 0);
    assert.deepEqual((await storedCart()).state.items, []);
  });

  it('sent every request of the browser to this machine', () => {
    assert.ok(opened.requestedUrls.length > 0);
    const away = opened.requestedUrls.filter((url) => {
      const { protocol, hostname } = new URL(url);
      return !['data:', 'blob:'].includes(protocol) && !LOCAL_HOSTS.has(hostname);
    });
    assert.deepEqual(away, []);
  });
});
