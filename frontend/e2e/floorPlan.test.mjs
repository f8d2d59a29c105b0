import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const SCREEN = '[data-pos-screen="floor-plan"]';
const MODULES = ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'transactions', 'register', 'settings'];
const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const DISH = { name: 'Chicken Karahi', sku: 'KARAHI', price: 1250, initialStock: 50 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A restaurant till with the owner, an open register session and a dish to order, seeded
// through the API before any page signs in.
async function restaurantTill() {
  const till = await startTill();
  await publishTenant(till, 4, { moduleKeys: MODULES });
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { location, register } = await terminalContext(till, token);
  await expectOk(tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }), 'register session');
  const dish = await expectOk(tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, { token, body: DISH }), 'dish');
  return { till, token, location, register, dish };
}

// The page's writes to the till, by method and path.
function watchWrites(page) {
  const writes = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/') && !url.pathname.startsWith('/api/auth/') && !['GET', 'OPTIONS'].includes(request.method())) {
      writes.push(request);
    }
  });
  const named = (method, pattern) => writes.filter((request) => request.method() === method && pattern.test(new URL(request.url()).pathname));
  return { writes, named, clear: () => writes.splice(0) };
}

async function openPlan(till, user = OWNER) {
  const opened = await openTill(browser, { answers: bound(till, 4) });
  await opened.page.setViewportSize({ width: 1600, height: 900 });
  const writes = watchWrites(opened.page);
  await signInOnPage(opened.page, user);
  await openFromNavigation(opened.page, /^Tables/);
  const screen = opened.page.locator(SCREEN);
  await screen.getByRole('heading', { name: 'Floor plans' }).waitFor();
  return { ...opened, writes, screen };
}

const tile = (screen, name) => screen.locator('[data-table-id]').filter({ has: screen.page().getByText(name, { exact: true }) });
const saveButton = (screen) => screen.locator('[data-floor-toolbar] .pos-button-primary');

// Presses the middle of `locator` and moves the pointer by (dx, dy) px before releasing it.
async function dragBy(page, locator, dx, dy) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 6 });
  await page.mouse.up();
}

async function save(screen) {
  await screen.getByRole('button', { name: 'Save floor plan' }).click();
  await saveButton(screen).filter({ hasText: 'Saved' }).waitFor();
}

