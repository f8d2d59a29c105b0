import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { screenMessage } from '../../src/core/api/errorMessages';
import { catalogAccess } from '../../src/core/catalog/catalogAccess';
import { IMAGE_TOO_LARGE, pickImageFile } from '../../src/core/catalog/imageFile';
import type { TaxPolicy } from '../../src/core/checkout/taxPolicy';
import { addToDeal, checkDeal, DEAL_NAME_REQUIRED, DEAL_PRICE_INVALID, emptyDeal, regularText, saveDeal, setQuantity } from '../../src/core/menu/deals';
import { DELETED_MODIFIERS_KEY, createModifierClient } from '../../src/core/menu/modifierClient';
import { addSampleDishes, availableDishes, sampleDoneText } from '../../src/core/menu/sampleMenuAdd';
import { SAMPLE_MENU } from '../../src/core/menu/sampleMenu';

const policy: TaxPolicy = { mode: 'per_product', universalRate: 0 };
const biryani = { productId: 'b', name: 'Chicken Biryani', price: 450 };
const chai = { productId: 'c', name: 'Chai (Tea)', price: 80 };

const http = axios.create();
let mock: MockAdapter;
beforeEach(() => {
  mock = new MockAdapter(http);
  window.localStorage.clear();
});
afterEach(() => mock.restore());

describe('deals', () => {
  const family = () => addToDeal(addToDeal(addToDeal({ ...emptyDeal(), name: 'Family Deal' }, biryani, 'c9'), chai, ''), biryani, '');

  it('adds up the regular price and takes the chosen category', () => {
    const deal = family();
    expect(deal.components.map((entry) => [entry.productId, entry.quantity])).toEqual([['b', 2], ['c', 1]]);
    expect(regularText(deal)).toBe('Rs 980 regular');
    expect(deal.categoryId).toBe('c9');
    expect(setQuantity(deal, 'b', 0).components.map((entry) => entry.productId)).toEqual(['c']);
  });

  it.each([
    ['', 'Deal', { ok: true, price: 0 }],
    ['499.5', 'Deal', { ok: true, price: 499.5 }],
    ['-1', 'Deal', { ok: false, error: DEAL_PRICE_INVALID }],
    ['abc', 'Deal', { ok: false, error: DEAL_PRICE_INVALID }],
    ['10', '  ', { ok: false, error: DEAL_NAME_REQUIRED }],
  ])('price "%s" and name "%s" check as %o', (price, name, outcome) => {
    expect(checkDeal({ ...family(), price, name })).toEqual(outcome);
  });

  it('creates the deal product, then its components in turn; a failed component keeps the product', async () => {
    mock.onPost('/products').reply(200, { id: 'deal-1' });
    mock.onPost('/products/deal-1/components').replyOnce(200, {}).onPost('/products/deal-1/components').replyOnce(500, {});
    await expect(saveDeal({ http }, family(), { locationId: 'L', chosenCategory: '', policy })).rejects.toThrow();
    expect(mock.history.post.map((request) => request.url)).toEqual(['/products', '/products/deal-1/components', '/products/deal-1/components']);
    expect(mock.history.post[0].params).toEqual({ locationId: 'L' });
    expect(JSON.parse(mock.history.post[0].data)).toMatchObject({ name: 'Family Deal', sku: 'COMBO', price: 0, categoryId: 'c9', taxRate: null });
    expect(mock.history.post.slice(1).map((request) => JSON.parse(request.data))).toEqual([
      { componentProductId: 'b', quantity: 2 },
      { componentProductId: 'c', quantity: 1 },
    ]);
    expect(mock.history.delete).toHaveLength(0);
  });
});

