import { beforeEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { forgetTaxPolicyReads } from '../../src/core/checkout/registerTaxPolicy';
import CatalogScreen from '../../src/core/screens/catalog/CatalogScreen.svelte';

interface Sent {
  method: string;
  url: string;
  body?: unknown;
  params?: Record<string, unknown>;
}

const ITEMS = [
  { productId: 'p1', name: 'Cola', sku: 'COLA', barcode: '111', categoryId: 'k1', categoryName: 'Drinks', price: 100, taxRate: 0.17, quantity: 5, reorderPoint: 10 },
  { productId: 'p2', name: 'Water', sku: 'WAT', categoryId: 'k1', categoryName: 'Drinks', price: 50, quantity: 20, reorderPoint: 10, imageUrl: 'http://127.0.0.1:9/missing.png' },
];

// The till as the screen's client sees it; every request is recorded. Categories are kept as a
// till would keep them, or refused with 501 while `categoriesBuilt` is false.
function fakeApi(settings: Record<string, unknown> = {}, categoriesBuilt = true) {
  const sent: Sent[] = [];
  let categories = [{ id: 'k1', name: 'Drinks' }];
  let nextCategory = 2;
  const notBuilt = () => Promise.reject({ response: { status: 501, data: { error: 'native_api_endpoint_not_ported', message: 'Not ported' } } });
  const record = (method: string, url: string, body?: unknown, config?: { params?: Record<string, unknown> }) =>
    sent.push({ method, url, body, params: config?.params });
  const http = {
    async get(url: string, config: { params?: Record<string, unknown> } = {}) {
      record('GET', url, undefined, config);
      if (url === '/settings') return { data: settings };
      if (url === '/categories') return categoriesBuilt ? { data: categories } : notBuilt();
      if (url === '/inventory/location/loc-1') {
        const wanted = config.params?.categoryId;
        return { data: ITEMS.filter((item) => wanted === undefined || item.categoryId === wanted) };
      }
      // The stock operations' lists: empty, or not built yet on a till without categories.
      if (url.startsWith('/inventory/')) return categoriesBuilt ? { data: [] } : notBuilt();
      throw new Error(`unexpected ${url}`);
    },
    async post(url: string, body: unknown, config?: { params?: Record<string, unknown> }) {
      record('POST', url, body, config);
      if (url === '/categories') {
        if (!categoriesBuilt) return notBuilt();
        const created = { id: `k${nextCategory++}`, name: (body as { name: string }).name };
        categories = [...categories, created];
        return { data: created };
      }
      return { data: { id: 'new-1' } };
    },
    async put(url: string, body: unknown) {
      record('PUT', url, body);
      const renamed = /^\/categories\/(.+)$/.exec(url);
      if (renamed) categories = categories.map((entry) => (entry.id === renamed[1] ? { ...entry, name: (body as { name: string }).name } : entry));
      return { data: {} };
    },
    async delete(url: string) {
      record('DELETE', url);
      categories = categories.filter((entry) => `/categories/${entry.id}` !== url);
      return { data: null };
    },
  };
  return { api: { http } as unknown as ApiClient, sent };
}

const TERMINAL = { selectedLocationId: 'loc-1', selectedRegisterId: 'reg-1' };
const OWNER = { id: 'u1', role: 1 };

async function open({
  industry = 1,
  user = OWNER as Record<string, unknown>,
  settings = {},
  confirm = vi.fn(async () => true),
  categoriesBuilt = true,
} = {}) {
  const fake = fakeApi(settings, categoriesBuilt);
  const cart = new CartStore({ storage: () => undefined });
  const screen = await render(CatalogScreen, { industry, api: fake.api, terminal: TERMINAL, cart, user, confirm });
  screen.container.style.height = '760px';
  await expect.element(screen.getByText('Cola', { exact: true })).toBeVisible();
  return { screen, cart, confirm, sent: fake.sent };
}

const pill = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll('[data-pos-header-bar] span')].find((span) => span.textContent === label)?.nextElementSibling?.textContent;
const field = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll<HTMLLabelElement>('[data-pos-product-editor] label')].find((entry) => entry.textContent?.trim().startsWith(label))!
    .querySelector('input')!;

beforeEach(() => forgetTaxPolicyReads());

