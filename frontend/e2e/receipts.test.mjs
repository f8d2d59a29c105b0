import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, extname, join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { build } from 'vite';
import { DEFAULT_HARDWARE_CONFIG, launchBrowser, openTill } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PAGE_PATH = '/receipt-page/';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const URDU_HEADER = 'خوش آمدید، شکریہ';

// The receipt functions of the checkout, built into a small page of their own: the selling
// screens that call them land separately.
async function buildReceiptPage(outDir) {
  await build({
    configFile: false,
    root: join(here, 'receiptPage'),
    base: PAGE_PATH,
    logLevel: 'warn',
    plugins: [tailwindcss(), svelte()],
    resolve: { conditions: ['browser'] },
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false } },
  });
  const files = {};
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else {
        const body = readFileSync(path);
        files[`${PAGE_PATH}${relative(outDir, path)}`] = { contentType: TYPES[extname(path)] ?? 'application/octet-stream', body };
      }
    }
  };
  walk(outDir);
  files[PAGE_PATH] = files[`${PAGE_PATH}index.html`];
  return files;
}

// A network printer on loopback: each connection's bytes, once the connection ends.
function startPrinter() {
  const jobs = [];
  const server = createServer((socket) => {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => {
      const bytes = Buffer.concat(chunks);
      if (bytes.length > 0) jobs.push(bytes);
      socket.end();
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ jobs, port: server.address().port, close: () => new Promise((done) => server.close(done)) }));
  });
}

async function waitUntil(condition, what, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`${what} did not happen in time`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const count = (haystack, needle) => {
  let found = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + 1)) found++;
  return found;
};

let browser;
let pageFiles;
let buildDir;
before(async () => {
  buildDir = mkdtempSync(join(tmpdir(), 'pos-receipt-page-'));
  [browser, pageFiles] = await Promise.all([launchBrowser(), buildReceiptPage(buildDir)]);
});
after(async () => {
  await browser?.close();
  if (buildDir) rmSync(buildDir, { recursive: true, force: true });
});

