// A new owner's first day in the till's own window on a small screen (1366x768 by default): every
// step of the set-up wizard with its buttons in sight; then the first print with no printer chosen
// says so, the owner sets a network printer (a loopback listener) in Settings → Hardware only, and
// the test page and the sale's receipt reach it; with the printer gone the print fails with a
// sentence and the chip turns red. The machine's print server has a default queue to another
// loopback printer, which receives nothing.
//
// Run by e2e-desktop/run.sh with the screen of POS_E2E_SCREEN: a network namespace with only
// loopback up, under `xvfb-run -a`.
import assert from 'node:assert/strict';
import { chmodSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { KEYS, waitFor } from '../tests/webdriver/webdriver.mjs';
import { assertReceiptJob, startPrinterListener, startPrivateCupsd } from '../frontend/e2e/printerListener.mjs';
import {
  SALE_PRODUCTS,
  registerSummary,
  seedProducts,
  signInThroughApi,
  terminalContext,
  tillFolders,
  tillRequest,
} from '../frontend/e2e/till.mjs';
import { pngPixels } from './png.mjs';
import { button, labelled, startWindowRun, text } from './tillWindow.mjs';

const POS = process.env.POS_BINARY;
const [SCREEN_WIDTH, SCREEN_HEIGHT] = (process.env.POS_E2E_SCREEN || '1366x768').split('x').map(Number);
// The width the wizard asks for: a window at least this wide is the wizard's, not the boot screen's.
const WIZARD_WIDTH = 960;
const BUSINESS = 'First Day Grocer';
const OWNER = { fullName: 'Grocer Owner', email: 'owner@firstday.test', password: 'first-day-secret-1' };
const PRODUCT = SALE_PRODUCTS[1];

let folders;
let run;
let printer;
// The printer behind the print server's default queue, which no print of this run may reach.
let decoy;
let cupsd = null;
let till;
const api = { port: 0 };
// The window's rectangle at each wizard step, for the messages.
const seen = [];

// Where each button named in `labels` lies in the page, and whether it is in sight: inside the
// viewport and the topmost element at its centre. A button is named by the first line of its text
// or by its accessible name. `hidden`: how many pixels of the wizard the window does not show.
const BUTTONS_IN_SIGHT = `
  const [labels] = arguments;
  let scroller = document.scrollingElement;
  for (let at = document.querySelector('[data-pos-screen="onboarding"]')?.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && at.scrollHeight > at.clientHeight) { scroller = at; break; }
  }
  const hidden = scroller.scrollHeight - scroller.clientHeight;
  const buttons = [...document.querySelectorAll('button')];
  const nameOf = (element) => (element.innerText || '').split('\\n')[0].trim();
  return { hidden, buttons: labels.map((label) => {
    const element = buttons.find((candidate) => nameOf(candidate) === label || candidate.getAttribute('aria-label') === label);
    if (!element) return { label, inSight: false, why: 'not on the page' };
    const box = element.getBoundingClientRect();
    const inside = box.width > 0 && box.height > 0 && box.left >= 0 && box.top >= 0 &&
      box.right <= window.innerWidth && box.bottom <= window.innerHeight;
    const hit = inside ? document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) : null;
    const inSight = inside && hit !== null && (hit === element || element.contains(hit));
    return { label, inSight, why: inSight ? '' : 'at ' + [box.left, box.top, box.right, box.bottom].map(Math.round).join(',') +
      ' in ' + window.innerWidth + 'x' + window.innerHeight + (inside ? ', covered' : '') };
  }) };`;

// Waits until the window lies on the screen, is the wizard's, shows every button of `labels`,
// and shows the whole step or has grown to the screen's height (the screen has no panels).
async function expectStepInSight(step, labels) {
  let last = null;
  await waitFor(
    async () => {
      const rect = await till.session.windowRect();
      const { hidden, buttons } = await till.session.execute(BUTTONS_IN_SIGHT, [labels]);
      last = { rect, hidden, buttons };
      const onScreen =
        rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= SCREEN_WIDTH && rect.y + rect.height <= SCREEN_HEIGHT;
      const grown = hidden <= 0 || rect.height === SCREEN_HEIGHT;
      return onScreen && grown && rect.width >= WIZARD_WIDTH && buttons.every((entry) => entry.inSight);
    },
    {
      timeoutMs: 30000,
      what: () => `${step}: the window on the ${SCREEN_WIDTH}x${SCREEN_HEIGHT} screen with ${labels.join(', ')} in sight (last seen ${JSON.stringify(last)})`,
    },
  );
  seen.push({ step, ...last.rect });
}

// The window shows the step's button row as the row draws when it is made afresh: its picture in a
// window screenshot against the picture once a copy of the row stands in for it (the row itself is
// put back). WebKitGTK once kept the row's old words on screen when only its text changed ("Back"
// with a stray "u" of "Previous" beside it on the Location step of a fresh till).
async function expectStepRowPaintedAsItReads(step) {
  const session = till.session;
  const box = await session.execute(
    "const box = document.querySelector('[data-pos-step-actions]').getBoundingClientRect(); return [box.x, box.y, box.width, box.height].map(Math.round);",
  );
  const shot = async () => pngPixels(Buffer.from(await session.screenshot(), 'base64'));
  const shown = await shot();
  await session.execute(
    `const row = document.querySelector('[data-pos-step-actions]');
     window.__posStepRow = row;
     row.replaceWith(row.cloneNode(true));
     return null;`,
  );
  let fresh;
  try {
    fresh = await shot();
  } finally {
    await session.execute(
      'const copy = document.querySelector("[data-pos-step-actions]"); copy.replaceWith(window.__posStepRow); delete window.__posStepRow; return null;',
    );
  }
  const [left, top, width, height] = box;
  let differing = 0;
  for (let y = Math.max(0, top); y < Math.min(shown.height, top + height); y++) {
    for (let x = Math.max(0, left); x < Math.min(shown.width, left + width); x++) {
      const [a, b] = [shown.rgb(x, y), fresh.rgb(x, y)];
      if (a.some((value, channel) => Math.abs(value - b[channel]) > 48)) differing++;
    }
  }
  assert.ok(differing <= width * height * 0.01, `${step}: the window shows the step's buttons as they read (${differing} pixels differ)`);
}

// Clicks a button by its text, its accessible name or the title line of a choice card, once no
// notice lies over it.
const clickButton = (label) => {
  const name = JSON.stringify(label);
  const { xpath } = button(label);
  return waitFor(
    async () => {
      const element = await till.session.findSoon({ xpath: `${xpath} | //button[normalize-space(span[1])=${name}]` });
      try {
        await till.session.click(element);
        return true;
      } catch (error) {
        if (error.webdriver?.error === 'element click intercepted') return false;
        throw error;
      }
    },
    { timeoutMs: 30000, what: `"${label}" to take a click` },
  );
};

// The printer chip's state: "checking", "ready" or "missing".
const expectChip = (state, what) =>
  waitFor(async () => (await till.session.find(`[data-pos-printer-chip="${state}"]`)) !== null, { timeoutMs: 60000, what });

// The sentence the receipt dialog shows for a print that failed.
async function printFailure() {
  const failure = await till.session.findSoon('[data-pos-receipt-print-failure] p', { timeoutMs: 60000 });
  return (await till.session.execute('return arguments[0].innerText', [failure])).trim();
}

// Answers the dialog service's alert with "OK": its message.
async function answerAlert() {
  const overlay = await till.session.findSoon('[data-pos-dialog-overlay]', { timeoutMs: 60000 });
  const message = (
    await till.session.execute("return arguments[0].querySelector('#pos-dialog-message')?.innerText ?? ''", [overlay])
  ).trim();
  await till.session.click(await till.session.find(button('OK'), overlay));
  await waitFor(async () => (await till.session.find('[data-pos-dialog-overlay]')) === null, {
    timeoutMs: 15000,
    what: 'the alert to close',
  });
  return message;
}

// Picks the option `value` of the select labelled `label`, as a click on it does.
async function chooseOption(label, value) {
  const select = await till.session.findSoon({ xpath: `//label[starts-with(normalize-space(.), ${JSON.stringify(label)})]//select` });
  await till.session.click(select);
  await till.session.click(await till.session.find({ xpath: `.//option[@value=${JSON.stringify(value)}]` }, select));
  assert.equal(await till.session.execute('return arguments[0].value', [select]), value);
}

// One cash sale of PRODUCT from the open checkout, to the "Sale complete" dialog: its grand total.
async function sellOne() {
  const session = till.session;
  const search = await session.findSoon('input[aria-label="Search products"]');
  await session.click(search);
  await session.type(search, `${PRODUCT.sku}${KEYS.ENTER}`);
  await waitFor(
    async () =>
      (await session.execute("return document.querySelector('[data-pos-scanner-status]')?.textContent ?? ''")).includes(
        `Added ${PRODUCT.name}`,
      ),
    { timeoutMs: 15000, what: 'the added product' },
  );
  const total = await session.execute(
    "return document.querySelector('[data-pos-total-grand]')?.textContent.replace(/[^0-9.]/g, '') ?? null",
  );
  assert.match(total ?? '', /^\d+\.\d{2}$/, 'the checkout shows its grand total');
  await session.click(await session.findSoon('[data-pos-header-bar]'));
  await session.pressChord([KEYS.CONTROL, KEYS.ENTER]);
  await session.findSoon({ xpath: `//h2[${text('Cash payment')}] | //h3[${text('Cash payment')}]` });
  await clickButton('Continue');
  await session.findSoon({ xpath: `//h2[${text('Sale complete')}]` });
  return total;
}

before(async () => {
  assert.ok(POS, 'POS_BINARY names the till');
  folders = await tillFolders('pos-acceptance-first-day-');
  printer = await startPrinterListener();
  decoy = await startPrinterListener();
  // cupsd runs its backend as user lp, which must pass through the run's root to reach it.
  chmodSync(folders.root, 0o711);
  try {
    cupsd = await startPrivateCupsd(join(folders.root, 'cups'), decoy.port);
  } catch (error) {
    // Without cupsd there is no default queue to be tempted by; the run still holds.
    if (!error.missing) throw error;
  }
  // The machine's print server is this run's own; with no cupsd the till finds none.
  run = await startWindowRun({ binary: POS, folders, env: cupsd ? { CUPS_SERVER: cupsd.socket } : {} });
  till = run.window;
  api.port = run.port;
});

after(async () => {
  await run?.stop();
  await cupsd?.stop();
  await printer?.close();
  await decoy?.close();
  folders?.remove();
});

describe('a new till on a small screen', () => {
  it('shows every wizard step with its buttons in sight, the window within the screen', async () => {
    const session = till.session;
    await session.findSoon({ xpath: `//h1[${text('Set up this register')}]` }, { timeoutMs: 60000 });
    await expectStepInSight('choice', ['Connect to existing tenant', 'Create new tenant']);

    await clickButton('Connect to existing tenant');
    await expectStepInSight('connect', ['Back', 'Connect']);
    await clickButton('Back');

    await clickButton('Create new tenant');
    await till.typeInto(labelled('Business name'), BUSINESS);
    await expectStepInSight('business', ['Back', 'Continue']);
    // The window is drawn and looked at before the step changes, as an owner sees it.
    await till.session.screenshot();
    await clickButton('Continue');

    await till.typeInto(labelled('Store name'), 'High Street');
    await expectStepInSight('location', ['Previous', 'Continue']);
    await expectStepRowPaintedAsItReads('location');
    await clickButton('Continue');

    await till.typeInto(labelled('Full name'), OWNER.fullName);
    await till.typeInto(labelled('Email'), OWNER.email);
    await till.typeInto({ xpath: `//label[starts-with(normalize-space(.), 'Password')]//input` }, OWNER.password);
    await till.typeInto(labelled('Confirm password'), OWNER.password);
    await expectStepInSight('owner', ['Previous', 'Save & continue']);
    await clickButton('Save & continue');
    await session.findSoon('[data-pos-screen="sign-in"]', { timeoutMs: 60000 });
    const status = await tillRequest(api, 'GET', '/api/onboarding/status');
    assert.equal(status.json?.state, 'Bound', status.text);
    // Each step either kept the window or grew it; none shrank it.
    for (let at = 1; at < seen.length; at++) {
      assert.ok(seen[at].height >= seen[at - 1].height, `the window shrank: ${JSON.stringify(seen)}`);
    }
  });

  it('prints on the network printer chosen in Settings → Hardware, and on no other', async () => {
    const session = till.session;
    // The products come through the API, as a new owner adds them until the catalog screen.
    const { accessToken } = await signInThroughApi(api, OWNER.email, OWNER.password);
    await seedProducts(api, accessToken, [PRODUCT]);
    assert.equal((await till.invoke('get_hardware_config')).ok?.printerPort, 'COM3', 'no printer was chosen');

    await till.signIn(OWNER);
    await till.openRegister();
    // COM3, the configuration's default, is no port of this till: no printer is there, and the
    // print server's default queue is not taken instead.
    await expectChip('missing', 'the printer chip to say no configured printer is there');
    const firstTotal = await sellOne();
    await clickButton('Print to register');
    assert.equal(
      await printFailure(),
      'The receipt printer "COM3" set in Settings → Hardware is not on this till. Choose this till\'s printer there.',
    );
    await answerAlert();

    // The owner's road to the printer: the dialog's "Print settings", Settings → Hardware.
    await clickButton('Print settings');
    await session.findSoon({ xpath: `//label[starts-with(normalize-space(.), 'Printer connection')]//select` });
    await chooseOption('Printer connection', 'Network');
    await till.typeInto(labelled('Printer IP address'), '127.0.0.1');
    await till.typeInto(labelled('Network printer port'), String(printer.port));
    await clickButton('Save settings');
    const target = `socket://127.0.0.1:${printer.port}`;
    await waitFor(async () => (await till.invoke('get_hardware_config')).ok?.printerPort === target, {
      timeoutMs: 30000,
      what: `the saved hardware configuration to name ${target}`,
    });
    await expectChip('ready', 'the printer chip to say the network printer is ready');

    await clickButton('Test print');
    const [testPage] = await printer.waitForJobs(1, 60000);
    assert.ok(testPage.includes(Buffer.from('POS Printer Test')), 'the test page reached the network printer');
    assert.equal(await answerAlert(), `Test print sent to the network printer at 127.0.0.1:${printer.port}.`);

    await session.click(await session.findSoon({ xpath: `//a[${text('Checkout')}]` }));
    const total = await sellOne();
    await clickButton('Print to register');
    const [, receipt] = await printer.waitForJobs(2, 60000);
    assertReceiptJob(receipt, { businessName: BUSINESS, productNames: [PRODUCT.name], total });
    assert.equal(await session.find('[data-pos-receipt-print-failure]'), null);

    // The printer is switched off: the print fails with a sentence naming it, and the chip turns red.
    await printer.close();
    await clickButton('Print to register');
    assert.equal(
      await printFailure(),
      `The network printer at 127.0.0.1:${printer.port} did not take the print. Check that it is switched on and connected ` +
        'to the network, and that its IP address and port in Settings → Hardware are right.',
    );
    await answerAlert();
    await expectChip('missing', 'the printer chip to turn red for the switched-off printer');
    assert.equal(printer.jobs.length, 2, 'the switched-off printer got nothing more');
    assert.equal(decoy.jobs.length, 0, 'the print server\'s default queue received nothing');
    assert.ok(till.appLog().includes(`print to ${target} failed`), 'the plug-in\'s own text is in the log');

    const token = await session.execute("return window.localStorage.getItem('token')");
    const { register } = await terminalContext(api, token);
    const orders = await registerSummary(api, token, register.id);
    assert.deepEqual(
      orders.map((order) => [order.status, Number(order.totalAmount).toFixed(2)]).sort(),
      [[1, firstTotal], [1, total]].sort(),
    );
  });
});
