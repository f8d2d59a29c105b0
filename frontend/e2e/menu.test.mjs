import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, launchBrowser, openFromNavigation, openTill, PAGE_ORIGIN, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const PRODUCTS_SCREEN = '[data-pos-screen="menu-products"]';
const BOARDS_SCREEN = '[data-pos-screen="menu-boards"]';
const BOARDS_KEY = 'restaurant.menuBoards.v1';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// An answer the till never gave, with its CORS headers so the page reads it.
const failWith500 = (method) => (route) =>
  route.request().method() !== method
    ? route.continue()
    : route.fulfill({ status: 500, headers: { 'access-control-allow-origin': PAGE_ORIGIN, 'content-type': 'application/json' }, body: '{}' });

// The page's own writes to the till, and the bearer token it sends.
function watchRequests(page) {
  const seen = { writes: [], token: '' };
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/api/') || url.pathname.startsWith('/api/auth/')) return;
    const authorization = request.headers().authorization;
    if (authorization?.startsWith('Bearer ')) seen.token = authorization.slice(7);
    if (!['GET', 'OPTIONS'].includes(request.method())) seen.writes.push(request);
  });
  seen.named = (method, pathname) => seen.writes.filter((request) => request.method() === method && new URL(request.url()).pathname === pathname);
  return seen;
}

// Signs the owner in on a fresh page of a restaurant till and opens one of the two menu tabs.
async function openMenu(till, tab = 'Products & Categories') {
  const opened = await openTill(browser, { answers: bound(till, 4) });
  const requests = watchRequests(opened.page);
  await opened.page.addInitScript(() => {
    window.__menuNotices = [];
    window.__boardChanges = 0;
    window.addEventListener('quorvel:menu-pad-invalidated', (event) => window.__menuNotices.push(event.detail?.locationId));
    window.addEventListener('restaurant-menu-boards-changed', () => (window.__boardChanges += 1));
  });
  await opened.page.reload();
  await signInOnPage(opened.page, OWNER);
  await openFromNavigation(opened.page, tab === 'Menu' ? /^Menu(\s|$)/ : /^Products & Categories/);
  const screen = opened.page.locator(tab === 'Menu' ? BOARDS_SCREEN : PRODUCTS_SCREEN);
  await screen.waitFor();
  return { ...opened, requests, screen };
}

const row = (screen, name) => screen.locator('[data-menu-row]').filter({ has: screen.page().getByText(name, { exact: true }) });
const sections = (screen) => screen.locator('li[data-menu-category]');
// Rows are rendered only near the view: a search brings the wanted ones to the top.
const searchFor = (screen, text) => screen.getByRole('searchbox', { name: 'Search menu items' }).fill(text);
const sectionNames = (screen) => sections(screen).locator('button[aria-pressed] span.truncate').allInnerTexts();