describe('add-on groups', () => {
  const group = { id: 'g1', name: 'Spice Level', minSelect: 1, maxSelect: 1, modifiers: [{ id: 'm1', name: 'Hot', priceDelta: 50 }, { id: 'm2', name: 'Mild' }] };

  function answerReads() {
    mock.onGet('/modifiers/groups').reply(200, [group]);
    mock.onGet('/modifiers/for-product/p1').reply(200, [{ group: { id: 'g1', name: '' }, modifiers: group.modifiers }]);
    mock.onPost('/modifiers/for-products').reply(200, { p1: [group] });
  }

  async function reads(client: ReturnType<typeof createModifierClient>) {
    return [await client.listGroups(), await client.forProduct('p1'), (await client.forProducts(['p1', 'p2'])).p1];
  }

  it('reads a group nested or plain, with its defaults', async () => {
    answerReads();
    const client = createModifierClient({ http }, { inShell: () => false });
    const [listed, one, many] = await reads(client);
    expect(one[0]).toMatchObject({ name: 'Add-on group', minSelect: 0, maxSelect: 1 });
    expect(listed[0].modifiers[1]).toEqual({ id: 'm2', name: 'Mild', priceDelta: 0 });
    expect(many).toEqual(listed);
    expect((await client.forProducts(['p2']))).toEqual({ p2: [] });
  });

  it('hides a group and an option the shell\'s till cannot delete yet from all three reads', async () => {
    answerReads();
    mock.onDelete('/modifiers/groups/g1/modifiers/m1').reply(501, {});
    const client = createModifierClient({ http }, { inShell: () => true });
    await client.deleteOption('g1', 'm1');
    expect((await reads(client)).map((groups) => groups[0].modifiers.map((option) => option.id))).toEqual([['m2'], ['m2'], ['m2']]);
    mock.onDelete('/modifiers/groups/g1').reply(501, {});
    await client.deleteGroup('g1');
    expect(await reads(client)).toEqual([[], [], []]);
    expect(JSON.parse(window.localStorage.getItem(DELETED_MODIFIERS_KEY)!)).toEqual({ groupIds: ['g1'], modifierIds: ['m1'] });
  });

  it('shows the failure of such a delete outside the shell', async () => {
    mock.onDelete('/modifiers/groups/g1').reply(501, { message: 'Route is not built yet.' });
    const client = createModifierClient({ http }, { inShell: () => false });
    const failure = await client.deleteGroup('g1').catch((error: unknown) => error);
    expect(screenMessage(failure, 'Could not delete add-on group')).toBe('Route is not built yet.');
    expect(window.localStorage.getItem(DELETED_MODIFIERS_KEY)).toBeNull();
  });
});

describe('sample menu', () => {
  it('holds seven sections and 57 dishes with the five named prices', () => {
    expect(SAMPLE_MENU.map((section) => section.dishes.length)).toEqual([5, 10, 6, 5, 6, 20, 5]);
    const prices = Object.fromEntries(SAMPLE_MENU.flatMap((section) => section.dishes.map((dish) => [dish.name, dish.price])));
    expect([prices['Chicken Biryani'], prices['Mutton Karahi'], prices.Naan, prices['Chai (Tea)'], prices.Kheer]).toEqual([450, 1200, 30, 80, 150]);
  });

  it('reuses a section of the same name, adds the chosen new dishes in one request and counts what it made', async () => {
    const available = availableDishes(['naan', 'Kheer']);
    expect(available.has('Naan')).toBe(false);
    const created: Array<Record<string, unknown>> = [];
    const labels: string[] = [];
    const result = await addSampleDishes(new Set(['Naan', 'Roti', 'Kulfi']), available, {
      categories: async () => [{ id: 'bread', name: 'breads & naan', sortOrder: 1 }],
      createCategory: async (name) => ({ id: `new-${name}`, name, sortOrder: null }),
      createProducts: async (bodies) => void created.push(...bodies),
      takenCodes: [],
      taxRate: null,
      onProgress: (progress) => labels.push(`${progress.label} ${progress.done}/${progress.total}`),
    });
    expect(result).toEqual({ products: 2, categories: 1 });
    expect(created.map((body) => [body.name, body.categoryId])).toEqual([['Roti', 'bread'], ['Kulfi', 'new-Desserts']]);
    // Made to order: the till keeps no stock of a dish, so it never counts as low.
    expect(created.map((body) => [body.trackInventory, body.initialStock])).toEqual([[false, 0], [false, 0]]);
    expect(labels).toEqual(['Preparing selected products... 0/3', 'Added category Desserts 1/3', 'Adding 2 products... 1/3', 'Added 2 products 3/3']);
    expect(sampleDoneText(result)).toBe('Done! Added 2 products and 1 category.');
    expect(sampleDoneText({ products: 1, categories: 0 })).toBe('Done! Added 1 product.');
  });
});

describe('pictures and rights', () => {
  it('refuses a 600 KB picture without reading it', async () => {
    const read = vi.spyOn(FileReader.prototype, 'readAsDataURL');
    expect(await pickImageFile(new Blob([new Uint8Array(600 * 1024)]))).toEqual({ ok: false, error: IMAGE_TOO_LARGE });
    expect(IMAGE_TOO_LARGE).toBe('Product images must be 512 KB or smaller.');
    expect(read).not.toHaveBeenCalled();
  });

  it.each([
    ['an owner', { id: 'u', role: 1 }, true],
    ['a manager with the key', { id: 'u', role: 2, permissions: ['inventory.manage'] }, true],
    ['a manager without it', { id: 'u', role: 2, permissions: [] }, false],
    ['a cashier', { id: 'u', role: 3 }, false],
  ])('lets %s write the menu: %s', (_, user, allowed) => {
    expect(catalogAccess(user).manage).toBe(allowed);
  });
});
