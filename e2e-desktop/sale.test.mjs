// Acceptance in the till's own window: an empty till set up in the window, the owner signing in and
// opening the register, one sale rung up and paid, its receipt printed on a loopback printer and
// downloaded as a PDF, the window's own state, and a restart that keeps the session.
//
// Run by e2e-desktop/run.sh: a network namespace with only loopback up, under `xvfb-run -a`.
// `pos --automation --port P` is started by WebKitWebDriver on fresh private folders.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDisplay } from '../tests/webdriver/display.mjs';
import { KEYS, Session, startDriver, waitFor } from '../tests/webdriver/webdriver.mjs';
import { assertReceiptJob, startPrinterListener } from '../frontend/e2e/printerListener.mjs';
import {
  SALE_PRODUCTS,
  freeLoopbackPort,
  registerSummary,
  seedProducts,
  signInThroughApi,
  terminalContext,
  tillFolders,
  tillRequest,
  turnAutoPrintOn,
} from '../frontend/e2e/till.mjs';
import { pngFacts } from './png.mjs';

const POS = process.env.POS_BINARY;
// Screenshots are kept here after the run (the build tree), else in the run's own folders.
const ARTEFACTS = process.env.POS_E2E_ARTIFACTS || '';
const BUSINESS = 'Corner Mart';
const OWNER = { fullName: 'Mart Owner', email: 'owner@cornermart.test', password: 'mart-secret-1' };
const [SCANNED, QUICK_ADDED] = SALE_PRODUCTS;
// The scanned keys go 10 ms apart; a loaded machine may still stall the page between two of them,
// so the register accepts gaps up to 250 ms before it takes the keys for typing.
const SCANNER_TOLERANCE = { barcodeMaxKeyDelay: 250 };

let folders;
let display;
let driver;
let printer;
let session;
let port;
const till = { port: 0 };
const shots = {};
// What the sale leaves for the later steps.
const sale = { total: null, receiptNumber: null };

const text = (value) => `normalize-space(.)=${JSON.stringify(value)}`;
const button = (label) => ({ xpath: `//button[${text(label)} or @aria-label=${JSON.stringify(label)}]` });
const labelled = (label, scope = '') => ({
  xpath: `${scope}//label[contains(normalize-space(.), ${JSON.stringify(label)})]//input`,
});

function appLog() {
  const logs = join(folders.appData, 'logs');
  let all = '';
  try {
    for (const name of readdirSync(logs).sort()) all += readFileSync(join(logs, name), 'utf8');
  } catch {}
  return all;
}

function tillPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args[0] === POS && args.includes('--port') && args.includes(String(port))) return Number(entry);
    } catch {}
  }
  return 0;
}

async function openWindow() {
  session = await Session.create(driver.url, { binary: POS, args: ['--automation', '--port', String(port)] });
  await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
    timeoutMs: 60000,
    what: 'the page',
  });
}

// Stops the till in order (SIGTERM, as the desktop does), then ends the driver's session.
async function closeWindow() {
  const pid = tillPid();
  if (pid > 0) {
    process.kill(pid, 'SIGTERM');
    await waitFor(() => tillPid() === 0, { timeoutMs: 20000, what: 'the till to exit' });
  }
  await session?.delete().catch(() => {});
  session = null;
}

const invoke = (command, args = {}) => session.invoke(command, args);
const hash = () => session.execute('return window.location.hash');
const waitForHash = (test, what) => waitFor(async () => test(await hash()), { timeoutMs: 30000, what });
const pageToken = () => session.execute("return window.localStorage.getItem('token')");
const bodyText = () => session.execute('return document.body.innerText');
const waitForText = (wanted, timeoutMs = 30000) =>
  waitFor(async () => (await bodyText()).includes(wanted), { timeoutMs, what: `"${wanted}" on the page` });

// A WebDriver screenshot saved as `<name>.png`: the window's size, and a real picture.
async function screenshot(name) {
  // The page may still be resizing its window (the wizard asks for its own size): a shot counts
  // once the window kept its size across it.
  let png;
  let facts;
  let rect;
  await waitFor(
    async () => {
      const before = await session.windowRect();
      png = Buffer.from(await session.screenshot(), 'base64');
      rect = await session.windowRect();
      facts = pngFacts(png);
      return before.width === rect.width && before.height === rect.height && facts.width === rect.width && facts.height === rect.height;
    },
    { timeoutMs: 15000, what: `${name}: a shot of the window's size` },
  ).catch((error) => {
    throw new Error(`${error.message}: ${facts?.width}x${facts?.height} in ${rect?.width}x${rect?.height}`);
  });
  assert.ok(facts.colours > 16, `${name}: ${facts.colours} colours`);
  const file = join(ARTEFACTS || join(folders.root, 'screenshots'), `${name}.png`);
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, png);
  shots[name] = file;
}

