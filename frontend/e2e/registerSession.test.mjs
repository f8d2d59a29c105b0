import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill, PAGE_ORIGIN, SIGN_IN_SCREEN, signInOnPage, boundAnswers as bound } from './harness.mjs';
import { OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const DIALOG = '[data-pos-open-register-dialog]';
const ACTIVE = 'session-open-dialog-active';
const CURRENT = '**/api/registersessions/current*';
const OPEN = '**/api/registersessions/open';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});


async function signIn(page) {
  await page.locator(SIGN_IN_SCREEN).waitFor();
  await signInOnPage(page, OWNER);
  await page.waitForFunction(() => window.location.hash === '#/dashboard/overview');
}

const isApi = (request, path) => request.method() !== 'OPTIONS' && new URL(request.url()).pathname === path;

// The answer of the page's next GET of the current session.
const nextCurrent = (page) => page.waitForResponse((response) => isApi(response.request(), '/api/registersessions/current'));

async function goTo(page, hash) {
  await page.evaluate((target) => (window.location.hash = target), hash);
}

// Counts the page's requests to `path` (preflights left out).
function countRequests(page, path) {
  const seen = [];
  page.on('request', (request) => {
    if (isApi(request, path)) seen.push(request);
  });
  return seen;
}

// Remembers, inside the page, whether the dialog was ever drawn.
async function watchForDialog(page) {
  await page.evaluate((active) => {
    window.__gateSeen = document.body.classList.contains(active);
    new MutationObserver(() => {
      if (document.body.classList.contains(active)) window.__gateSeen = true;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  }, ACTIVE);
}

const gateSeen = (page) => page.evaluate(() => window.__gateSeen === true);
const bodyActive = (page) => page.evaluate((active) => document.body.classList.contains(active), ACTIVE);

// An answer the till never gave, with its CORS headers so the page reads it.
const failWith500 = (route) =>
  route.request().method() === 'OPTIONS'
    ? route.continue()
    : route.fulfill({
        status: 500,
        headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' },
        body: '{}',
      });

const COLA = { name: 'Gate Cola', sku: 'GATE-COLA', barcode: '8964000000017', price: 120, initialStock: 20 };
const colaRow = (page) => page.locator('[data-pos-catalog-grid] button', { hasText: COLA.name });
const cartLines = (page) =>
  page.evaluate(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null')?.state?.items?.length ?? 0);

// A retail till with one product at its store and no register session.
async function retailTillWithProduct() {
  const till = await startTill();
  await publishTenant(till, 1);
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const context = await tillRequest(till, 'GET', '/api/terminals/context', { token });
  assert.equal(context.status, 200, context.text);
  const location = context.json.locations[0];
  const product = await tillRequest(till, 'POST', `/api/products?locationId=${location.id}`, { token, body: COLA });
  assert.equal(product.status < 300, true, product.text);
  return { till, token, register: context.json.registers[0] };
}

describe('the open-register dialog on a retail till without a register session', () => {
  let till;
  before(async () => {
    ({ till } = await retailTillWithProduct());
  });
  after(async () => {
    await till?.stop();
  });

  it('blocks the checkout until a float is counted in, opens one session for a double Enter, and stays open after a reload', async () => {
    const opened = await openTill(browser, { answers: bound(till) });
    try {
      const { page } = opened;
      const openings = countRequests(page, '/api/registersessions/open');
      const reads = countRequests(page, '/api/registersessions/current');
      const panelRead = nextCurrent(page);
      await signIn(page);
      // The overview's register panel reads the session once; inventory sends nothing.
      await panelRead;
      await page.locator('[data-pos-register-panel]').getByRole('button', { name: 'Open session' }).waitFor();
      assert.equal(reads.length, 1);
      await goTo(page, '#/dashboard/inventory');
      await page.locator('[data-pos-screen="inventory"]').waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), '#/dashboard/inventory');

      const read = nextCurrent(page);
      await goTo(page, '#/dashboard/checkout');
      await read;
      assert.equal(reads.length, 2);
      const dialog = page.locator(DIALOG);
      await dialog.getByRole('heading', { name: 'Open your register' }).waitFor();
      await dialog.getByText('Count the cash currently in the drawer to start the session.').waitFor();
      assert.equal(await bodyActive(page), true);
      const focusedCount = () => document.activeElement?.matches('[data-pos-open-register-dialog] input') === true;
      await page.waitForFunction(focusedCount);

      // The checkout below is inert: a click on a catalog row adds nothing.
      await colaRow(page).waitFor();
      const box = await colaRow(page).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await page.evaluate(() => window.location.hash), '#/dashboard/checkout');
      await dialog.waitFor();
      assert.equal(await cartLines(page), 0);
      assert.equal(await page.evaluate(focusedCount), true);

      await page.keyboard.type('150');
      const answered = page.waitForResponse((response) => isApi(response.request(), '/api/registersessions/open'));
      // Both presses reach the count before the till answers the first.
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      const session = await (await answered).json();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await bodyActive(page), false);
      assert.equal(openings.length, 1);
      assert.deepEqual(openings[0].postDataJSON(), { registerId: session.registerId, openingFloat: 150 });

      const token = await page.evaluate(() => window.localStorage.getItem('token'));
      const current = await tillRequest(till, 'GET', `/api/registersessions/current?registerId=${session.registerId}`, { token });
      assert.equal(current.status, 200, current.text);
      assert.equal(current.json.status, 1);
      assert.equal(current.json.openingFloat, 150);
      assert.equal(current.json.id, session.id);
      await colaRow(page).click();
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null')?.state?.items?.length === 1);

      // The till's data dies with the till; the second Enter left no second open session.
      const again = nextCurrent(page);
      await page.reload();
      await page.getByRole('button', { name: 'Logout' }).waitFor();
      assert.equal((await (await again).json()).id, session.id);
      await page.locator('[data-pos-screen="checkout"]').waitFor();
      assert.equal(await page.locator(DIALOG).count(), 0);
      assert.equal(await bodyActive(page), false);
    } finally {
      await opened.close();
    }
  });
});

