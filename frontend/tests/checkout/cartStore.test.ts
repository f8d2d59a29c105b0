import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CART_STORAGE_KEY, CartStore } from '../../src/core/checkout/cartStore.svelte';
import {
  ACTIVE_CHECKOUT_ORDER_KEY,
  CHECKOUT_RESUME_ORDER_KEY,
  COMPLETED_ORDER_IDS_KEY,
  completeOrderHandoff,
  ORDER_COMPLETED_EVENT,
  RESTAURANT_RESUME_ORDER_KEY,
} from '../../src/core/checkout/orderCompletion';

const stored = () => JSON.parse(window.localStorage.getItem(CART_STORAGE_KEY)!);
const newCart = () => new CartStore({ now: () => 1_700_000_000_000, randomBase36: () => 'a1b2' });

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});

describe('cart store lines', () => {
  it('adds the same product twice as one line of 2 and fills a missing item code', () => {
    const cart = newCart();
    cart.addItem({ id: 'p1', name: 'Cola', price: 2.5, taxRate: 0.17 });
    cart.addItem({ id: 'p1', name: 'Cola', sku: 'COLA-1', price: 2.5, taxRate: 0.17 });
    expect(cart.items).toEqual([
      {
        id: 'p1',
        productId: 'p1',
        itemCode: 'COLA-1',
        productName: 'Cola',
        unitPrice: 2.5,
        quantity: 2,
        taxRate: 0.17,
        productTaxRate: 0.17,
        lineTotal: 5,
      },
    ]);
    expect(stored()).toEqual({ state: expect.objectContaining({ items: cart.items }), version: 1 });
  });

  it('falls back for a blank id, a blank name and numbers that are not finite', () => {
    const cart = newCart();
    cart.addItem({ id: ' ', name: '', price: Number.NaN, taxRate: Number.POSITIVE_INFINITY });
    expect(cart.items[0]).toMatchObject({
      id: 'unknown-product',
      productName: 'Unnamed product',
      unitPrice: 0,
      productTaxRate: null,
      lineTotal: 0,
    });
  });

  it('makes a new line per product with modifiers, its total the price and the deltas', () => {
    const cart = newCart();
    const modifiers = [{ priceDelta: 1.5 }, { priceDelta: 0.5 }];
    cart.addItemWithModifiers({ id: 'burger', name: 'Burger', price: 10 }, modifiers);
    cart.addItemWithModifiers({ id: 'burger', name: 'Burger', price: 10 }, modifiers);
    cart.addItemWithModifiers({ id: 'burger', name: 'Burger', price: 10 }, []);
    expect(cart.items).toHaveLength(3);
    expect(cart.items[0]).toMatchObject({ id: 'burger-1700000000000-a1b2', lineTotal: 12, modifierTotal: 2, quantity: 1 });
    expect(cart.items[2]).toMatchObject({ id: 'burger', lineTotal: 10 });
    cart.updateQty('burger-1700000000000-a1b2', 3);
    expect(cart.items[0]).toMatchObject({ quantity: 3, lineTotal: 36, modifierTotal: 6 });
  });

  it('removes a line at quantity 0, counts a negative price as 0 and reprices with the modifiers', () => {
    const cart = newCart();
    cart.addItem({ id: 'a', name: 'A', price: 4 });
    cart.addItemWithModifiers({ id: 'b', name: 'B', price: 4 }, [{ priceDelta: 1 }]);
    const withModifiers = cart.items[1].id;
    cart.updateQty('a', 3);
    expect(cart.items[0]).toMatchObject({ quantity: 3, lineTotal: 12 });
    cart.updatePrice('a', -5);
    expect(cart.items[0]).toMatchObject({ unitPrice: 0, lineTotal: 0 });
    cart.updatePrice(withModifiers, 6);
    expect(cart.items[1]).toMatchObject({ unitPrice: 6, lineTotal: 7 });
    cart.updateQty('a', 0);
    expect(cart.items.map((line) => line.id)).toEqual([withModifiers]);
    cart.removeItem(withModifiers);
    expect(cart.items).toEqual([]);
  });

  it('retaxes every line from its product rate when a universal mode is set', () => {
    const cart = newCart();
    cart.addItem({ id: 'none', name: 'No rate', price: 10 });
    cart.addItem({ id: 'exempt', name: 'Exempt', price: 10, taxRate: 0 });
    cart.addItem({ id: 'own', name: 'Own', price: 10, taxRate: 0.05 });
    expect(cart.items.map((line) => line.taxRate)).toEqual([0, 0, 0.05]);
    cart.setTaxPolicy({ mode: 'universal_exempt', universalRate: 0.17 });
    expect(cart.items.map((line) => line.taxRate)).toEqual([0.17, 0, 0.17]);
    cart.setTaxPolicy({ mode: 'universal_fallback', universalRate: 0.17 });
    expect(cart.items.map((line) => line.taxRate)).toEqual([0.17, 0, 0.05]);
    // A line added later takes the policy in force.
    cart.addItem({ id: 'later', name: 'Later', price: 10 });
    expect(cart.items[3].taxRate).toBe(0.17);
    // The policy is the register's, never stored with the basket.
    expect(stored().state).not.toHaveProperty('taxPolicy');
  });

  it('computes subtotal and tax once per line list', () => {
    const cart = newCart();
    cart.addItem({ id: 'a', name: 'A', price: 10, taxRate: 0.1 });
    const items = cart.items;
    const reads = vi.fn();
    Object.defineProperty(items[0], 'lineTotal', {
      get() {
        reads();
        return 10;
      },
    });
    cart.getSubtotal();
    cart.getTaxTotal();
    cart.getTotal();
    cart.getEffectiveDiscount();
    // One pass over the lines for every total shown.
    expect(reads).toHaveBeenCalledTimes(1);
    // A discount leaves the list as it was (saving it reads the line, the totals do not).
    cart.setDiscount(1);
    reads.mockClear();
    expect(cart.getTotal()).toBe(10);
    expect(reads).not.toHaveBeenCalled();
  });
});