async function confirmDialog(page, message) {
  const dialog = page.getByRole('dialog');
  await dialog.getByText(message, { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Confirm' }).click();
}

describe('the restaurant floor plan against a real till', () => {
  let seeded;
  let opened;
  let t1;
  before(async () => {
    seeded = await restaurantTill();
    opened = await openPlan(seeded.till);
  });
  after(async () => {
    await opened?.close();
    await seeded?.till.stop();
  });

  it('starts an empty location on "Main floor" and stores a new table with its layout', async () => {
    const { page, screen, writes } = opened;
    assert.equal(await page.getByText('Not available yet').count(), 0);
    await screen.getByRole('tab', { name: 'Main floor', selected: true }).waitFor();
    assert.equal(await screen.locator('[data-table-id], [data-area-id]').count(), 0);

    await screen.getByRole('button', { name: 'Table', exact: true }).click();
    await save(screen);
    const posts = writes.named('POST', /^\/api\/tables$/);
    assert.equal(posts.length, 1);
    assert.deepEqual(posts[0].postDataJSON(), {
      locationId: seeded.location.id,
      name: 'T 1',
      capacity: 4,
      floorName: 'Main floor',
      areaName: 'Main dining',
      layoutX: 10,
      layoutY: 12,
      layoutWidth: 16,
      layoutHeight: 13,
      rotation: 0,
      shape: 'rectangle',
    });
    assert.equal(await saveButton(screen).isDisabled(), true);

    await page.reload();
    await tile(screen, 'T 1').waitFor();
    t1 = await tile(screen, 'T 1').getAttribute('data-table-id');
    assert.ok(t1 && !t1.startsWith('local-floor-plan:'));
  });

  it('adds "Floor 2" with its default area and stores the area', async () => {
    const { screen, writes } = opened;
    writes.clear();
    await screen.getByRole('button', { name: 'Add floor' }).click();
    await screen.getByRole('tab', { name: 'Floor 2', selected: true }).waitFor();
    await save(screen);
    const posts = writes.named('POST', /^\/api\/restaurant\/floor-areas$/);
    assert.equal(posts.length, 1);
    assert.deepEqual(posts[0].postDataJSON(), {
      locationId: seeded.location.id,
      floorName: 'Floor 2',
      name: 'Main dining',
      layoutX: 6,
      layoutY: 6,
      layoutWidth: 88,
      layoutHeight: 84,
      color: 'slate',
      isActive: true,
    });
  });

  it('drags a table and stores its snapped place without its location', async () => {
    const { page, screen, writes } = opened;
    await screen.getByRole('tab', { name: 'Main floor' }).click();
    writes.clear();
    await dragBy(page, tile(screen, 'T 1'), 33, 21);
    await save(screen);
    const patches = writes.named('PATCH', new RegExp(`^/api/tables/${t1}/layout$`));
    assert.equal(patches.length, 1);
    const body = patches[0].postDataJSON();
    assert.equal('locationId' in body, false);
    assert.deepEqual([body.layoutX, body.layoutY], [14, 14]);
  });

  it('sends a status at once and shows it on the tile', async () => {
    const { screen, writes } = opened;
    writes.clear();
    await tile(screen, 'T 1').click();
    await screen.locator('[data-floor-status]').getByRole('button', { name: 'Reserved' }).click();
    await tile(screen, 'T 1').locator('[data-table-line]', { hasText: 'Reserved' }).waitFor();
    const patches = writes.named('PATCH', new RegExp(`^/api/tables/${t1}/status$`));
    assert.equal(patches.length, 1);
    assert.deepEqual(patches[0].postDataJSON(), { status: 3, currentOrderId: null });
  });

  it('shows an open check on its table, refuses to delete it, and says that moving is not built', async () => {
    const { page, screen } = opened;
    const { till, location, register, dish } = seeded;
    // The till keeps one session: the page's.
    const token = await page.evaluate(() => window.localStorage.getItem('token'));
    await expectOk(
      tillRequest(till, 'POST', '/api/tables', { token, body: { locationId: location.id, name: 'T 2', layoutX: 40, layoutY: 12 } }),
      'second table',
    );
    const order = await expectOk(
      tillRequest(till, 'POST', `/api/orders?registerId=${encodeURIComponent(register.id)}`, {
        token,
        body: { orderType: 2, diningTableId: t1, items: [{ productId: dish.id, productName: DISH.name, quantity: 1, unitPrice: DISH.price, lineTotal: DISH.price }] },
      }),
      'open order',
    );
    await screen.getByRole('button', { name: 'Refresh' }).click();
    await tile(screen, 'T 2').waitFor();

    await screen.getByLabel('Status filter').selectOption({ label: 'Occupied' });
    await tile(screen, 'T 1').locator('[data-table-minutes]', { hasText: '0 min' }).waitFor();
    assert.equal(await screen.locator('[data-table-id]').count(), 1);
    const total = order.totalAmount;
    const amount = (text) => Number(text.replace(/[^0-9.-]/g, ''));
    assert.equal(amount(await tile(screen, 'T 1').locator('[data-table-line]').innerText()), total);
    assert.equal(amount(await screen.locator('[data-floor-figure="Open checks"] dd').innerText()), total);
    await screen.getByLabel('Status filter').selectOption({ label: 'All tables' });

    await tile(screen, 'T 1').click();
    const remove = screen.getByRole('button', { name: 'Delete table' });
    assert.equal(await remove.isDisabled(), true);
    assert.equal(await remove.getAttribute('title'), 'Move or settle the open check first');

    await screen.getByLabel('Move check').selectOption({ label: 'T 2' });
    await screen.getByRole('button', { name: 'Move', exact: true }).click();
    await screen.getByText('Moving a check to another table is not available on this till yet.').waitFor();
    const open = await expectOk(tillRequest(till, 'GET', `/api/orders/register/${register.id}/open?limit=200`, { token }), 'open orders');
    assert.equal(open.find((entry) => entry.id === order.id)?.diningTableId, t1);
    await tile(screen, 'T 1').locator('[data-table-minutes]').waitFor();
    assert.equal(await page.locator('[data-pos-placeholder]').count(), 0);
  });

  it('deletes a stored table at save and sends nothing for one drafted and deleted', async () => {
    const { page, screen, writes } = opened;
    const t2 = await tile(screen, 'T 2').getAttribute('data-table-id');
    writes.clear();
    await screen.getByRole('button', { name: 'Table', exact: true }).click();
    await tile(screen, 'T 3').waitFor();
    await screen.getByRole('button', { name: 'Delete table' }).click();
    await confirmDialog(page, 'Remove 1 table(s) from this draft floor plan? Changes are applied when you save.');
    await tile(screen, 'T 2').click();
    await screen.getByRole('button', { name: 'Delete table' }).click();
    await confirmDialog(page, 'Remove 1 table(s) from this draft floor plan? Changes are applied when you save.');
    await save(screen);
    assert.deepEqual(writes.named('DELETE', /^\/api\/tables\//).map((request) => new URL(request.url()).pathname), [`/api/tables/${t2}`]);
    assert.equal(writes.named('POST', /^\/api\/tables$/).length, 0);
    assert.equal(await tile(screen, 'T 2').count(), 0);
  });
});

describe('a cashier saving the floor plan', () => {
  it('is refused with the manager sentence, and neither the new table nor the move is stored', async () => {
    const seeded = await restaurantTill();
    const { till, token, location } = seeded;
    let opened;
    try {
      await expectOk(tillRequest(till, 'POST', '/api/tables', { token, body: { locationId: location.id, name: 'T 1', layoutX: 10, layoutY: 12 } }), 'table');
      await createUser(till, token, { email: CASHIER.email, password: CASHIER.password, role: 3, firstName: 'Cash' });
      opened = await openPlan(till, CASHIER);
      const { page, screen, writes } = opened;
      await tile(screen, 'T 1').waitFor();
      await screen.getByRole('button', { name: 'Table', exact: true }).click();
      await dragBy(page, tile(screen, 'T 1'), 40, 20);
      await screen.getByRole('button', { name: 'Save floor plan' }).click();
      await screen.getByText(/Manager role is required\./).waitFor();
      const created = writes.named('POST', /^\/api\/tables$/);
      assert.equal(created.length, 1);
      assert.equal((await created[0].response()).status(), 403);
      await saveButton(screen).filter({ hasText: 'Save floor plan' }).waitFor();

      const { accessToken: owner } = await signInThroughApi(till, OWNER.email, OWNER.password);
      const tables = await expectOk(tillRequest(till, 'GET', `/api/tables/location/${location.id}`, { token: owner }), 'tables');
      assert.deepEqual(tables.map((table) => [table.name, table.layoutX, table.layoutY]), [['T 1', 10, 12]]);
    } finally {
      await opened?.close();
      await till.stop();
    }
  });
});
