import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { effectiveTaxRate } from '../../src/core/checkout/taxPolicy';
import { createModifierClient, type ModifierGroup } from '../../src/core/menu/modifierClient';
import {
  ALL_TAB,
  categoryTabs,
  columnsFor,
  isMealItem,
  itemsForTab,
  menuItemFrom,
  mergeItems,
  offeredItems,
  submittedProducts,
  themeAt,
  themeOf,
  tilePrice,
  type MenuItem,
} from '../../src/core/orderPad/menuGrid';
import { raiseMenuInvalidation } from '../../src/core/menu/menuInvalidation';
import { cachedModifiers, forgetMenuPadCache, MenuPad, type MenuPadDeps } from '../../src/core/orderPad/menuPad.svelte';
import { chosenModifiers, confirmLabel, optionDeltaText, SELECT_REQUIRED, toggleOption, type PickerChoice } from '../../src/core/orderPad/modifierPicker';

const item = (id: string, categoryId: string | null, extra: Partial<MenuItem> = {}): MenuItem => ({
  id,
  itemCode: '',
  name: id,
  price: 100,
  taxRate: null,
  categoryId,
  categoryName: categoryId ? `Name ${categoryId}` : null,
  imageUrl: null,
  ...extra,
});

// Product-list order: P1 (C1), P2 (C2), P3 (C1), P4 (C2), P5 (none).
const ITEMS = [item('P1', 'C1'), item('P2', 'C2'), item('P3', 'C1'), item('P4', 'C2'), item('P5', null)];
const ids = (items: readonly MenuItem[]) => items.map((entry) => entry.id);
const board = (productIds: string[], categoryIds: string[]) => ({ productIds, categoryIds });