async function typeInto(selector, value) {
  const field = await session.findSoon(selector);
  await session.clear(field);
  await session.type(field, value);
}

before(async () => {
  assert.ok(POS, 'POS_BINARY names the till');
  folders = await tillFolders('pos-acceptance-window-');
  printer = await startPrinterListener();
  display = await startDisplay({ existing: process.env.POS_E2E_EXISTING_DISPLAY === '1' });
  port = await freeLoopbackPort();
  till.port = port;
  driver = await startDriver({
    env: display.env({
      ...folders.env,
      // The GL shader cache would be written by helper processes while the folders are removed.
      MESA_SHADER_CACHE_DISABLE: 'true',
    }),
  });
  await openWindow();
});

after(async () => {
  await closeWindow().catch(() => {});
  await driver?.stop();
  await display?.stop();
  await printer?.close();
  folders?.remove();
});

describe('one sale in the till window', () => {
  it('shows the set-up wizard on an empty till and creates a retail business', async () => {
    await session.findSoon({ xpath: `//h1[${text('Set up this register')}] | //h2[${text('Set up this register')}]` });
    await screenshot('wizard');
    await session.click(await session.findSoon({ xpath: "//button[contains(normalize-space(.), 'Create new tenant')]" }));
    await typeInto(labelled('Business name'), BUSINESS);
    // Retail is the wizard's first choice of industry.
    const industry = await session.findSoon('[aria-label="Industry"]');
    assert.match(await session.execute('return arguments[0].textContent + (arguments[0].value ?? "")', [industry]), /Retail/);
    await session.click(await session.findSoon(button('Continue')));
    await typeInto(labelled('Store name'), 'Main Bazaar');
    await session.click(await session.findSoon(button('Continue')));
    await typeInto(labelled('Full name'), OWNER.fullName);
    await typeInto(labelled('Email'), OWNER.email);
    await typeInto({ xpath: `//label[starts-with(normalize-space(.), 'Password')]//input` }, OWNER.password);
    await typeInto(labelled('Confirm password'), OWNER.password);
    await session.click(await session.findSoon(button('Save & continue')));
    await session.findSoon('[data-pos-screen="sign-in"]', { timeoutMs: 60000 });
    assert.equal(await hash(), '#/login');
    const status = await tillRequest(till, 'GET', '/api/onboarding/status');
    assert.equal(status.status, 200, status.text);
    assert.deepEqual([status.json.state, status.json.industry], ['Bound', 1]);
  });

  it('seeds products, auto-print and the printer, then the owner signs in by typing and opens the register', async () => {
    // The till keeps one login session: this one ends when the page signs in.
    const { accessToken } = await signInThroughApi(till, OWNER.email, OWNER.password);
    await seedProducts(till, accessToken);
    await turnAutoPrintOn(till, accessToken, SCANNER_TOLERANCE);
    const config = await invoke('get_hardware_config');
    assert.ok(config.ok && typeof config.ok === 'object', JSON.stringify(config));
    assert.deepEqual(await invoke('save_hardware_config', { config: { ...config.ok, printerPort: printer.name } }), { ok: null });
    assert.equal((await invoke('get_hardware_config')).ok.printerPort, printer.name);

    const form = await session.findSoon('[data-pos-screen="sign-in"]');
    await screenshot('sign-in');
    await session.type(await session.find('input[autocomplete="username"]', form), OWNER.email);
    await session.type(await session.find('input[type="password"]', form), OWNER.password);
    const remember = await session.find({ xpath: "//label[contains(normalize-space(.), 'Remember me')]//input" });
    if (!(await session.execute('return arguments[0].checked', [remember]))) await session.click(remember);
    await session.click(await session.find('button[type="submit"]', form));
    await waitForHash((value) => value.startsWith('#/dashboard'), 'the signed-in area');
    assert.ok(await pageToken(), 'the page keeps its token');

    await session.click(await session.findSoon({ xpath: `//a[${text('Checkout')}]` }));
    const dialog = await session.findSoon('[data-pos-open-register-dialog]');
    await session.findSoon({ xpath: `//*[${text('Open your register')}]` });
    const float = await session.find('input', dialog);
    await session.clear(float);
    await session.type(float, '0');
    await session.click(await session.find(button('Open session and continue'), dialog));
    await waitFor(async () => (await session.find('[data-pos-open-register-dialog]')) === null, {
      timeoutMs: 30000,
      what: 'the gate to close',
    });
    await session.findSoon({ xpath: "//*[starts-with(normalize-space(.), 'Quick pick · ')]" });

    const token = await pageToken();
    const { register } = await terminalContext(till, token);
    const current = await tillRequest(till, 'GET', `/api/registersessions/current?registerId=${encodeURIComponent(register.id)}`, { token });
    assert.equal(current.status, 200, current.text);
    assert.equal(current.json.openingFloat, 0, current.text);
  });

  it("maximises, restores and enters focus mode through the page's own controls", async () => {
    const states = async () => ({
      rect: await session.windowRect(),
      maximized: (await invoke('plugin:window|is_maximized')).ok,
      fullscreen: (await invoke('plugin:window|is_fullscreen')).ok,
    });
    // The last state read goes into the failure's message.
    let last = null;
    const settle = (test, what) =>
      waitFor(
        async () => {
          last = await states();
          return test(last) ? last : null;
        },
        { timeoutMs: 15000, what: () => `${what} (last seen ${JSON.stringify(last)})` },
      );
    // One rectangle covers another and is larger in at least one direction. The wizard may have
    // grown the window to the screen's full height, so the restored window can be only narrower.
    const larger = (a, b) =>
      a.width >= b.width && a.height >= b.height && (a.width > b.width || a.height > b.height);
    let now = await states();
    if (now.maximized) {
      // The window manager may drop the maximised state before it hands the window its smaller
      // size: the restored size counts once the window has shrunk.
      const full = now.rect;
      await session.click(await session.findSoon(button('Restore Down')));
      now = await settle((state) => state.maximized === false && larger(full, state.rect), 'the restored window');
    }
    const restored = now.rect;
    await session.click(await session.findSoon(button('Maximize')));
    const maximized = await settle(
      (state) => state.maximized === true && larger(state.rect, restored),
      'the maximised window',
    );
    assert.equal(maximized.fullscreen, false);
    await session.click(await session.findSoon(button('Restore Down')));
    await settle(
      (state) => state.maximized === false && state.rect.width === restored.width && state.rect.height === restored.height,
      'the window restored to its size',
    );
    // Focus is offered only while the window is not maximised.
    await session.click(await session.findSoon(button('Focus')));
    const focused = await settle((state) => state.fullscreen === true && larger(state.rect, restored), 'focus mode');
    assert.equal(focused.maximized, false);
    await session.click(await session.findSoon(button('Exit focus')));
    await settle(
      (state) => state.fullscreen === false && state.rect.width === restored.width && state.rect.height === restored.height,
      'focus mode to end',
    );
  });

  it('rings up one scanned and one quick-added product', async () => {
    // The scanner listens on the whole window: the keys go to the page, not a field or a button.
    await session.findSoon('[data-pos-scanner-status]');
    await session.execute('document.activeElement?.blur(); return null;');
    // A keyboard-wedge scanner: the keys 10 ms apart by the page's clock, then Enter, sent from
    // inside the page in one task, so that neither the remote control's round trips nor a busy
    // machine's late timers stretch the gaps.
    await session.execute(
      `const [keys] = arguments;
       for (const key of [...keys, 'Enter']) {
         const target = document.activeElement ?? document.body;
         target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
         const next = Date.now() + 10;
         while (Date.now() < next) {
           // The gap is spent in this task.
         }
       }
       return null;`,
      [SCANNED.barcode],
    );
    const status = () => session.execute("return document.querySelector('[data-pos-scanner-status]')?.textContent ?? ''");
    await waitFor(async () => (await status()).includes(`Added ${SCANNED.name}`), {
      timeoutMs: 15000,
      what: 'the scanned product',
    }).catch(async (error) => {
      throw new Error(`${error.message}: the scanner says "${await status()}"`);
    });
    const search = await session.findSoon('input[aria-label="Search products"]');
    await session.click(search);
    await session.type(search, `${QUICK_ADDED.sku}${KEYS.ENTER}`);
    await waitFor(async () => (await status()).includes(`Added ${QUICK_ADDED.name}`), {
      timeoutMs: 15000,
      what: 'the quick-added product',
    });
    const cart = await session.execute("return JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null')");
    assert.deepEqual(
      cart.state.items.map((line) => [line.productName, line.quantity]),
      [
        [SCANNED.name, 1],
        [QUICK_ADDED.name, 1],
      ],
    );
  });

  it('takes the cash with Ctrl+Enter and Continue, and shows the sale as complete', async () => {
    sale.total = await session.execute(
      "return document.querySelector('[data-pos-total-grand]')?.textContent.replace(/[^0-9.]/g, '') ?? null",
    );
    assert.match(sale.total ?? '', /^\d+\.\d{2}$/, 'the checkout shows its grand total');
    await session.click(await session.findSoon('[data-pos-header-bar]'));
    await session.pressChord([KEYS.CONTROL, KEYS.ENTER]);
    await session.findSoon({ xpath: `//h2[${text('Cash payment')}] | //h3[${text('Cash payment')}]` });
    await session.click(await session.findSoon(button('Continue')));
    await waitForText('Sale complete');
    await screenshot('receipt-dialog');
    const token = await pageToken();
    const { register } = await terminalContext(till, token);
    const orders = await registerSummary(till, token, register.id);
    assert.equal(orders.length, 1, JSON.stringify(orders));
    sale.receiptNumber = orders[0].receiptNumber;
    assert.ok((await bodyText()).includes(sale.receiptNumber), 'the dialog shows the receipt number');
  });

  it('prints one receipt job with the drawer pulse and lists one paid order', async () => {
    const [job] = await printer.waitForJobs(1).catch(async (error) => {
      const notices = await session.execute("return window.localStorage.getItem('pos-notifications-v1')");
      const printing = appLog().split('\n').filter((line) => /print|thermal/i.test(line));
      throw new Error(`${error.message}; notices: ${notices}; log: ${printing.join(' | ')}`);
    });
    assertReceiptJob(job, { businessName: BUSINESS, productNames: [SCANNED.name, QUICK_ADDED.name], total: sale.total });
    assert.equal(printer.jobs.length, 1);
    const token = await pageToken();
    const { register } = await terminalContext(till, token);
    const orders = await registerSummary(till, token, register.id);
    assert.equal(orders.length, 1);
    assert.equal(orders[0].status, 1);
    assert.equal(Number(orders[0].totalAmount).toFixed(2), sale.total);
  });

  it('downloads the PDF receipt into the download folder as one page', async () => {
    await session.click(await session.findSoon(button('Download PDF receipt')));
    const file = join(folders.downloads, `${sale.receiptNumber}.pdf`);
    await waitFor(() => readdirSync(folders.downloads).includes(`${sale.receiptNumber}.pdf`), {
      timeoutMs: 30000,
      what: file,
    });
    const pages = mkdtempSync(join(tmpdir(), 'pos-receipt-pages-'));
    try {
      execFileSync('pdftoppm', ['-r', '40', '-png', file, join(pages, 'page')]);
      assert.equal(readdirSync(pages).length, 1);
    } finally {
      rmSync(pages, { recursive: true, force: true });
    }
  });

  it('logs the page load and no page error', () => {
    const log = appLog();
    assert.match(log, /\[native\] page-load event=Finished url=webshell:\/\/localhost\//);
    assert.doesNotMatch(log, /\[webview\] error/);
  });

  it('keeps the session across a restart with Remember me', async () => {
    const before = appLog();
    await closeWindow();
    await openWindow();
    await waitForHash((value) => value.startsWith('#/dashboard'), 'the signed-in area after the restart');
    await waitFor(() => appLog().slice(before.length).includes('[native] local database ready'), {
      timeoutMs: 15000,
      what: 'the store to open at start-up',
    });
    assert.equal(await session.find('[data-pos-screen="sign-in"]'), null);
  });

  it('keeps its screenshots', () => {
    for (const name of ['wizard', 'sign-in']) assert.ok(shots[name] && existsSync(shots[name]), name);
  });
});