describe('cart store order fields', () => {
  it('keeps the two discounts exclusive', () => {
    const cart = newCart();
    cart.setDiscount(5);
    cart.setDiscountPercent(10);
    expect([cart.discountAmount, cart.discountPercent]).toEqual([0, 10]);
    cart.setDiscount(3);
    expect([cart.discountAmount, cart.discountPercent]).toEqual([3, 0]);
  });

  it.each([
    [{}, { orderType: 1, serviceChargeAmount: 0, deliveryChargeAmount: 0 }],
    [{ preserveOrderMode: true }, { orderType: 3, serviceChargeAmount: 4, deliveryChargeAmount: 6 }],
  ])('clear(%o) empties the basket and keeps %o', (options, kept) => {
    const cart = newCart();
    cart.addItem({ id: 'a', name: 'A', price: 10 });
    cart.setDiscountPercent(10);
    cart.setCustomer('c1');
    cart.setOrderType(3);
    cart.setServiceChargeAmount(4);
    cart.setDeliveryCharge(6);
    cart.clear(options);
    expect({ items: cart.items, discountAmount: cart.discountAmount, discountPercent: cart.discountPercent }).toEqual({
      items: [],
      discountAmount: 0,
      discountPercent: 0,
    });
    expect(cart.customerId).toBeUndefined();
    expect({
      orderType: cart.orderType,
      serviceChargeAmount: cart.serviceChargeAmount,
      deliveryChargeAmount: cart.deliveryChargeAmount,
    }).toEqual(kept);
    expect(stored().state).toMatchObject({ items: [], ...kept });
  });

  it('hydrates a parked basket with the defaults for what it lacks', () => {
    const cart = newCart();
    cart.hydrateFromSuspend({
      items: [{ productId: 'p', productName: 'P', unitPrice: 3, quantity: 0 }, { productId: 'q', unitPrice: 2, quantity: 2, lineTotal: 3.5, taxRate: 0.1 }],
      discountPercent: 5,
      customerId: 'c9',
    });
    expect(cart.items[0]).toMatchObject({ id: 'p', quantity: 1, lineTotal: 3, taxRate: 0 });
    expect(cart.items[1]).toMatchObject({ id: 'q', productName: 'Unnamed product', quantity: 2, lineTotal: 3.5, taxRate: 0.1 });
    expect([cart.discountPercent, cart.customerId, cart.orderType]).toEqual([5, 'c9', 1]);
  });
});

