import { beforeEach, describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { forgetCatalogCache } from '../../src/core/checkout/catalogLoader.svelte';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import CheckoutScreen, { type CheckoutTerminal } from '../../src/core/screens/checkout/CheckoutScreen.svelte';
import { session } from '../../src/core/session/sessionStore.svelte';

interface Sent {
  url: string;
  params: Record<string, unknown>;
}

// Products p1..pN: every fourth without stock, every fifth with 3 (low).
function catalog(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: `p${i + 1}`,
    name: `Product ${i + 1}`,
    sku: `SKU-${i + 1}`,
    barcode: i === 0 ? '' : `BC${i + 1}`,
    price: 10 + i,
    taxRate: 0.17,
    stockQuantity: (i + 1) % 4 === 0 ? 0 : (i + 1) % 5 === 0 ? 3 : 40,
  }));
}

// The till as the screen's client sees it: the product list and the register settings. With
// `searchesPending` a search is sent but never answered, as from a till slower than the cashier.
function fakeApi(products = catalog(250), settings: Record<string, unknown> = {}, { searchesPending = false } = {}) {
  const sent: Sent[] = [];
  const http = {
    async get(url: string, config: { params?: Record<string, unknown> } = {}) {
      const params = config.params ?? {};
      sent.push({ url, params });
      if (url === '/settings') return { data: settings };
      if (url === '/products' && searchesPending && typeof params.search === 'string') return new Promise<never>(() => {});
      if (url === '/products') {
        const term = typeof params.search === 'string' ? params.search.toLowerCase() : '';
        const rows = products.filter((row) => term === '' || row.name.toLowerCase().includes(term) || row.sku.toLowerCase() === term);
        const page = Number(params.page);
        return { data: { items: rows.slice((page - 1) * 100, page * 100), total: rows.length } };
      }
      throw new Error(`unexpected ${url}`);
    },
  };
  return { api: { http } as unknown as ApiClient, sent };
}

const TERMINAL: CheckoutTerminal = {
  selectedLocationId: 'loc-1',
  selectedRegisterId: 'reg-1',
  locations: [{ id: 'loc-1', name: 'Main Street' }],
  registers: [{ id: 'reg-1', name: 'Front till' }],
};

async function open(industry = 1, api = fakeApi(), terminal = TERMINAL) {
  const cart = new CartStore();
  const screen = await render(CheckoutScreen, { industry, api: api.api, terminal, cart });
  screen.container.style.height = '760px';
  return { screen, cart, sent: api.sent };
}

const pill = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll('[data-pos-header-bar] span')].find((span) => span.textContent?.trim().startsWith(label))?.textContent?.replace(/\s+/g, ' ').trim();
const focusedProduct = () => (document.activeElement as HTMLElement | null)?.dataset?.productId;

beforeEach(() => forgetCatalogCache());

