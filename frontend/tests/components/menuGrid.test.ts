import { beforeEach, describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import type { BoardStorage } from '../../src/core/menu/menuBoards.svelte';
import { forgetMenuPadCache } from '../../src/core/orderPad/menuPad.svelte';
import MenuGrid from '../../src/core/screens/orderPad/MenuGrid.svelte';

// A till with `count` dishes at the location; pages of the product list answer in turn.
function fakeApi(count: number) {
  const products = Array.from({ length: count }, (_, index) => ({ id: `p${index}`, name: `Dish ${index}`, price: 100, taxRate: 0.17 }));
  const http = {
    async get(url: string, config: { params?: Record<string, number> } = {}) {
      if (url === '/products') {
        const page = config.params?.page ?? 1;
        const size = config.params?.pageSize ?? 100;
        return { data: { items: products.slice((page - 1) * size, page * size), total: products.length } };
      }
      if (url === '/categories') return { data: [] };
      throw new Error(`unexpected ${url}`);
    },
    async post(url: string) {
      if (url === '/modifiers/for-products') return { data: {} };
      throw new Error(`unexpected ${url}`);
    },
  };
  return { http } as unknown as ApiClient;
}

const noBoards: BoardStorage = {
  list: async () => [],
  create: async (board) => board,
  update: async (board) => board,
  activate: async () => undefined,
  delete: async () => undefined,
};

async function open(count: number, width: number) {
  const cart = new CartStore({ storage: () => undefined });
  const screen = await render(MenuGrid, { api: fakeApi(count), locationId: 'loc-1', cart, boards: noBoards, deps: { revision: () => 0 } });
  screen.container.style.width = `${width}px`;
  screen.container.style.height = '700px';
  await expect.element(screen.getByText('Dish 0', { exact: true })).toBeVisible();
  return { screen, cart };
}

const tilesInFirstRow = (root: HTMLElement) => root.querySelector('[data-menu-row][data-index="0"]')?.querySelectorAll('[data-menu-tile]').length;

beforeEach(() => forgetMenuPadCache());

describe('the order pad menu grid', () => {
  it.each([
    [500, 1],
    [600, 2],
    [900, 3],
    [1200, 4],
  ])('at %i px puts %i tiles in a row', async (width, tiles) => {
    const { screen } = await open(12, width);
    await expect.poll(() => tilesInFirstRow(screen.container)).toBe(tiles);
  });

  it('follows a resize', async () => {
    const { screen } = await open(12, 1200);
    await expect.poll(() => tilesInFirstRow(screen.container)).toBe(4);
    screen.container.style.width = '600px';
    await expect.poll(() => tilesInFirstRow(screen.container)).toBe(2);
  });

  it('loads more of a long menu a page at a time', async () => {
    const { screen } = await open(250, 1200);
    await userEvent.click(screen.getByRole('button', { name: 'Load more menu items (100/250)' }));
    await expect.element(screen.getByRole('button', { name: 'Load more menu items (200/250)' })).toBeVisible();
  });

  it('adds a tapped dish to the cart and counts it on its tile, priced with its tax', async () => {
    const { screen, cart } = await open(3, 900);
    const tile = screen.container.querySelector<HTMLButtonElement>('[data-menu-tile="p1"]')!;
    expect(tile.textContent).toContain('17% tax');
    expect(tile.querySelector('[data-tile-price]')?.textContent).toMatch(/117\.00/);
    await userEvent.click(tile);
    await userEvent.click(tile);
    await expect.poll(() => tile.querySelector('[data-tile-count]')?.textContent).toBe('x2');
    expect(cart.items.map((line) => [line.productId, line.quantity])).toEqual([['p1', 2]]);
  });
});
