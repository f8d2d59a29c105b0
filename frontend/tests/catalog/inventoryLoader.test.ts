import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createCategoriesApi } from '../../src/core/api/resources/categories';
import { createInventoryApi } from '../../src/core/api/resources/inventory';
import { createProductsApi } from '../../src/core/api/resources/products';
import { createSettingsApi } from '../../src/core/api/resources/settings';
import { FILTER_DELAY_MS, InventoryLoader, LOAD_INVENTORY_FAILED } from '../../src/core/catalog/inventoryLoader.svelte';
import { catalogRevision } from '../../src/core/checkout/catalogLoader.svelte';
import { ensureRegisterTaxPolicy, forgetTaxPolicyReads } from '../../src/core/checkout/registerTaxPolicy';
import { liveRevision } from '../../src/core/sync/liveRevision.svelte';

const bump = (type: string, value: number) => {
  liveRevision.entityRevisions = { ...liveRevision.entityRevisions, [type]: value };
};

const LISTING = '/inventory/location/L1';

function till() {
  const http = axios.create();
  const mock = new MockAdapter(http);
  const client = { http } as unknown as ApiClient;
  const loader = new InventoryLoader(createInventoryApi(client));
  return { mock, client, loader };
}

const rows = (count: number, prefix = 'p') =>
  Array.from({ length: count }, (_, i) => ({ productId: `${prefix}${i + 1}`, name: `Item ${i + 1}`, quantity: 1 }));
const ids = (loader: InventoryLoader) => loader.items.map((item) => item.productId);

beforeEach(() => {
  liveRevision.entityRevisions = {};
});
afterEach(() => vi.useRealTimers());