async function confirmDialog(page, message) {
  const dialog = page.getByRole('dialog');
  await dialog.getByText(message, { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Confirm' }).click();
}

// Presses at the middle of `from` and releases over `to` at `fraction` of its height.
async function drag(page, from, to, fraction) {
  const start = await from.boundingBox();
  const end = await to.boundingBox();
  await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
  await page.mouse.down();
  await page.mouse.move(start.x + start.width / 2 + 8, start.y + start.height / 2 + 8, { steps: 2 });
  await page.mouse.move(end.x + end.width / 2, end.y + end.height * fraction, { steps: 8 });
  await page.mouse.up();
}

describe('the restaurant menu screen against a real till', () => {
  let till;
  let location;

  before(async () => {
    till = await startTill();
    await publishTenant(till, 4);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    ({ location } = await terminalContext(till, token));
  });
  after(async () => {
    await till?.stop();
  });

  it('opens both tabs as the two modes of one screen', async () => {
    const { page, close } = await openMenu(till);
    try {
      await page.locator(PRODUCTS_SCREEN).getByText('Manage product categories, products, prices, and product add-ons.').waitFor();
      await openFromNavigation(page, /^Menu(\s|$)/);
      await page.locator(BOARDS_SCREEN).getByText('Restaurant menus').waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
    } finally {
      await close();
    }
  });

  it('loads the sample menu into an empty location, and offers none of it again', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      await screen.getByText('No products yet').waitFor();
      await screen.getByRole('button', { name: 'Add products from sample menu' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add menu products' });
      await dialog.getByText('57 of 57 selected').waitFor();
      await dialog.getByRole('button', { name: 'Add 57 products' }).click();
      const done = page.getByRole('alertdialog');
      await done.getByText('Done! Added 57 products and 7 categories.').waitFor({ timeout: 60_000 });
      await done.getByRole('button', { name: 'OK' }).click();
      assert.equal(requests.named('POST', '/api/categories').length, 7);
      // Every dish in one request.
      assert.equal(requests.named('POST', '/api/products').length, 0);
      const batches = requests.named('POST', '/api/products/batch');
      assert.equal(batches.length, 1);
      assert.equal(JSON.parse(batches[0].postData()).products.length, 57);
      assert.equal(new URL(batches[0].url()).searchParams.get('locationId'), location.id);

      const listed = await expectOk(tillRequest(till, 'GET', `/api/inventory/location/${location.id}?page=1&pageSize=1000`, { token: requests.token }), 'listing');
      const items = Array.isArray(listed) ? listed : listed.items;
      assert.equal(items.length, 57);
      const codes = items.map((item) => item.sku);
      assert.equal(new Set(codes).size, 57);
      assert.ok(codes.every((code) => /^[A-Z]{2}-\d{4}$/.test(code)), codes.join(' '));
      assert.ok(await page.evaluate((id) => window.__menuNotices.includes(id), location.id));

      await screen.getByRole('button', { name: 'Add products from sample menu' }).click();
      await dialog.getByText('0 of 0 selected').waitFor();
      // The count may show before the list under it is drawn.
      await dialog.getByText('Already added', { exact: true }).first().waitFor();
      assert.equal(await dialog.getByText('Already added', { exact: true }).count(), 57);
    } finally {
      await close();
    }
  });

  it('reorders the sections by their grips, and puts the old order back when the till refuses', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      await sections(screen).nth(6).waitFor();
      const before = await sectionNames(screen);
      const ids = await sections(screen).evaluateAll((nodes) => nodes.map((node) => node.dataset.menuCategory));
      const saved = page.waitForResponse((response) => response.url().endsWith('/api/categories/reorder'));
      await drag(page, sections(screen).nth(2).getByRole('button', { name: `Reorder ${before[2]}` }), sections(screen).nth(0), 0.2);
      const wanted = [before[2], before[0], before[1], ...before.slice(3)];
      assert.equal((await saved).status(), 200);
      assert.deepEqual(await sectionNames(screen), wanted);
      const sent = requests.named('PUT', '/api/categories/reorder');
      assert.equal(sent.length, 1);
      assert.deepEqual(sent[0].postDataJSON(), { orderedIds: [ids[2], ids[0], ids[1], ...ids.slice(3)] });

      // Kept by the till: a reloaded page reads the new order.
      await page.reload();
      await sections(screen).nth(6).waitFor();
      assert.deepEqual(await sectionNames(screen), wanted);
      const stored = await expectOk(tillRequest(till, 'GET', '/api/categories', { token: requests.token }), 'categories');
      assert.deepEqual((Array.isArray(stored) ? stored : stored.items).map((category) => category.name), wanted);

      await page.route('**/api/categories/reorder', failWith500('PUT'));
      await drag(page, sections(screen).nth(1).getByRole('button', { name: `Reorder ${wanted[1]}` }), sections(screen).nth(4), 0.8);
      await screen.getByText('Failed to reorder categories').waitFor();
      assert.deepEqual(await sectionNames(screen), wanted);
    } finally {
      await close();
    }
  });

  it('adds an item typed as a total, and keeps a stored cost price and PCT code through an edit', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      await row(screen, 'Naan').waitFor();
      await screen.getByRole('button', { name: '+ Add Product' }).click();
      const form = screen.locator('[data-menu-product-form]');
      await form.getByLabel('Product name', { exact: true }).fill('House Salad');
      await form.getByLabel('Tax rate', { exact: true }).fill('17');
      await form.getByLabel('Total price (incl. tax)', { exact: true }).fill('117');
      assert.equal(await form.getByLabel('Selling price (excl. tax)', { exact: true }).inputValue(), '100.00');
      const posted = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/products');
      await form.getByRole('button', { name: 'Add product' }).click();
      const body = (await posted).postDataJSON();
      assert.deepEqual([body.price, body.taxRate, body.costPrice, body.pctCode], [100, 0.17, 0, '00000000']);
      await searchFor(screen, 'House');
      await row(screen, 'House Salad').locator('[data-menu-tax]').getByText('17%', { exact: true }).waitFor();

      const made = await expectOk(
        tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, {
          token: requests.token,
          body: { name: 'Chef Special', sku: 'CHEF-1', price: 120, costPrice: 55, pctCode: '12345678', initialStock: 0 },
        }),
        'product',
      );
      await screen.getByRole('button', { name: 'Refresh' }).click();
      await searchFor(screen, 'Chef');
      await row(screen, 'Chef Special').getByRole('button', { name: 'Edit' }).click();
      await form.getByLabel('Selling price (excl. tax)', { exact: true }).fill('130');
      const saved = page.waitForResponse((response) => response.request().method() === 'PUT');
      await form.getByRole('button', { name: 'Save changes' }).click();
      assert.equal((await saved).status(), 200);
      const stored = await expectOk(tillRequest(till, 'GET', `/api/products/${made.id}`, { token: requests.token }), 'product');
      assert.deepEqual([stored.price, stored.costPrice, stored.pctCode], [130, 55, '12345678']);
    } finally {
      await close();
    }
  });

  it('moves two selected items onto a section by dragging their names', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      const listed = await expectOk(tillRequest(till, 'GET', `/api/inventory/location/${location.id}?page=1&pageSize=1000`, { token: requests.token }), 'listing');
      const order = (Array.isArray(listed) ? listed : listed.items).map((item) => item.productId ?? item.id);
      await searchFor(screen, 'Roti');
      await row(screen, 'Roti').getByRole('checkbox').check();
      await row(screen, 'Tandoori Roti').getByRole('checkbox').check();
      await screen.getByText('2 selected · drag to a category').waitFor();
      const beverages = sections(screen).filter({ hasText: 'Beverages' });
      const beveragesId = await beverages.getAttribute('data-menu-category');
      const ids = await Promise.all(['Roti', 'Tandoori Roti'].map((name) => row(screen, name).getAttribute('data-menu-row')));
      await drag(page, row(screen, 'Roti').getByText('Roti', { exact: true }), beverages, 0.5);
      await screen.getByText('Ctrl+click to select · drag onto a category').waitFor();
      const sent = requests.writes.filter((request) => request.method() === 'PUT');
      assert.deepEqual(sent.map((request) => new URL(request.url()).pathname), ids.map((id) => `/api/products/${id}`));
      for (const request of sent) {
        const body = request.postDataJSON();
        assert.equal(body.categoryId, beveragesId);
        assert.equal(body.costPrice, 0);
        assert.equal(body.pctCode, '00000000');
      }

      // The grip reorders within the shown rows; every other item keeps its slot in the list as
      // the screen read it.
      const reordered = page.waitForRequest((request) => request.method() === 'PUT' && request.url().endsWith('/api/products/reorder'));
      await drag(page, row(screen, 'Tandoori Roti').getByRole('button', { name: 'Reorder Tandoori Roti' }), row(screen, 'Roti'), 0.2);
      const swapped = order.map((id) => (id === ids[0] ? ids[1] : id === ids[1] ? ids[0] : id));
      assert.deepEqual((await reordered).postDataJSON(), { locationId: location.id, orderedIds: swapped });
      await screen.locator('[data-menu-row]').first().getByText('Tandoori Roti', { exact: true }).waitFor();
    } finally {
      await close();
    }
  });

  it('creates and attaches an add-on group with an option, and keeps the form when the till refuses', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      const biryani = row(screen, 'Chicken Biryani');
      const productId = await biryani.getAttribute('data-menu-row');
      await biryani.getByRole('button', { name: 'Add-ons' }).click();
      const editor = screen.locator(`[data-menu-addons="${productId}"]`);
      await editor.getByText(/^No add-ons attached/).waitFor();
      await editor.getByRole('button', { name: 'New group' }).click();
      await editor.getByLabel('Group name').fill('Spice Level');
      await editor.getByLabel('Min select').fill('1');
      await editor.getByLabel('Max select').fill('1');
      await editor.getByRole('button', { name: 'Create & attach' }).click();
      const group = editor.locator('[data-menu-addon-group]').filter({ hasText: 'Spice Level' });
      await group.getByText('Required · Pick 1–1').waitFor();
      await group.getByRole('button', { name: 'Add option' }).click();
      await group.getByLabel('Option name').fill('Hot');
      await group.getByLabel('Option price').fill('50');
      await group.getByRole('button', { name: 'Add', exact: true }).click();
      await group.locator('[data-menu-addon-option]').getByText('Hot +Rs50').waitFor();

      const groups = await expectOk(tillRequest(till, 'GET', `/api/modifiers/for-product/${productId}`, { token: requests.token }), 'groups');
      const spice = groups.map((entry) => entry.group ?? entry).find((entry) => entry.name === 'Spice Level');
      const options = groups.find((entry) => (entry.group ?? entry).name === 'Spice Level').modifiers;
      assert.ok(spice);
      assert.deepEqual(options.map((option) => [option.name, Number(option.priceDelta)]), [['Hot', 50]]);
      assert.ok(await page.evaluate((id) => window.__menuNotices.includes(id), location.id));

      await page.route('**/api/modifiers/groups', failWith500('POST'));
      await editor.getByRole('button', { name: 'New group' }).click();
      await editor.getByLabel('Group name').fill('Spice Level');
      await editor.getByRole('button', { name: 'Create & attach' }).click();
      await editor.getByRole('alert').getByText('A server error occurred. Please try again.').waitFor();
      assert.equal(await editor.getByLabel('Group name').inputValue(), 'Spice Level');
    } finally {
      await close();
    }
  });

  it('keeps menu boards on this terminal and builds a deal from menu items', async () => {
    const { page, screen, requests, close } = await openMenu(till, 'Menu');
    try {
      const cards = screen.locator('[data-menu-board]');
      await cards.nth(2).waitFor();
      assert.deepEqual(await cards.locator('span.font-bold').allInnerTexts(), ['All Day Menu', 'Combo Meals', 'Seasonal Menu']);
      assert.equal(await screen.locator('[data-menu-board][data-active]').getAttribute('data-menu-board'), 'all-day-menu');

      await screen.getByRole('textbox', { name: 'New menu name' }).fill('Winter');
      await screen.getByRole('button', { name: 'Create menu' }).click();
      await screen.locator('[data-menu-board][data-active]').filter({ hasText: 'Winter' }).waitFor();
      const stored = () => page.evaluate((key) => JSON.parse(window.localStorage.getItem(key)), BOARDS_KEY);
      let boards = await stored();
      assert.equal(boards.length, 4);
      assert.deepEqual(boards.filter((board) => board.isActive).map((board) => board.name), ['Winter']);
      assert.equal(boards[3].description, 'Seasonal menu for restaurant ordering.');

      const changesBefore = await page.evaluate(() => window.__boardChanges);
      const beverages = sections(screen).filter({ hasText: 'Beverages' });
      const beveragesId = await beverages.getAttribute('data-menu-category');
      await beverages.getByRole('switch', { name: 'Menu' }).click();
      await beverages.locator('[role="switch"][aria-checked="true"]').waitFor();
      boards = await stored();
      assert.deepEqual(boards.find((board) => board.name === 'Winter').categoryIds, [beveragesId]);
      assert.ok((await page.evaluate(() => window.__boardChanges)) > changesBefore);

      await screen.getByRole('button', { name: 'Delete Winter' }).click();
      await confirmDialog(page, 'Delete "Winter"? Products and categories will stay in the catalog, and the Order Pad will show all products if no menus remain.');
      await screen.locator('[data-menu-board][data-active]').filter({ hasText: 'All Day Menu' }).waitFor();
      assert.equal(await cards.count(), 3);

      await row(screen, 'Chicken Biryani').getByRole('button', { name: 'Add to deal' }).click();
      await row(screen, 'Chicken Biryani').getByRole('button', { name: 'Add to deal' }).click();
      const biryaniId = await row(screen, 'Chicken Biryani').getAttribute('data-menu-row');
      await searchFor(screen, 'Chai');
      await row(screen, 'Chai (Tea)').getByRole('button', { name: 'Add to deal' }).click();
      const deal = screen.locator('[data-menu-deal]');
      await deal.getByText('Rs 980 regular').waitFor();
      await deal.getByLabel('Meal / combo name').fill('Family Deal');
      const ids = [biryaniId, await row(screen, 'Chai (Tea)').getAttribute('data-menu-row')];
      await deal.getByRole('button', { name: 'Save deal' }).click();
      await deal.getByText('Build meals from inventory products, then sell them from Order Pad as one tile.').waitFor();
      const posts = requests.writes.filter((request) => request.method() === 'POST' && /^\/api\/products(\/|$)/.test(new URL(request.url()).pathname));
      assert.equal(posts.length, 3);
      const made = posts[0].postDataJSON();
      assert.deepEqual([made.name, made.sku, made.price], ['Family Deal', 'COMBO', 0]);
      const dealId = (await expectOk(tillRequest(till, 'GET', `/api/products/location/${location.id}?page=1&pageSize=1000`, { token: requests.token }), 'products'))
        .find((product) => product.name === 'Family Deal')?.id;
      assert.ok(dealId);
      assert.deepEqual(
        posts.slice(1).map((request) => [new URL(request.url()).pathname, request.postDataJSON()]),
        [
          [`/api/products/${dealId}/components`, { componentProductId: ids[0], quantity: 2 }],
          [`/api/products/${dealId}/components`, { componentProductId: ids[1], quantity: 1 }],
        ],
      );
    } finally {
      await close();
    }
  });

  it('keeps its sections: adds with Enter, renames with Enter, deletes two after asking', async () => {
    const { page, screen, requests, close } = await openMenu(till);
    try {
      const column = screen.locator('[data-menu-categories]');
      await sections(screen).nth(6).waitFor();
      await column.getByRole('textbox', { name: 'New category' }).fill('Specials');
      await column.getByRole('textbox', { name: 'New category' }).press('Enter');
      await sections(screen).filter({ hasText: 'Specials' }).waitFor();
      await column.getByRole('button', { name: 'Edit Specials' }).click();
      await column.getByRole('textbox', { name: 'Category name' }).fill('Chef Specials');
      await column.getByRole('textbox', { name: 'Category name' }).press('Enter');
      await sections(screen).filter({ hasText: 'Chef Specials' }).waitFor();

      await column.getByRole('button', { name: 'Delete…' }).click();
      await column.getByRole('checkbox', { name: 'Select Chef Specials' }).check();
      await column.getByRole('checkbox', { name: 'Select Desserts' }).check();
      await column.getByRole('button', { name: 'Delete 2 categories' }).click();
      await confirmDialog(page, 'Delete 2 selected categories? Products in these categories will become uncategorized.');
      await page.waitForFunction(() => document.querySelectorAll('li[data-menu-category]').length === 6);
      assert.deepEqual(
        requests.writes.filter((request) => request.method() === 'DELETE').map((request) => new URL(request.url()).pathname.split('/')[2]),
        ['categories', 'categories'],
      );
      await searchFor(screen, 'Kheer');
      await row(screen, 'Kheer').getByText('—', { exact: true }).waitFor();
    } finally {
      await close();
    }
  });
});
