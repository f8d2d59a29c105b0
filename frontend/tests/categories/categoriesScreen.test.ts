import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { emptyMenuForm, menuFormFrom, type MenuProduct } from '../../src/core/menu/menuCatalog';
import {
  bulkDeleteQuestion,
  categoryProductBody,
  createCategoriesCatalogApi,
  listTitle,
} from '../../src/core/screens/categories/categoriesCatalog';
import CategoriesScreen, { forgetCachedCatalog } from '../../src/core/screens/categories/CategoriesScreen.svelte';
import type { SessionUser } from '../../src/core/session/sessionStore.svelte';

const POLICY = { mode: 'universal_fallback' as const, universalRate: 0.17 };

function client() {
  const http = axios.create();
  return { http, mock: new MockAdapter(http) };
}

describe('the categories screen\'s catalog', () => {
  it('reads the first hundred products and the categories, dropping only entries without an id', async () => {
    const { http, mock } = client();
    mock.onGet('/inventory/location/L%201').reply(200, {
      items: [
        { id: 'ab12cd34ef56', unitPrice: 75, pctCode: ' ' },
        { productId: 'p2', productName: 'Design retainer', price: 100, costPrice: 40, pctCode: '99887766', sku: ' R-1 ' },
        { name: 'No id at all' },
      ],
    });
    mock.onGet('/categories').reply(200, [{ id: 'c1', name: '   ' }, { id: 'c2', name: ' Design ' }, { name: 'Lost' }]);
    const catalog = createCategoriesCatalogApi({ http });
    const products = await catalog.products('L 1');
    expect(mock.history.get[0].params).toEqual({ page: 1, pageSize: 100 });
    expect(products.map((product) => [product.productId, product.name, product.price, product.pctCode, product.sku])).toEqual([
      ['ab12cd34ef56', 'Unnamed product ab12cd34', 75, '00000000', ''],
      ['p2', 'Design retainer', 100, '99887766', 'R-1'],
    ]);
    const categories = await catalog.categories();
    expect(categories.map((category) => [category.id, category.name])).toEqual([
      ['c1', 'Unnamed category'],
      ['c2', 'Design'],
    ]);
    expect(listTitle(categories, 'c2')).toBe('Design');
    expect(listTitle(categories, 'gone')).toBe('Products');
    expect(listTitle(categories, '')).toBe('All Products');
  });

  it('sends a new product with the defaults and an edit with the cost price and PCT code it was loaded with', () => {
    const form = { ...emptyMenuForm(POLICY, 'c2'), name: ' Logo pack ', price: 'abc', imageUrl: '' };
    expect(categoryProductBody(form, POLICY, null)).toEqual({
      name: 'Logo pack',
      price: 0,
      costPrice: 0,
      categoryId: 'c2',
      pctCode: '00000000',
      taxRate: null,
      initialStock: 0,
      reorderPoint: null,
      requiresPrescription: false,
      isBatchTracked: false,
      imageUrl: null,
    });
    const loaded: MenuProduct = {
      productId: 'p2', name: 'Design retainer', price: 100, costPrice: 40, categoryId: null, categoryName: '', sku: 'R-1',
      pctCode: '99887766', taxRate: 0.05, kitchenStation: null, imageUrl: 'https://cdn.test/r.png', sortOrder: null,
    };
    const edited = { ...menuFormFrom(loaded, POLICY), price: '120' };
    const body = categoryProductBody(edited, POLICY, loaded);
    expect(body).toMatchObject({ price: 120, costPrice: 40, pctCode: '99887766', taxRate: 0.05, categoryId: null, imageUrl: 'https://cdn.test/r.png' });
    // The form has no item code: an edit leaves the stored one alone.
    expect(body).not.toHaveProperty('sku');
  });

  it.each([
    [1, 'Delete 1 selected product? This cannot be undone.'],
    [2, 'Delete 2 selected products? This cannot be undone.'],
  ])('asks before deleting %i', (count, question) => expect(bulkDeleteQuestion(count)).toBe(question));
});

describe('the categories screen and the inventory.manage key', () => {
  let view: ReturnType<typeof mount> | null = null;
  beforeEach(() => {
    vi.useFakeTimers();
    forgetCachedCatalog();
  });
  afterEach(async () => {
    if (view) await unmount(view);
    view = null;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });

  async function open(user: SessionUser) {
    const { http, mock } = client();
    mock.onGet('/categories').reply(200, [{ id: 'c1', name: 'Design' }]);
    mock.onGet(/\/inventory\/location\//).reply(200, [{ productId: 'p1', name: 'Design retainer', price: 100, categoryId: 'c1', categoryName: 'Design' }]);
    mock.onGet(/\/settings/).reply(200, {});
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(CategoriesScreen, {
      target,
      props: { api: { http } as unknown as ApiClient, locationId: 'L1', registerId: '', user },
    });
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
    }
    return target;
  }

  const labels = (root: HTMLElement) => [...root.querySelectorAll('button')].map((button) => button.getAttribute('aria-label') ?? button.textContent?.trim());

  it.each([
    ['a manager with the key', { role: '2', permissions: ['inventory.manage'] }, true],
    ['a manager without it', { role: '2', permissions: [] }, false],
  ])('%s may change categories: %s', async (_who, user, allowed) => {
    const root = await open(user as SessionUser);
    expect(root.textContent).toContain('Design retainer');
    expect(labels(root).includes('Edit Design')).toBe(allowed);
    expect(labels(root).includes('Delete Design')).toBe(allowed);
    expect(labels(root).includes('Delete…')).toBe(allowed);
    expect(root.querySelector('input[aria-label="New category"]') !== null).toBe(allowed);
    const add = [...root.querySelectorAll('button')].find((button) => button.textContent?.trim() === '+ Add Product')!;
    expect(add.disabled).toBe(!allowed);
  });
});