describe('the catalog items', () => {
  it('merges page 2 by product id and offers more only after a full page', async () => {
    const { mock, loader } = till();
    const first = [...rows(98), { productId: 'A', name: 'A' }, { productId: 'B', name: 'B' }];
    mock.onGet(LISTING, { params: { page: 1, pageSize: 100 } }).reply(200, first);
    mock.onGet(LISTING, { params: { page: 2, pageSize: 100 } }).reply(200, { items: [{ productId: 'B', name: "B'" }, { productId: 'C', name: 'C' }] });
    await loader.setLocation('L1');
    expect(loader.hasMore).toBe(true);
    await loader.loadMore();
    expect(ids(loader).slice(-3)).toEqual(['A', 'B', 'C']);
    expect(loader.items[99].name).toBe("B'");
    expect([loader.page, loader.hasMore]).toEqual([2, false]);

    mock.reset();
    mock.onGet(LISTING).reply(200, rows(99));
    await loader.load();
    expect([loader.items.length, loader.hasMore]).toEqual([99, false]);
  });

  it('sends a search once typing pauses, an emptied one at once, and drops an older answer', async () => {
    vi.useFakeTimers();
    const { mock, loader } = till();
    let releaseFirst: (value: [number, unknown]) => void = () => {};
    mock.onGet(LISTING, { params: { page: 1, pageSize: 100 } }).reply(200, rows(3));
    mock.onGet(LISTING, { params: { page: 1, pageSize: 100, search: 'co' } }).reply(() => new Promise((resolve) => (releaseFirst = resolve)));
    mock.onGet(LISTING, { params: { page: 1, pageSize: 100, search: 'col', categoryId: 'k1' } }).reply(200, rows(1, 'cola'));
    await loader.setLocation('L1');

    loader.setFilters('c', '');
    loader.setFilters('co ', '');
    await vi.advanceTimersByTimeAsync(FILTER_DELAY_MS - 1);
    expect(mock.history.get).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(mock.history.get.map((request) => request.params.search)).toEqual([undefined, 'co']);

    loader.setFilters('col', 'k1');
    await vi.advanceTimersByTimeAsync(FILTER_DELAY_MS);
    expect(ids(loader)).toEqual(['cola1']);
    releaseFirst([200, rows(50, 'old')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids(loader)).toEqual(['cola1']);
    expect(loader.loading).toBe(false);

    loader.setFilters('', 'k1');
    await vi.advanceTimersByTimeAsync(0);
    expect(mock.history.get.at(-1)?.params).toEqual({ page: 1, pageSize: 100, categoryId: 'k1' });
  });

  it.each([
    ['a text answer', 500, 'Store is locked', 'Store is locked'],
    ['the answer\'s message', 403, { error: 'permission_required', message: 'Needs inventory.view' }, 'Needs inventory.view'],
    ['the screen\'s own sentence', 500, {}, LOAD_INVENTORY_FAILED],
  ])('shows %s for a failed load and keeps the list', async (_name, status, answer, text) => {
    const { mock, loader } = till();
    mock.onGet(LISTING).replyOnce(200, rows(2)).onGet(LISTING).replyOnce(status, answer);
    await loader.setLocation('L1');
    await loader.load();
    expect([loader.error, loader.items.length]).toEqual([text, 2]);
  });

  it('reloads page 1 when the revision of the catalog\'s entity types rises', async () => {
    const { mock, loader } = till();
    mock.onGet(LISTING).reply(200, rows(100));
    await loader.setLocation('L1');
    await loader.loadMore();
    loader.noteRevision(catalogRevision());
    bump('tenantSetting', 4);
    loader.noteRevision(catalogRevision());
    expect(mock.history.get).toHaveLength(2);
    bump('category', 1);
    loader.noteRevision(catalogRevision());
    await vi.waitFor(() => expect(mock.history.get).toHaveLength(3));
    expect(mock.history.get[2].params.page).toBe(1);
    // A change of every type counts too.
    bump('*', 2);
    loader.noteRevision(catalogRevision());
    await vi.waitFor(() => expect(mock.history.get).toHaveLength(4));
  });
});

describe('the catalog clients', () => {
  it('map the product, inventory and category calls to the till routes', async () => {
    const { mock, client } = till();
    const products = createProductsApi(client);
    const inventory = createInventoryApi(client);
    const categories = createCategoriesApi(client);
    mock.onPost('/products', undefined).reply(201, { id: 'p9' });
    mock.onPut('/products/p9').reply(200, { id: 'p9' });
    mock.onDelete('/products/p9').reply(204);
    mock.onGet('/products/p9').reply(200, { id: 'p9', name: 'Cola' });
    mock.onGet('/products/location/L1').reply(200, { items: [{ id: 'p9' }] });
    mock.onPost('/inventory/location/L1/adjust').reply(200, {});
    mock.onGet('/categories').reply(200, [{ id: 'k2', name: 'Tea' }, { name: 'No id' }, { id: 'k1', name: '' }]);
    mock.onPost('/categories').reply(201, { id: 'k3', name: 'Drinks' });
    mock.onPut('/categories/k3').reply(200, { id: 'k3', name: 'Cold drinks' });
    mock.onDelete('/categories/k3').reply(204);

    expect(await products.create('L1', { name: 'Cola' })).toEqual({ id: 'p9' });
    expect(mock.history.post[0].params).toEqual({ locationId: 'L1' });
    await products.update('p9', { barcode: null });
    await products.delete('p9');
    expect(await products.getById('p9')).toEqual({ id: 'p9', name: 'Cola' });
    expect(await products.getAll('L1', { search: '' })).toEqual([{ id: 'p9' }]);
    await inventory.adjust('L1', { productId: 'p9', quantityDelta: 3, reason: 'Inventory data-entry count update' });
    expect(JSON.parse(mock.history.post[1].data)).toEqual({ productId: 'p9', quantityDelta: 3, reason: 'Inventory data-entry count update' });
    expect(await categories.list()).toEqual([{ id: 'k2', name: 'Tea' }, { id: 'k1', name: 'Unnamed category' }]);
    expect(await categories.create('Drinks')).toEqual({ id: 'k3', name: 'Drinks' });
    expect(await categories.rename('k3', 'Cold drinks')).toEqual({ id: 'k3', name: 'Cold drinks' });
    await categories.delete('k3');
    expect(mock.history.delete.map((request) => request.url)).toEqual(['/products/p9', '/categories/k3']);
  });

  it('reads a register\'s tax policy once per page, and again after a failed read', async () => {
    forgetTaxPolicyReads();
    const { mock, client } = till();
    const settings = createSettingsApi(client, () => {});
    const apply = vi.fn();
    mock.onGet('/settings').replyOnce(500).onGet('/settings').reply(200, { tax: { mode: 'universal_override', universalRate: 0.17 } });
    await ensureRegisterTaxPolicy(settings, 'R1', apply);
    expect(apply).not.toHaveBeenCalled();
    await ensureRegisterTaxPolicy(settings, 'R1', apply);
    await ensureRegisterTaxPolicy(settings, 'R1', apply);
    expect(apply.mock.calls).toEqual([[{ mode: 'universal_override', universalRate: 0.17 }]]);
    expect(mock.history.get).toHaveLength(2);
  });
});