describe('cart store persistence', () => {
  const line = { id: 'p', productId: 'p', itemCode: null, productName: 'P', unitPrice: 2, quantity: 3, taxRate: 0, productTaxRate: null, lineTotal: 6 };

  it('ignores a stored cart of another version or without a list of lines', () => {
    for (const value of [
      { state: { items: [line] }, version: 2 },
      { state: { items: 'nope' }, version: 1 },
      'not json {',
    ]) {
      window.localStorage.setItem(CART_STORAGE_KEY, typeof value === 'string' ? value : JSON.stringify(value));
      expect(newCart().items).toEqual([]);
    }
  });

  it('brings a version 1 cart back with the defaults for missing fields', () => {
    window.localStorage.setItem(CART_STORAGE_KEY, JSON.stringify({ state: { items: [line], discountPercent: 10 }, version: 1 }));
    const cart = newCart();
    expect(cart.items).toEqual([line]);
    expect({
      discountAmount: cart.discountAmount,
      discountPercent: cart.discountPercent,
      customerId: cart.customerId,
      orderType: cart.orderType,
      serviceChargeAmount: cart.serviceChargeAmount,
      deliveryChargeAmount: cart.deliveryChargeAmount,
    }).toEqual({ discountAmount: 0, discountPercent: 10, customerId: undefined, orderType: 1, serviceChargeAmount: 0, deliveryChargeAmount: 0 });
    expect(cart.getTotal()).toBe(5.4);
  });

  it('reads the key once and carries on when a write is refused', () => {
    const getItem = vi.fn(() => null);
    const setItem = vi.fn(() => {
      throw new Error('QuotaExceededError');
    });
    const storage = { getItem, setItem } as unknown as Storage;
    const cart = new CartStore({ storage: () => storage });
    cart.addItem({ id: 'a', name: 'A', price: 1 });
    cart.addItem({ id: 'a', name: 'A', price: 1 });
    expect(cart.items[0].quantity).toBe(2);
    expect(getItem).toHaveBeenCalledTimes(1);
    expect(setItem).toHaveBeenCalledTimes(2);
  });
});

describe('order-completion hand-off', () => {
  it('keeps the last 50 ids without repeats', () => {
    for (let i = 1; i <= 55; i++) completeOrderHandoff(`o${i}`);
    completeOrderHandoff('o30');
    const ids = JSON.parse(window.sessionStorage.getItem(COMPLETED_ORDER_IDS_KEY)!);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe('o6');
    expect(ids.at(-1)).toBe('o30');
    expect(ids.filter((id: string) => id === 'o30')).toHaveLength(1);
  });

  it('removes only the keys that hold the id, drops the order-pad tabs editing it, and tells the window once', () => {
    window.sessionStorage.setItem(CHECKOUT_RESUME_ORDER_KEY, 'o1');
    window.sessionStorage.setItem(RESTAURANT_RESUME_ORDER_KEY, 'o2');
    window.sessionStorage.setItem(ACTIVE_CHECKOUT_ORDER_KEY, 'o1');
    const pad = 'restaurant-order-pad-state-v2:t:c:l:r';
    const onlyTab = 'restaurant-order-pad-state-v2:t:c:l:r2';
    window.localStorage.setItem(
      pad,
      JSON.stringify({
        version: 1,
        activeOrderTabId: 'tab-1',
        orderTabs: [
          { id: 'tab-1', editingOrderId: 'o1' },
          { id: 'tab-2', editingOrderId: null },
        ],
      }),
    );
    window.localStorage.setItem(onlyTab, JSON.stringify({ version: 1, activeOrderTabId: 'x', orderTabs: [{ id: 'x', editingOrderId: 'o1' }] }));
    window.localStorage.setItem('restaurant-order-pad-state-v1', JSON.stringify({ orderTabs: [{ editingOrderId: 'o1' }] }));
    const heard = vi.fn();
    window.addEventListener(ORDER_COMPLETED_EVENT, heard);
    completeOrderHandoff('o1');
    window.removeEventListener(ORDER_COMPLETED_EVENT, heard);

    expect(window.sessionStorage.getItem(CHECKOUT_RESUME_ORDER_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(ACTIVE_CHECKOUT_ORDER_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(RESTAURANT_RESUME_ORDER_KEY)).toBe('o2');
    expect(JSON.parse(window.localStorage.getItem(pad)!)).toEqual({
      version: 1,
      activeOrderTabId: 'tab-2',
      orderTabs: [{ id: 'tab-2', editingOrderId: null }],
    });
    expect(window.localStorage.getItem(onlyTab)).toBeNull();
    expect(window.localStorage.getItem('restaurant-order-pad-state-v1')).not.toBeNull();
    expect(heard).toHaveBeenCalledTimes(1);
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toEqual({ orderId: 'o1' });
  });
});