describe('the menu grid', () => {
  it.each([
    ['products first in board order, then the sections', board(['P3', 'P1'], ['C2']), ['P3', 'P1', 'P2', 'P4']],
    ['a section alone', board([], ['C2']), ['P2', 'P4']],
    ['no list offers everything', board([], []), ['P1', 'P2', 'P3', 'P4', 'P5']],
    ['no board offers everything', null, ['P1', 'P2', 'P3', 'P4', 'P5']],
    ['a board naming no loaded item offers none', board(['gone'], ['C9']), []],
  ])('offers %s', (_case, active, wanted) => {
    expect(ids(offeredItems(ITEMS, active))).toEqual(wanted);
  });

  it('orders "All" by tab position, uncategorised last, and themes tabs by position modulo 8', () => {
    const categories = [{ id: 'C2', name: 'Mains' }, { id: 'C1', name: 'Starters' }, { id: 'C7', name: 'Unused' }];
    const extra = item('P6', null, { categoryName: 'Only on item' });
    const offered = [...ITEMS, extra];
    const tabs = categoryTabs(offered, categories);
    expect(tabs.map((tab) => tab.name)).toEqual(['Mains', 'Starters', 'Only on item']);
    expect(ids(itemsForTab(offered, tabs, ALL_TAB))).toEqual(['P2', 'P4', 'P1', 'P3', 'P6', 'P5']);
    expect(ids(itemsForTab(offered, tabs, 'C1'))).toEqual(['P1', 'P3']);
    expect(themeAt(0)).toBe(themeAt(8));
    expect(themeAt(1)).not.toBe(themeAt(0));
    expect(themeOf(item('P5', null, { categoryName: null }), tabs)).toBe(themeAt(0));
    expect(themeOf(ITEMS[0], tabs)).toBe(themeAt(1));
  });

  it.each([
    [{ itemCode: 'COMBO-1', name: 'Two burgers' }, true],
    [{ itemCode: 'meal-2', name: 'Rice bowl' }, true],
    [{ itemCode: '', name: 'Family Deal' }, true],
    [{ itemCode: 'X-1', name: 'Mealworm soup' }, false],
    [{ itemCode: 'BRG-1', name: 'Burger' }, false],
  ])('marks %o as a meal: %s', (entry, meal) => {
    expect(isMealItem(entry)).toBe(meal);
  });

  it('prices a tile before and after tax, or after tax only', () => {
    const rate = effectiveTaxRate({ mode: 'per_product', universalRate: 0 }, 0.17);
    expect(tilePrice(100, rate, true)).toEqual({ net: 100, percentText: '17% tax', gross: 117 });
    expect(tilePrice(100, rate, false)).toEqual({ net: null, percentText: null, gross: 117 });
    expect(tilePrice(80, 0.125, true).percentText).toBe('12.5% tax');
  });

  it.each([
    [1200, 4],
    [1120, 4],
    [1119, 3],
    [840, 3],
    [600, 2],
    [560, 2],
    [559, 1],
    [0, 1],
  ])('gives a %i px grid %i columns', (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it('reads tiles from products and merges a page in place', () => {
    expect(menuItemFrom({ productId: 'abcdefghij', unitPrice: 'x', sku: 'S-1' })).toMatchObject({
      id: 'abcdefghij',
      name: 'Unnamed item abcdefgh',
      itemCode: 'S-1',
      price: 0,
      taxRate: null,
    });
    expect(menuItemFrom({ name: 'No id' })).toBeNull();
    const merged = mergeItems([item('A', null), item('B', null)], [item('B', null, { name: 'B2' }), item('C', null)]);
    expect(merged.map((entry) => entry.name)).toEqual(['A', 'B2', 'C']);
  });

  it('sums the submitted lines per product with their furthest kitchen status', () => {
    const strip = submittedProducts([
      { productId: 'P1', productName: 'Biryani', quantity: 2, unitPrice: 450, kitchenStatus: 1 },
      { productId: 'P1', productName: 'Biryani', quantity: 1, unitPrice: 450, status: 2 },
      { productId: 'P2', name: 'Chai', quantity: 1, price: 80 },
      { productId: 'P1', productName: 'Biryani', quantity: 1, unitPrice: 450, modifierTotal: 120.5, modifiers: [{ name: 'Extra raita', priceDelta: 120.5 }] },
    ]);
    expect(strip.map((line) => [line.productId, line.quantity, line.kitchenStatus, line.addOns, line.unitPrice])).toEqual([
      ['P1', 3, 2, [], 450],
      ['P2', 1, 0, [], 80],
      ['P1', 1, 0, ['Extra raita'], 570.5],
    ]);
  });
});

const group = (id: string, minSelect: number, maxSelect: number, deltas: number[]): ModifierGroup => ({
  id,
  name: id,
  minSelect,
  maxSelect,
  modifiers: deltas.map((priceDelta, index) => ({ id: `${id}-${index}`, name: `${id} ${index}`, priceDelta })),
});

describe('the modifier picker', () => {
  it('replaces the one choice of a single group and ignores a tap beyond the limit', () => {
    const single = group('size', 0, 1, [0, 0]);
    const pair = group('extras', 0, 2, [10, 20, 30]);
    let choice: PickerChoice = {};
    choice = toggleOption(choice, single, 'size-0');
    choice = toggleOption(choice, single, 'size-1');
    expect(choice.size).toEqual(['size-1']);
    for (const id of ['extras-0', 'extras-1', 'extras-2']) choice = toggleOption(choice, pair, id);
    expect(choice.extras).toEqual(['extras-0', 'extras-1']);
    choice = toggleOption(choice, pair, 'extras-0');
    expect(choice.extras).toEqual(['extras-1']);
  });

  it.each([
    ['a required group without a choice', [group('spice', 1, 1, [0, 50])], {}, SELECT_REQUIRED],
    ['deltas 50 and 30', [group('a', 0, 2, [50, 30])], { a: ['a-0', 'a-1'] }, 'Add to order  +Rs 80.00'],
    ['deltas 120.50 and 0.25', [group('a', 0, 2, [120.5, 0.25])], { a: ['a-0', 'a-1'] }, 'Add to order  +Rs 120.75'],
    ['a negative delta alone', [group('a', 0, 1, [-20])], { a: ['a-0'] }, 'Add to order'],
    ['nothing chosen in an optional group', [group('a', 0, 1, [50])], {}, 'Add to order'],
  ])('labels the confirm button for %s', (_case, groups, choice, label) => {
    expect(confirmLabel(groups, choice)).toBe(label);
  });

  it('hands the chosen options over in group and option order', () => {
    const groups = [group('a', 0, 3, [1, 2, 3]), group('b', 0, 2, [4, 5])];
    const choice = { b: ['b-1', 'b-0'], a: ['a-2', 'a-0'] };
    expect(chosenModifiers(groups, choice).map((modifier) => modifier.modifierId)).toEqual(['a-0', 'a-2', 'b-0', 'b-1']);
    expect(chosenModifiers(groups, choice)[0]).toEqual({ modifierId: 'a-0', name: 'a 0', priceDelta: 1 });
  });

  it.each([
    [0, ''],
    [50, ' +Rs 50.00'],
    [-20.4, ' \u2212Rs 20.40'],
    [120.5, ' +Rs 120.50'],
    [99.999, ' +Rs 100.00'],
  ])('shows a delta of %d to the cent as "%s"', (delta, text) => {
    expect(optionDeltaText(delta)).toBe(text);
  });
});

describe('the menu of a location', () => {
  const http = axios.create();
  let mock: MockAdapter;
  beforeEach(() => {
    mock = new MockAdapter(http);
    forgetMenuPadCache();
  });
  afterEach(() => mock.restore());

  function padWith(overrides: Partial<MenuPadDeps> = {}): MenuPad {
    const modifiers = createModifierClient({ http }, { inShell: () => false });
    return new MenuPad({
      listProducts: async ({ page }) => {
        const all = Array.from({ length: 250 }, (_, index) => ({ id: `p${index}`, name: `Dish ${index}`, price: 10 }));
        return { items: all.slice((page - 1) * 100, page * 100), total: 250 };
      },
      listCategories: async () => [],
      modifiersForProducts: (productIds) => modifiers.forProducts(productIds),
      modifiersForProduct: (productId) => modifiers.forProduct(productId),
      revision: () => 0,
      ...overrides,
    });
  }

  it('shares one request among taps on a product whose add-ons are unknown', async () => {
    mock.onPost('/modifiers/for-products').reply(500);
    mock.onGet('/modifiers/for-product/p1').reply(200, [{ id: 'g', name: 'Spice Level', minSelect: 1, maxSelect: 1, modifiers: [] }]);
    const pad = padWith();
    await pad.open('loc-1');
    const [first, second] = await Promise.all([pad.modifiersFor('p1'), pad.modifiersFor('p1')]);
    expect(first).toBe(second);
    expect(first?.[0].name).toBe('Spice Level');
    await pad.modifiersFor('p1');
    expect(mock.history.get.filter((request) => request.url === '/modifiers/for-product/p1')).toHaveLength(1);
  });

  it('prefetches the add-ons of each page once and merges further pages', async () => {
    mock.onPost('/modifiers/for-products').reply((config) => {
      const { productIds } = JSON.parse(config.data) as { productIds: string[] };
      return [200, { [productIds[0]]: [{ id: 'g', name: 'Extras', minSelect: 0, maxSelect: 1, modifiers: [] }] }];
    });
    const pad = padWith();
    await pad.open('loc-1');
    expect([pad.items.length, pad.total, pad.hasMore]).toEqual([100, 250, true]);
    await pad.loadMore();
    await pad.loadMore();
    expect([pad.items.length, pad.hasMore]).toEqual([250, false]);
    const batches = mock.history.post.map((request) => (JSON.parse(request.data) as { productIds: string[] }).productIds.length);
    expect(batches).toEqual([100, 100, 50]);
    expect(await pad.modifiersFor('p100')).toHaveLength(1);
    expect(await pad.modifiersFor('p101')).toEqual([]);
    expect(mock.history.get).toHaveLength(0);
  });

  it('reads every add-on again on a refresh, and after a menu change made while no pad listened', async () => {
    let extras: unknown[] = [];
    mock.onPost('/modifiers/for-products').reply(() => [200, { p0: [{ id: 'g', name: 'Extras', minSelect: 0, maxSelect: 1, modifiers: extras }] }]);
    const pad = padWith();
    await pad.open('loc-1');
    expect((await pad.modifiersFor('p0'))?.[0].modifiers).toEqual([]);
    extras = [{ id: 'butter', name: 'Extra butter', priceDelta: 120.5 }];
    await pad.refresh();
    expect((await pad.modifiersFor('p0'))?.[0].modifiers.map((option) => option.name)).toEqual(['Extra butter']);
    expect(mock.history.post).toHaveLength(2);

    extras = [];
    raiseMenuInvalidation('loc-1');
    expect(cachedModifiers('p0')).toBeUndefined();
  });

  it('answers a failed add-on request with null, and a failed load with its sentence', async () => {
    mock.onPost('/modifiers/for-products').reply(500);
    mock.onGet(/\/modifiers\/for-product\//).reply(500);
    const pad = padWith();
    await pad.open('loc-1');
    expect(await pad.modifiersFor('p2')).toBeNull();
    const broken = padWith({ listProducts: () => Promise.reject(new Error('down')) });
    await broken.open('loc-2');
    expect(broken.error).toBe('Failed to load menu');
  });

  it('keeps a location menu for the page, and drops it for an invalidation of its location', async () => {
    let lists = 0;
    const listProducts: MenuPadDeps['listProducts'] = async () => {
      lists += 1;
      return { items: [{ id: `v${lists}`, name: 'Dish' }], total: 1 };
    };
    mock.onPost('/modifiers/for-products').reply(200, {});
    await padWith({ listProducts }).open('loc-1');
    const again = padWith({ listProducts });
    await again.open('loc-1');
    expect(lists).toBe(1);
    await again.invalidate({ locationId: 'loc-other' });
    expect(lists).toBe(1);
    await again.invalidate({ locationId: 'loc-1' });
    await again.invalidate({});
    expect(lists).toBe(3);
    expect(ids(again.items)).toEqual(['v3']);
  });
});