describe('receipt printing against the till and the plug-in', () => {
  let till;
  let token;
  let register;
  let printer;
  let product;
  let sales = 0;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    ({ accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password));
    const context = await expectOk(tillRequest(till, 'GET', '/api/terminals/context', { token }), 'terminal context');
    register = context.registers[0];
    product = await expectOk(
      tillRequest(till, 'POST', `/api/products?locationId=${context.locations[0].id}`, {
        token,
        body: { name: 'Basmati Rice', sku: 'RICE-5', price: 500, taxRate: 0.17, initialStock: 50 },
      }),
      'product',
    );
    await expectOk(
      tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
      'register session',
    );
    const settings = await expectOk(tillRequest(till, 'GET', `/api/settings?registerId=${register.id}`, { token }), 'settings');
    await expectOk(
      tillRequest(till, 'PUT', `/api/settings?registerId=${register.id}`, {
        token,
        body: { hardware: { ...(settings.hardware ?? {}), printerAutoPrintReceipt: true } },
      }),
      'auto-print setting',
    );
    printer = await startPrinter();
  });
  after(async () => {
    await printer?.close();
    await till?.stop();
  });

  // A cash sale of two bags, made through the API as the checkout would send it.
  async function cashSale() {
    sales += 1;
    const order = await expectOk(
      tillRequest(till, 'POST', `/api/orders?registerId=${register.id}`, {
        token,
        body: {
          idempotencyKey: `receipt-page-${sales}`,
          items: [
            { id: product.id, productId: product.id, productName: 'Basmati Rice', name: 'Basmati Rice', quantity: 2, unitPrice: 500, lineTotal: 1000 },
          ],
          payments: [{ method: 1, amount: 1170, amountPaid: 1200, changeAmount: 30 }],
        },
      }),
      'cash sale',
    );
    const receipt = await expectOk(tillRequest(till, 'GET', `/api/orders/${order.id}/receipt`, { token }), 'receipt');
    return { orderId: order.id, receipt };
  }

  async function withPage(body, { printerPort } = {}) {
    const opened = await openTill(browser, {
      path: PAGE_PATH,
      extraFiles: pageFiles,
      thermalPrinter: true,
      answers: {
        get_api_port: till.port,
        get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: printerPort ?? `socket://127.0.0.1:${printer.port}`, printerPaperWidthMm: 80 },
      },
      initScript: {
        script: (accessToken) => {
          if (!window.localStorage.getItem('token')) window.localStorage.setItem('token', accessToken);
        },
        arg: token,
      },
    });
    try {
      await opened.page.waitForFunction(() => document.body.dataset.receiptPageReady === 'true');
      await body(opened);
    } catch (error) {
      error.message += `\npage errors: ${opened.consoleErrors.join('\n')}\nrequested: ${opened.requested.join(' ')}`;
      throw error;
    } finally {
      await opened.close();
    }
  }

  const printJobs = async (opened) =>
    (await opened.calls()).filter((call) => call.cmd === 'plugin:thermal-printer|print_thermal_printer').map((call) => call.args.printJobRequest);

  it('prints one job for a cash sale with auto-print, shows the dialog, saves the PDF and prints the last receipt again after a reload', async () => {
    const { orderId, receipt } = await cashSale();
    await withPage(async (opened) => {
      const { page } = opened;
      const before = printer.jobs.length;
      assert.equal(await page.evaluate(([registerId, id]) => window.receiptPage.afterSale(registerId, id), [register.id, orderId]), 'printed');
      await waitUntil(() => printer.jobs.length > before, 'the receipt job');
      assert.equal(printer.jobs.length, before + 1);
      const job = printer.jobs.at(-1);
      assert.equal(job.subarray(0, 2).toString('hex'), '1b40');
      assert.ok(job.includes(Buffer.from(receipt.businessName)), 'the business name');
      assert.ok(job.includes(Buffer.from(`TOTAL: Rs ${Number(receipt.total).toFixed(2)}`)), 'the total');
      assert.equal(count(job, Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])), 1);
      assert.equal(job.subarray(-3).toString('hex'), '1d5600');

      const dialog = page.getByRole('dialog', { name: 'Sale complete' });
      await dialog.getByText('Customer receipt').waitFor();
      await dialog.getByText(receipt.receiptNumber, { exact: true }).first().waitFor();
      assert.ok(await page.getByRole('img', { name: `Receipt barcode ${receipt.receiptNumber}` }).isVisible());

      const download = page.waitForEvent('download');
      await dialog.getByRole('button', { name: 'Download PDF receipt' }).click();
      const saved = await download;
      assert.equal(saved.suggestedFilename(), `${receipt.receiptNumber}.pdf`);
      const folder = mkdtempSync(join(tmpdir(), 'pos-receipt-pdf-'));
      try {
        const file = join(folder, 'receipt.pdf');
        await saved.saveAs(file);
        execFileSync('pdftoppm', ['-r', '30', '-png', file, join(folder, 'page')]);
        assert.equal(readdirSync(folder).filter((name) => name.startsWith('page')).length, 1);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
      await page.getByText(`Receipt ${receipt.receiptNumber}.pdf downloaded to your Downloads folder.`).waitFor();

      await page.reload();
      await page.waitForFunction(() => document.body.dataset.receiptPageReady === 'true');
      await page.evaluate(() => window.receiptPage.printLast());
      await waitUntil(() => printer.jobs.length > before + 1, 'the second job');
      const again = printer.jobs.at(-1);
      assert.ok(again.includes(Buffer.from(`Receipt: ${receipt.receiptNumber}`)));
      assert.ok(job.includes(Buffer.from(`Receipt: ${receipt.receiptNumber}`)));
      // Only the first print of the cash sale opened the drawer.
      assert.equal(count(again, Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])), 0);
      await page.getByRole('dialog', { name: 'Receipt reprinted' }).waitFor();
    });
  });

  it('leaves a notice naming the unreachable printer, and the sale stays completed', async () => {
    const closed = await startPrinter();
    const port = closed.port;
    await closed.close();
    const { orderId, receipt } = await cashSale();
    await withPage(
      async ({ page }) => {
        await page.evaluate(([registerId, id]) => window.receiptPage.afterSale(registerId, id), [register.id, orderId]);
        const notices = await page.evaluate(() => window.receiptPage.notifications());
        const notice = notices.find((entry) => entry.id === `fiscal-receipt-print-failed-${orderId}`);
        assert.ok(notice, JSON.stringify(notices));
        assert.equal(notice.title, 'Fiscal receipt did not print');
        // A sentence naming the printer and what to check; the plug-in's own text is in the log only.
        assert.equal(
          notice.message,
          `Checkout ${receipt.receiptNumber} was completed, but the fiscal printer did not print the receipt. ` +
            `The network printer at 127.0.0.1:${port} did not take the print. Check that it is switched on and connected to ` +
            'the network, and that its IP address and port in Settings → Hardware are right.',
        );
        await page.getByRole('dialog', { name: 'Sale complete' }).waitFor();
        const order = await expectOk(tillRequest(till, 'GET', `/api/orders/${orderId}`, { token }), 'order');
        assert.equal(order.status, 1);
      },
      { printerPort: `socket://127.0.0.1:${port}` },
    );
  });

  it('prints an Urdu header as an image as wide as the 80 mm paper', async () => {
    await expectOk(
      tillRequest(till, 'PUT', '/api/settings', { token, body: { branding: { receiptHeaderText: URDU_HEADER } } }),
      'receipt header',
    );
    const { orderId } = await cashSale();
    await withPage(async (opened) => {
      const before = printer.jobs.length;
      await opened.page.evaluate(([registerId, id]) => window.receiptPage.afterSale(registerId, id), [register.id, orderId]);
      await waitUntil(() => printer.jobs.length > before, 'the receipt job');
      const [job] = await printJobs(opened);
      const header = job.sections[1].Image;
      assert.ok(header, JSON.stringify(Object.keys(job.sections[1])));
      assert.equal(header.max_width, 576);
      const png = Buffer.from(header.data.slice(header.data.indexOf(',') + 1), 'base64');
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      assert.equal(png.readUInt32BE(16), 576);
    });
  });
});