describe('checkout screen', () => {
  it('asks for a store and register before anything else', async () => {
    const { screen, sent } = await open(1, fakeApi(), { ...TERMINAL, selectedRegisterId: '' });
    await expect.element(screen.getByRole('heading', { name: 'Choose a store and register' })).toBeVisible();
    await expect
      .element(screen.getByText('Use the Store and Register selectors in the top bar so sales and inventory stay on the correct terminal.'))
      .toBeVisible();
    expect(sent).toEqual([]);
  });

  it('heads the screen with the industry texts, the names and the basket pills', async () => {
    const { screen, cart } = await open(2);
    const band = screen.container.querySelector('[data-pos-header-bar] p')!;
    expect(band.textContent).toMatch(
      /^Same fast register layout — when a SKU requires a prescription, attach the Rx before completing the sale\. Main Street · Front till · \d\d:\d\d\.$/,
    );
    await expect.element(screen.getByText('Pharmacy: verify batch picks (FEFO) and Rx linkage on controlled lines.')).toBeVisible();
    cart.addItem({ id: 'x', name: 'X', price: 10, taxRate: 0.17 });
    cart.addItem({ id: 'x', name: 'X', price: 10, taxRate: 0.17 });
    await expect.poll(() => pill(screen.container, 'Lines')).toBe('Lines 1');
    expect(pill(screen.container, 'Units')).toBe('Units 2');
    expect(pill(screen.container, 'Sub')).toMatch(/^Sub PKR\s?20\.00$/);
    expect(pill(screen.container, 'Total')).toMatch(/^Total PKR\s?23\.40$/);
    // The pharmacy's catalog starts narrower.
    const splitter = screen.getByRole('separator', { name: 'Resize product catalog and checkout' });
    await expect.element(splitter).toHaveAttribute('aria-valuenow', '36');
  });

  it('offers the price override to whoever holds its key, and takes it away with the key', async () => {
    const manager = { id: 'm1', role: 2, permissions: ['void.approve'] };
    session.setUser(manager);
    try {
      const { screen, cart } = await open(1, fakeApi(catalog(3), { pricing: { allowPriceOverride: true } }));
      cart.addItem({ id: 'x', name: 'X', price: 10, taxRate: 0.17 });
      await expect.poll(() => pill(screen.container, 'Lines')).toBe('Lines 1');
      const field = screen.getByLabelText('Override price for X');
      // A cashier the owner granted the key may change the price; a manager without it may not.
      session.setUser({ id: 'c1', role: 3, permissions: ['price.override'] });
      await expect.element(field).toBeVisible();
      session.setUser(manager);
      await expect.poll(() => screen.container.querySelectorAll('[data-pos-price-override]').length).toBe(0);
    } finally {
      session.logout();
    }
  });

  it('offers the manual discount only to whoever holds its key; the coupon stays for everyone', async () => {
    const cashier = { id: 'c1', role: 3, permissions: ['cash.movement.create'] };
    session.setUser(cashier);
    try {
      const { screen } = await open(1, fakeApi(catalog(3)));
      await expect.element(screen.getByTitle('Coupon code')).toBeVisible();
      expect(screen.container.querySelector('[data-pos-discount-percent]')).toBeNull();
      session.setUser({ ...cashier, permissions: ['discount.override'] });
      await expect.element(screen.getByTitle('Discount percent')).toBeVisible();
    } finally {
      session.logout();
    }
  });

  it('renders only the lines of the grid in view, and loads more by page', async () => {
    const { screen, sent } = await open();
    await expect.element(screen.getByText('Quick pick · 100/250')).toBeVisible();
    // p4, p8, ... have no stock; p5, p10, p15 ... have 3, but p20, p40 ... have none.
    await expect.element(screen.getByText('75 stock')).toBeVisible();
    await expect.element(screen.getByText('15 low')).toBeVisible();
    const shownButtons = () => screen.container.querySelectorAll('[data-product-index]').length;
    await expect.poll(shownButtons).toBeGreaterThan(0);
    expect(shownButtons()).toBeLessThan(100);
    const empty = screen.container.querySelector<HTMLButtonElement>('[data-product-id="p4"]')!;
    expect([empty.disabled, empty.title]).toEqual([true, 'Out of stock']);
    expect(screen.container.querySelector('[data-product-id="p1"] span span')?.nextElementSibling?.textContent).toMatch(/10\.00/);
    expect(screen.container.querySelector('[data-product-id="p2"]')?.textContent).toContain('SKU-2 · BC2 · 00000000');

    await userEvent.click(screen.getByRole('button', { name: 'Load more (100/250)' }));
    await expect.element(screen.getByRole('button', { name: 'Load more (200/250)' })).toBeVisible();
    expect(sent.filter((request) => request.url === '/products').map((request) => request.params.page)).toEqual([1, 2]);
  });

  it('reads the product page again when the window comes back after another program had the focus', async () => {
    const { screen, sent } = await open();
    await expect.element(screen.getByText('Quick pick · 100/250')).toBeVisible();
    const pages = () => sent.filter((request) => request.url === '/products').length;
    const before = pages();
    window.dispatchEvent(new Event('focus'));
    expect(pages()).toBe(before);
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
    await expect.poll(pages).toBe(before + 1);
  });

  it('moves through the grid with the arrows, skipping products without stock, and back to the search with Escape', async () => {
    const { screen } = await open();
    await expect.element(screen.getByText('Quick pick · 100/250')).toBeVisible();
    const columns = Number(screen.container.querySelector<HTMLElement>('[data-pos-catalog-grid]')!.dataset.columns);
    const search = screen.getByRole('searchbox', { name: 'Search products' });
    await userEvent.click(search);
    await userEvent.keyboard('{ArrowDown}');
    expect(focusedProduct()).toBe('p1');
    await userEvent.keyboard('{ArrowRight}{ArrowRight}{ArrowRight}');
    // p4 has no stock: the third step lands on p5.
    expect(focusedProduct()).toBe('p5');
    await userEvent.keyboard('{ArrowLeft}{ArrowLeft}{ArrowLeft}{ArrowLeft}{ArrowLeft}');
    expect(focusedProduct()).toBe('p1');
    await userEvent.keyboard('{ArrowDown}');
    expect(focusedProduct()).toBe(`p${1 + columns}`);
    // Far down: the line is brought into view first.
    for (let i = 0; i < 30; i++) await userEvent.keyboard('{ArrowDown}');
    await expect.poll(() => Number(focusedProduct()?.slice(1))).toBeGreaterThan(30 * columns);
    await userEvent.keyboard('{Escape}');
    await expect.element(search).toHaveFocus();
  });

  it('quick-adds a quantity from the search box, keeping the focus there', async () => {
    // Quick add takes the rows on screen: the search the typed text sends (its keys may be far
    // enough apart on a busy machine) is left unanswered, so it cannot change them.
    const { screen, cart } = await open(1, fakeApi(catalog(250), {}, { searchesPending: true }));
    await expect.element(screen.getByText('Quick pick · 100/250')).toBeVisible();
    const search = screen.getByRole('searchbox', { name: 'Search products' });
    await userEvent.click(search);
    await userEvent.keyboard('3*sku-2{Enter}');
    await expect.element(screen.getByText('Added 3 × Product 2')).toBeVisible();
    await expect.element(search).toHaveValue('');
    await expect.element(search).toHaveFocus();
    expect(cart.items.map((line) => [line.productId, line.quantity, line.itemCode])).toEqual([['p2', 3, 'SKU-2']]);
    // A click on a product adds one unit.
    await userEvent.click(screen.container.querySelector<HTMLElement>('[data-product-id="p2"]')!);
    expect(cart.items[0].quantity).toBe(4);
  });
});
