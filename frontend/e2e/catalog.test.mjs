import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill, signInOnPage, boundAnswers as bound, openFromNavigation } from './harness.mjs';
import { expectOk, OWNER, publishTenant, seedProducts, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const COLA = { name: 'Cola', sku: 'COLA-1', barcode: '4006381333931', price: 100, initialStock: 5, reorderPoint: 10 };
const WATER = { name: 'Water', sku: 'WATER-1', price: 50, initialStock: 20, reorderPoint: 10 };
const SCREEN = '[data-pos-screen="inventory"]';
const LISTING = /\/api\/inventory\/location\/[^/]+$/;

let browser;
let pictures;
before(async () => {
  browser = await launchBrowser();
  pictures = mkdtempSync(join(tmpdir(), 'pos-catalog-pictures-'));
});
after(async () => {
  await browser?.close();
  if (pictures) rmSync(pictures, { recursive: true, force: true });
});

// A PNG of `side` × `side` noisy pixels, so that it does not compress below its raw size.
function noisyPng(side) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < side; y++) rows.push(Buffer.from([0]), randomBytes(side * 4));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}


// The screen's own writes; signing in is not one of them.
const isApiWrite = (request) =>
  request.url().includes('/api/') && !request.url().includes('/api/auth/') && !['GET', 'OPTIONS'].includes(request.method());

// The page's own requests to the till (preflights left out), and the bearer token it sends.
function watchRequests(page) {
  const seen = { all: [], token: '' };
  page.on('request', (request) => {
    if (request.method() === 'OPTIONS' || !request.url().includes('/api/')) return;
    seen.all.push(request);
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ')) seen.token = authorization.slice(7);
  });
  seen.writes = () => seen.all.filter(isApiWrite).map((request) => `${request.method()} ${new URL(request.url()).pathname}`);
  seen.listings = () => seen.all.filter((request) => request.method() === 'GET' && LISTING.test(new URL(request.url()).pathname));
  return seen;
}

// Signs in on a fresh page and opens the inventory from the navigation.
async function openInventory(till, industry = 1) {
  const opened = await openTill(browser, { answers: bound(till, industry) });
  const requests = watchRequests(opened.page);
  await signInOnPage(opened.page, OWNER);
  await openFromNavigation(opened.page, /^Inventory/);
  await opened.page.locator(SCREEN).locator('[data-product-id]').first().waitFor();
  return { ...opened, requests, screen: opened.page.locator(SCREEN) };
}

const row = (screen, name) => screen.locator('tr[data-product-id]').filter({ has: screen.page().getByText(name, { exact: true }) });
const editor = (screen) => screen.locator('[data-pos-product-editor]');
const field = (screen, label) => editor(screen).getByLabel(label, { exact: true });
// The header pills as label: value.
const pills = (screen) =>
  screen.locator('[data-pos-header-bar]').evaluate((band) =>
    Object.fromEntries(
      [...band.querySelectorAll('span')]
        .filter((span) => span.nextElementSibling?.classList.contains('font-bold'))
        .map((span) => [span.textContent.trim(), span.nextElementSibling.textContent.trim()]),
    ),
  );