describe('catalog screen', () => {
  it('heads the list with its pills and shows a failed picture as the tag icon', async () => {
    const { screen, sent } = await open();
    expect(screen.container.querySelector('[data-pos-header-bar] p')?.textContent?.trim()).toBe(
      'Search stock, edit products, adjust quantities, and keep low-stock items visible without leaving the register.',
    );
    expect([pill(screen.container, 'SKUs'), pill(screen.container, 'Units'), pill(screen.container, 'Low')]).toEqual(['2', '25', '1']);
    expect(pill(screen.container, 'Value')).toMatch(/1,500\.00/);
    expect(screen.container.querySelector('[data-product-id="p1"]')?.textContent).toContain('COLA / 111 / PCT 00000000');
    expect(screen.container.querySelector('[data-product-id="p2"]')?.textContent).toContain('WAT / No barcode / PCT 00000000');
    await expect.poll(() => screen.container.querySelectorAll('[data-pos-no-image]').length).toBe(2);
    expect(sent.filter((request) => request.url === '/settings').map((request) => request.params)).toEqual([{ registerId: 'reg-1' }]);
  });

  it('prices a new product under the register\'s universal rate', async () => {
    const { screen, cart } = await open({ settings: { tax: { mode: 'universal_override', universalRate: 0.17 } } });
    await expect.poll(() => cart.taxPolicy.mode).toBe('universal_override');
    await userEvent.click(screen.getByRole('button', { name: '+ Add Product' }));
    const tax = field(screen.container, 'Tax %');
    expect([tax.value, tax.disabled]).toEqual(['17', true]);
    await userEvent.fill(field(screen.container, 'Total price (incl. tax)'), '117');
    expect(field(screen.container, 'Selling price (excl. tax)').value).toBe('100.00');
    cart.setTaxPolicy({ mode: 'universal_override', universalRate: 0.16 });
    await expect.poll(() => field(screen.container, 'Tax %').value).toBe('16');
    expect(field(screen.container, 'Selling price (excl. tax)').value).toBe('100.86');
  });

  it('without the catalog keys keeps the list readable and every change out of reach', async () => {
    const { screen } = await open({ user: { id: 'u3', role: 3, permissions: [] } });
    await expect.element(screen.getByRole('button', { name: '+ Add Product' })).toBeDisabled();
    for (const button of screen.getByRole('button', { name: 'Delete', exact: true }).all()) await expect.element(button).toBeDisabled();
    await expect.element(screen.getByRole('button', { name: 'Rename' })).toBeDisabled();
    await expect.element(screen.getByRole('button', { name: 'Delete...' })).toBeDisabled();
    await expect.element(screen.getByRole('textbox', { name: 'New category' })).toBeDisabled();
    await userEvent.click(screen.getByRole('checkbox', { name: 'Select Cola' }));
    await expect.element(screen.getByRole('button', { name: 'Delete 1 selected' })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Edit' }).first());
    await expect.element(screen.getByRole('button', { name: 'Update product' })).toBeDisabled();
    expect(field(screen.container, 'Quantity on hand').readOnly).toBe(true);
  });

  it('with the catalog key alone saves an edit without touching the stock', async () => {
    const { screen, sent } = await open({ user: { id: 'u2', role: 2, permissions: ['inventory.manage'] } });
    await userEvent.click(screen.getByRole('button', { name: 'Edit' }).first());
    expect(field(screen.container, 'Quantity on hand').readOnly).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Update product' }));
    await expect.element(screen.getByRole('button', { name: '+ Add Product' })).toBeVisible();
    await expect.poll(() => sent.filter((request) => request.method !== 'GET').map((request) => `${request.method} ${request.url}`)).toEqual([
      'PUT /products/p1',
    ]);
  });

  it('asks before deleting one product or the selected ones, then reloads', async () => {
    const { screen, confirm, sent } = await open();
    const table = screen.getByRole('table');
    await userEvent.click(table.getByRole('button', { name: 'Delete', exact: true }).first());
    expect(confirm).toHaveBeenLastCalledWith('Delete Cola?', { title: 'This removes the product from this catalog.', tone: 'danger' });
    await userEvent.click(screen.getByRole('checkbox', { name: 'Select all products' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete 2 selected' }));
    expect(confirm).toHaveBeenLastCalledWith('Delete 2 selected products? This cannot be undone.', { title: 'Delete products', tone: 'danger' });
    await expect.poll(() => sent.filter((request) => request.method === 'DELETE').map((request) => request.url)).toEqual([
      '/products/p1', '/products/p1', '/products/p2',
    ]);
    expect(sent.filter((request) => request.url === '/inventory/location/loc-1')).toHaveLength(3);
  });

  it('puts the pharmacy fields after the reorder point', async () => {
    const { screen } = await open({ industry: 2 });
    await userEvent.click(screen.getByRole('button', { name: '+ Add Product' }));
    const labels = [...screen.container.querySelectorAll('[data-pos-product-editor] label')].map((label) => label.textContent?.trim());
    const after = labels.slice(labels.indexOf('Reorder point') + 1, labels.indexOf('Reorder point') + 8);
    expect(after).toEqual([
      'Generic name (Salt / Formula)', 'Strength', 'Dosage form', 'Drug schedule', 'DRAP registration #', 'Requires prescription', 'Batch / expiry tracked',
    ]);
  });

  it('keeps the categories: adds with Enter, renames with ✓, filters, and deletes after asking', async () => {
    const { screen, confirm, sent } = await open();
    const column = screen.getByRole('navigation', { name: 'Categories' });
    await userEvent.fill(column.getByRole('textbox', { name: 'New category' }), 'Snacks');
    await userEvent.keyboard('{Enter}');
    await expect.element(column.getByText('Snacks')).toBeVisible();
    await expect.element(column.getByRole('textbox', { name: 'New category' })).toHaveValue('');

    await userEvent.click(column.getByRole('button', { name: 'Rename' }).first());
    await userEvent.fill(column.getByRole('textbox', { name: 'Category name' }), 'Cold drinks');
    await userEvent.click(column.getByRole('button', { name: 'Save name' }));
    await expect.element(column.getByText('Cold drinks')).toBeVisible();

    await userEvent.click(column.getByRole('button', { name: /^Cold drinks/ }));
    await expect.element(screen.getByText('Cold drinks (2)')).toBeVisible();
    expect(sent.filter((request) => request.url === '/inventory/location/loc-1').at(-1)?.params).toEqual({ page: 1, pageSize: 100, categoryId: 'k1' });

    await userEvent.click(column.getByRole('button', { name: 'Delete', exact: true }).first());
    expect(confirm).toHaveBeenLastCalledWith('Delete "Cold drinks"? Products in this category will become uncategorized.', {
      title: 'Delete category',
      tone: 'danger',
    });
    await expect.element(screen.getByText('All Products (2)')).toBeVisible();

    await userEvent.click(column.getByRole('button', { name: 'Delete...' }));
    await userEvent.click(column.getByRole('checkbox', { name: /^Select all/ }));
    await userEvent.click(column.getByRole('button', { name: 'Delete 1 category' }));
    expect(confirm).toHaveBeenLastCalledWith('Delete 1 selected category? Products in this category will become uncategorized.', {
      title: 'Delete categories',
      tone: 'danger',
    });
    await expect.element(column.getByRole('button', { name: 'Delete...' })).not.toBeInTheDocument();
    expect(sent.filter((request) => request.method === 'DELETE').map((request) => request.url)).toEqual(['/categories/k1', '/categories/k2']);
  });

  it('meets a till without categories or stock operations with their failures, and clears the filters when leaving Products', async () => {
    const { screen, sent } = await open({ categoriesBuilt: false });
    await userEvent.fill(screen.getByRole('textbox', { name: 'New category' }), 'Snacks');
    await userEvent.click(screen.getByRole('button', { name: 'Add', exact: true }));
    await expect.element(screen.getByRole('alert')).toHaveTextContent('Failed to save category');

    await userEvent.fill(screen.getByRole('searchbox', { name: 'Search products' }), 'col');
    await expect.poll(() => sent.filter((request) => request.params?.search === 'col')).toHaveLength(1);
    await userEvent.click(screen.getByRole('tab', { name: 'Stocktake' }));
    await expect.element(screen.getByRole('button', { name: 'Open cycle count' })).toBeVisible();
    await expect.element(screen.getByText('Not ported')).toBeVisible();
    expect(sent.find((request) => request.url === '/inventory/stocktakes')?.params).toEqual({ locationId: 'loc-1' });
    expect(sent.filter((request) => request.url === '/inventory/location/loc-1').at(-1)?.params).toEqual({ page: 1, pageSize: 100 });
    await userEvent.click(screen.getByRole('tab', { name: 'Products' }));
    await expect.element(screen.getByRole('searchbox', { name: 'Search products' })).toHaveValue('');
  });
});