describe('the open-register dialog when the till does not answer', () => {
  let till;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
  });
  after(async () => {
    await till?.stop();
  });

  it('stays away while the session cannot be read, and keeps the float when the opening fails', async () => {
    const opened = await openTill(browser, { answers: bound(till) });
    try {
      const { page } = opened;
      // Every read fails from the start, so the overview's panel leaves the session unknown too.
      await page.route(CURRENT, (route) => (route.request().method() === 'OPTIONS' ? route.continue() : route.abort()));
      await signIn(page);
      await watchForDialog(page);
      const aborted = page.waitForEvent('requestfailed', (request) => isApi(request, '/api/registersessions/current'));
      await goTo(page, '#/dashboard/checkout');
      await aborted;
      await page.locator('[data-pos-screen="checkout"]').waitFor();
      assert.equal(await gateSeen(page), false);
      await page.unroute(CURRENT);

      await goTo(page, '#/dashboard/overview');
      await page.route(OPEN, failWith500);
      await goTo(page, '#/dashboard/checkout');
      const dialog = page.locator(DIALOG);
      const input = dialog.getByPlaceholder('0.00');
      await input.fill('150');
      await dialog.getByRole('button', { name: 'Open session and continue' }).click();
      await dialog.getByRole('alert').getByText('A server error occurred. Please try again.').waitFor();
      assert.equal(await input.inputValue(), '150');
      assert.equal(await bodyActive(page), true);
    } finally {
      await opened.close();
    }
  });
});

describe('a till that sells without register sessions', () => {
  it('shows no dialog once the register settings say sessions are not required', async () => {
    const { till, token, register } = await retailTillWithProduct();
    let opened;
    try {
      const settings = await tillRequest(till, 'GET', `/api/settings?registerId=${register.id}`, { token });
      assert.equal(settings.status, 200, settings.text);
      const body = { ...settings.json, session: { ...settings.json.session, requireOpenSession: false } };
      const saved = await tillRequest(till, 'PUT', `/api/settings?registerId=${register.id}`, { token, body });
      assert.equal(saved.status, 200, saved.text);
      opened = await openTill(browser, { answers: bound(till) });
      const { page } = opened;
      await signIn(page);
      await watchForDialog(page);
      const read = page.waitForResponse((response) => isApi(response.request(), '/api/settings'));
      const current = nextCurrent(page);
      await goTo(page, '#/dashboard/checkout');
      assert.equal((await (await read).json()).session.requireOpenSession, false);
      assert.equal(await (await current).json(), null);
      await colaRow(page).click();
      await page.waitForFunction(() => JSON.parse(window.localStorage.getItem('pos-cart-v1') ?? 'null')?.state?.items?.length === 1);
      assert.equal(await page.locator(DIALOG).count(), 0);
      assert.equal(await bodyActive(page), false);
    } finally {
      await opened?.close();
      await till.stop();
    }
  });

  it('shows the invoicing till no dialog at its checkout', async () => {
    const till = await startTill();
    let opened;
    try {
      await publishTenant(till, 6);
      const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
      const features = await tillRequest(till, 'GET', '/api/settings/features', { token: owner.accessToken });
      assert.equal(features.json.features.EnableRegisterSessions, false);
      opened = await openTill(browser, { answers: bound(till, 6) });
      const { page } = opened;
      await signIn(page);
      await watchForDialog(page);
      const read = nextCurrent(page);
      await goTo(page, '#/dashboard/checkout');
      assert.equal(await (await read).json(), null);
      await page.locator('[data-pos-screen="checkout"]').waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), '#/dashboard/checkout');
      assert.equal(await gateSeen(page), false);
    } finally {
      await opened?.close();
      await till.stop();
    }
  });
});