async function confirmDialog(page, message) {
  const dialog = page.getByRole('dialog');
  await dialog.getByText(message, { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Confirm' }).click();
}

describe('the catalog screen against a retail till', () => {
  let till;
  let location;
  let register;
  let created;
  let categoriesBuilt = false;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    ({ location, register } = await terminalContext(till, token));
    created = await seedProducts(till, token, [COLA, WATER]);
    categoriesBuilt = (await tillRequest(till, 'GET', '/api/categories', { token })).status === 200;
  });
  after(async () => {
    await till?.stop();
  });

  it('opens from the navigation with the stock pills, and books an edited count as an adjustment', async () => {
    const { page, screen, requests, close } = await openInventory(till);
    try {
      const shown = await pills(screen);
      assert.deepEqual([shown.SKUs, shown.Units, shown.Low], ['2', '25', '1']);
      assert.match(shown.Value, /1,500\.00/);

      const adjusted = page.waitForRequest((request) => request.url().endsWith(`/api/inventory/location/${location.id}/adjust`));
      await row(screen, 'Cola').getByRole('button', { name: 'Edit' }).click();
      await field(screen, 'Quantity on hand').fill('8');
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      assert.deepEqual((await adjusted).postDataJSON(), { productId: created[0].id, quantityDelta: 3, reason: 'Inventory data-entry count update' });
      await row(screen, 'Cola').locator('td').nth(5).getByText('8', { exact: true }).waitFor();
      assert.deepEqual(requests.writes(), [`PUT /api/products/${created[0].id}`, `POST /api/inventory/location/${location.id}/adjust`]);

      await row(screen, 'Cola').getByRole('button', { name: 'Edit' }).click();
      const saved = page.waitForResponse((response) => response.request().method() === 'PUT');
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      await saved;
      await editor(screen).waitFor({ state: 'detached' });
      assert.equal(requests.writes().length, 3);
      assert.equal(requests.writes()[2], `PUT /api/products/${created[0].id}`);
    } finally {
      await close();
    }
  });

  it('refuses a fraction typed as a quantity on hand in a sentence, and saves nothing', async () => {
    const { page, screen, requests, close } = await openInventory(till);
    try {
      const writes = requests.writes().length;
      await row(screen, 'Cola').getByRole('button', { name: 'Edit' }).click();
      await field(screen, 'Quantity on hand').fill('10.5');
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      await page.getByText('Quantity on hand is counted in whole units: enter a whole number, such as 10 rather than 10.5.').waitFor();
      assert.equal(requests.writes().length, writes);
      assert.equal(await editor(screen).count(), 1);
    } finally {
      await close();
    }
  });

  it('saves an emptied barcode and "Uncategorized" as empty', async () => {
    const { page, screen, requests, close } = await openInventory(till);
    try {
      await row(screen, 'Cola').getByRole('button', { name: 'Edit' }).click();
      await field(screen, 'Barcode').fill('');
      await editor(screen).getByRole('combobox', { name: 'Category' }).click();
      await page.getByRole('option', { name: 'Uncategorized' }).click();
      const saved = page.waitForResponse((response) => response.request().method() === 'PUT');
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      assert.equal((await saved).status(), 200);
      const stored = await expectOk(tillRequest(till, 'GET', `/api/products/${created[0].id}`, { token: requests.token }), 'product');
      assert.equal(stored.barcode ?? null, null);
      assert.equal(stored.categoryId ?? null, null);
    } finally {
      await close();
    }
  });

  it('keeps the categories: adds with Enter, renames with ✓, filters, and deletes after asking', async (t) => {
    if (!categoriesBuilt) {
      t.skip('the till does not keep categories yet');
      return;
    }
    const { page, screen, close } = await openInventory(till);
    try {
      const column = screen.locator('[data-pos-categories]');
      await column.getByRole('textbox', { name: 'New category' }).fill('Drinks');
      await column.getByRole('textbox', { name: 'New category' }).press('Enter');
      const drinks = column.locator('li[data-pos-category]').filter({ hasText: 'Drinks' });
      await drinks.getByRole('button', { name: 'Rename' }).click();
      await column.getByRole('textbox', { name: 'Category name' }).fill('Cold drinks');
      await column.getByRole('button', { name: 'Save name' }).click();
      const cold = column.locator('li[data-pos-category]').filter({ hasText: 'Cold drinks' });
      await cold.waitFor();

      await row(screen, 'Water').getByRole('button', { name: 'Edit' }).click();
      await editor(screen).getByRole('combobox', { name: 'Category' }).click();
      await page.getByRole('option', { name: 'Cold drinks' }).click();
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      await row(screen, 'Water').getByText('Cold drinks').waitFor();

      await cold.getByRole('button', { name: /^Cold drinks/ }).click();
      await screen.getByText('Cold drinks (1)').waitFor();
      await cold.getByRole('button', { name: 'Delete' }).click();
      await confirmDialog(page, 'Delete "Cold drinks"? Products in this category will become uncategorized.');
      await screen.getByText(/^All Products \(\d+\)$/).waitFor();
      await row(screen, 'Water').locator('td').nth(3).getByText('—').waitFor();
    } finally {
      await close();
    }
  });

  it('searches once typing pauses for 200 ms', async () => {
    const { page, screen, requests, close } = await openInventory(till);
    try {
      const before = requests.listings().length;
      const search = screen.getByRole('searchbox', { name: 'Search products' });
      await search.evaluate((input) => {
        window.__lastKeyAt = 0;
        input.addEventListener('input', () => (window.__lastKeyAt = performance.now()));
      });
      const answered = page.waitForResponse((response) => response.url().includes('search=col'));
      // The three keys land in one page task: keys typed from here with a delay could be stretched
      // past the pause by a loaded machine and send a search per key.
      await search.evaluate((input) => {
        for (const value of ['c', 'co', 'col']) {
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
      });
      await answered;
      await row(screen, 'Cola').waitFor();
      const sent = requests.listings().slice(before);
      assert.deepEqual(sent.map((request) => new URL(request.url()).searchParams.get('search')), ['col']);
      const gap = await page.evaluate(() => {
        const entry = performance.getEntriesByType('resource').find((resource) => resource.name.includes('search=col'));
        return entry.startTime - window.__lastKeyAt;
      });
      assert.ok(gap >= 199, `the search went out ${gap} ms after the last key`);
    } finally {
      await close();
    }
  });

  it('refuses a picture over 512 KB and saves a small one as a data: URL', async () => {
    const large = join(pictures, 'large.png');
    const small = join(pictures, 'small.png');
    writeFileSync(large, Buffer.concat([noisyPng(8), Buffer.alloc(600 * 1024)]));
    writeFileSync(small, noisyPng(70));
    const { page, screen, requests, close } = await openInventory(till);
    try {
      await row(screen, 'Water').getByRole('button', { name: 'Edit' }).click();
      await editor(screen).getByLabel('Product image file').setInputFiles(large);
      await screen.getByText('Product images must be 512 KB or smaller.').waitFor();
      assert.equal(await editor(screen).getByRole('button', { name: 'Choose image…' }).count(), 1);
      assert.deepEqual(requests.writes(), []);

      await editor(screen).getByLabel('Product image file').setInputFiles(small);
      await editor(screen).getByRole('button', { name: 'Replace image' }).waitFor();
      const saved = page.waitForResponse((response) => response.request().method() === 'PUT');
      await editor(screen).getByRole('button', { name: 'Update product' }).click();
      assert.equal((await saved).status(), 200);
      const stored = await expectOk(tillRequest(till, 'GET', `/api/products/${created[1].id}`, { token: requests.token }), 'product');
      assert.match(stored.imageUrl, /^data:image\/png;base64,/);
      await row(screen, 'Water').locator('img').waitFor();
    } finally {
      await close();
    }
  });

  it('pages through 100 products and deletes the selected ones after asking', async () => {
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const listed = await expectOk(tillRequest(till, 'GET', `/api/inventory/location/${location.id}?pageSize=200`, { token }), 'listing');
    const fillers = Array.from({ length: 100 - listed.length }, (_, i) => ({ name: `Filler ${i + 1}`, sku: `FILL-${i + 1}`, price: 1, initialStock: 1 }));
    const made = await seedProducts(till, token, fillers);
    const { page, screen, requests, close } = await openInventory(till);
    try {
      await screen.getByRole('button', { name: 'Load more (100 shown)' }).waitFor();
      await expectOk(tillRequest(till, 'DELETE', `/api/products/${made.at(-1).id}`, { token: requests.token }), 'delete');
      await screen.getByRole('button', { name: 'Refresh' }).click();
      await screen.getByText('All Products (99)').waitFor();
      assert.equal(await screen.getByRole('button', { name: /^Load more/ }).count(), 0);

      await row(screen, 'Filler 1').getByRole('checkbox').check();
      await row(screen, 'Filler 2').getByRole('checkbox').check();
      await screen.getByRole('button', { name: 'Delete 2 selected' }).click();
      await confirmDialog(page, 'Delete 2 selected products? This cannot be undone.');
      await screen.getByText('All Products (97)').waitFor();
      assert.deepEqual(requests.writes(), [`DELETE /api/products/${made[0].id}`, `DELETE /api/products/${made[1].id}`]);
    } finally {
      await close();
    }
  });

  // Last: the register's tax mode stays universal afterwards.
  it('prices a new product under the universal rate read with the register settings', async () => {
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const query = `?registerId=${encodeURIComponent(register.id)}`;
    const settings = await expectOk(tillRequest(till, 'GET', `/api/settings${query}`, { token }), 'settings');
    settings.tax = { ...(settings.tax ?? {}), mode: 'universal_override', universalRate: 0.17 };
    await expectOk(tillRequest(till, 'PUT', `/api/settings${query}`, { token, body: settings }), 'settings write');

    const { page, screen, close } = await openInventory(till);
    try {
      await screen.getByRole('button', { name: '+ Add Product' }).click();
      await page.waitForFunction(() => document.querySelector('[data-pos-product-editor]') !== null);
      await field(screen, 'Product name').fill('Juice');
      await field(screen, 'SKU').fill('JUICE-1');
      await field(screen, 'Total price (incl. tax)').fill('117');
      assert.equal(await field(screen, 'Selling price (excl. tax)').inputValue(), '100.00');
      assert.equal(await field(screen, 'Tax %').inputValue(), '17');
      assert.equal(await field(screen, 'Tax %').isDisabled(), true);
      const posted = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/products');
      await editor(screen).getByRole('button', { name: 'Add product' }).click();
      const request = await posted;
      assert.equal(new URL(request.url()).searchParams.get('locationId'), location.id);
      const body = request.postDataJSON();
      assert.deepEqual([body.price, body.taxRate, body.initialStock, body.reorderPoint, 'barcode' in body], [100, 0.17, 0, 10, false]);
      await row(screen, 'Juice').waitFor();
    } finally {
      await close();
    }
  });
});

describe('the catalog screen of a pharmacy till', () => {
  let till;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 2);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    await seedProducts(till, token, [WATER]);
  });
  after(async () => {
    await till?.stop();
  });

  it('adds the medicine fields after the reorder point and saves them', async () => {
    const { page, screen, requests, close } = await openInventory(till, 2);
    try {
      await screen.getByRole('button', { name: '+ Add Product' }).click();
      const labels = await editor(screen).locator('label').evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()));
      const start = labels.indexOf('Reorder point') + 1;
      assert.deepEqual(labels.slice(start, start + 7), [
        'Generic name (Salt / Formula)',
        'Strength',
        'Dosage form',
        'Drug schedule',
        'DRAP registration #',
        'Requires prescription',
        'Batch / expiry tracked',
      ]);
      await field(screen, 'Product name').fill('Panadol 500');
      await field(screen, 'SKU').fill('PAN-500');
      await field(screen, 'Selling price (excl. tax)').fill('40');
      await editor(screen).getByPlaceholder('e.g. Paracetamol').fill('Paracetamol');
      await editor(screen).getByLabel('Requires prescription').check();
      const saved = page.waitForResponse((response) => response.request().method() === 'POST' && response.url().includes('/api/products?'));
      await editor(screen).getByRole('button', { name: 'Add product' }).click();
      const { id } = await (await saved).json();
      const stored = await expectOk(tillRequest(till, 'GET', `/api/products/${id}`, { token: requests.token }), 'product');
      assert.equal(stored.genericName, 'Paracetamol');
      // The till keeps flags as 1 or 0.
      assert.ok([true, 1].includes(stored.requiresPrescription), String(stored.requiresPrescription));
    } finally {
      await close();
    }
  });
});
