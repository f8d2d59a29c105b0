import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createCustomersApi } from '../../src/core/api/resources/customers';
import { createOrdersApi } from '../../src/core/api/resources/orders';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { checkoutKeyAction } from '../../src/core/checkout/checkoutKeys';
import { CheckoutSale, OPEN_ORDER_FAILED } from '../../src/core/checkout/checkoutSale.svelte';
import { ACTIVE_CHECKOUT_ORDER_KEY, CHECKOUT_RESUME_ORDER_KEY } from '../../src/core/checkout/orderCompletion';
import { SaleTabs } from '../../src/core/checkout/saleTabs.svelte';

const GOLD = { id: 'c-1', name: 'Ali Khan', phoneNumber: '0300123', loyaltyPoints: 120.9, loyaltyTier: 'gold' };

function checkout(confirmAnswer = true) {
  const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
  const mock = new MockAdapter(http);
  const client = { http } as unknown as ApiClient;
  const cart = new CartStore({ storage: () => undefined });
  const sale = new CheckoutSale({
    cart,
    customers: createCustomersApi(client),
    orders: createOrdersApi(client),
    promotions: null,
    session: () => window.sessionStorage,
  });
  let next = 0;
  const confirm = vi.fn(async () => confirmAnswer);
  const tabs = new SaleTabs({ sale, confirm, newId: () => `tab-${++next}` });
  return { mock, cart, sale, tabs, confirm };
}

const labels = (tabs: SaleTabs) => tabs.tabs.map((tab) => [tab.label, tabs.lineCount(tab)]);
const product = (id: string, price = 10) => ({ id, name: `Product ${id}`, sku: `SKU-${id}`, price, taxRate: 0.17 });

beforeEach(() => window.sessionStorage.clear());

describe('sale tabs', () => {
  it('renumbers the tabs after closing the middle one and keeps the active basket', async () => {
    const { cart, tabs, confirm } = checkout();
    cart.addItem(product('a'));
    await tabs.newSale();
    cart.addItem(product('b'));
    cart.addItem(product('c'));
    await tabs.newSale();
    cart.addItem(product('d'));
    expect(labels(tabs)).toEqual([['Sale 1', 1], ['Sale 2', 2], ['Sale 3', 1]]);

    await tabs.close(tabs.tabs[1].id);
    expect(confirm).toHaveBeenCalledWith('Discard Sale 2?', { title: 'Close sale tab' });
    expect(labels(tabs)).toEqual([['Sale 1', 1], ['Sale 2', 1]]);
    expect(tabs.activeId).toBe(tabs.tabs[1].id);
    expect(cart.items.map((line) => line.productId)).toEqual(['d']);
  });

  it('keeps a tab with lines when the discard is refused, and closing the only tab leaves an empty "Sale 1"', async () => {
    const refusing = checkout(false);
    refusing.cart.addItem(product('a'));
    await refusing.tabs.close(refusing.tabs.activeId);
    expect(labels(refusing.tabs)).toEqual([['Sale 1', 1]]);

    const { cart, sale, tabs } = checkout();
    cart.addItem(product('a'));
    sale.setCoupon('save10');
    const first = tabs.activeId;
    await tabs.close(first);
    expect(labels(tabs)).toEqual([['Sale 1', 0]]);
    expect(tabs.activeId).not.toBe(first);
    expect([cart.items.length, sale.coupon]).toEqual([0, '']);
  });

  it('stops "New sale" at 8 tabs while F2 opens a ninth', async () => {
    const { tabs } = checkout();
    for (let i = 0; i < 7; i++) await tabs.newSale();
    expect([tabs.tabs.length, tabs.canOpenNew]).toEqual([8, false]);
    await tabs.newSale();
    expect(tabs.tabs.length).toBe(8);
    await tabs.newSale(true);
    expect(tabs.tabs.map((tab) => tab.label).at(-1)).toBe('Sale 9');
  });

  it('parks and restores lines, discounts, customer, coupon and split rows, and resets the method to cash', async () => {
    const { mock, cart, sale, tabs } = checkout();
    mock.onGet('/customers/c-1').reply(200, GOLD);
    mock.onGet('/customers/c-1/store-credit').reply(200, { customerId: 'c-1', storeCreditCents: 2500, balance: 25 });
    cart.addItem(product('a', 100));
    cart.addItem(product('a', 100));
    cart.setDiscountPercent(10);
    await sale.customer.attach(GOLD);
    sale.setCoupon('save10');
    sale.payment.method = 3;
    sale.payment.splitRows = [
      { method: 1, amount: '50', referenceNumber: '' },
      { method: 2, amount: '0', referenceNumber: 'x' },
      { method: 3, amount: '70.5', referenceNumber: 'R-9' },
    ];
    const first = tabs.activeId;

    await tabs.newSale();
    expect([cart.items.length, cart.discountPercent, cart.customerId, sale.coupon, sale.customer.customer]).toEqual([0, 0, undefined, '', null]);
    expect(sale.payment.splitRows).toEqual([{ method: 1, amount: '', referenceNumber: '' }]);
    cart.addItem(product('b'));

    await tabs.switchTo(first);
    expect(cart.items.map((line) => [line.productId, line.quantity, line.itemCode])).toEqual([['a', 2, 'SKU-a']]);
    expect([cart.discountPercent, cart.customerId, sale.coupon]).toEqual([10, 'c-1', 'SAVE10']);
    expect(sale.customer.customer?.name).toBe('Ali Khan');
    expect(sale.customer.balance).toBe(25);
    expect(sale.payment.splitRows).toEqual([
      { method: 1, amount: '50', referenceNumber: '' },
      { method: 3, amount: '70.5', referenceNumber: 'R-9' },
    ]);
    expect(sale.payment.method).toBe(1);

    // Wrapping to the other tab with Ctrl+Tab's step; a customer that can no longer be read keeps its id.
    await tabs.step(1);
    expect(cart.items.map((line) => line.productId)).toEqual(['b']);
    mock.onGet('/customers/c-1').reply(500);
    await tabs.step(-1);
    expect([cart.customerId, sale.customer.customer]).toEqual(['c-1', null]);
  });
});

describe('opening an order in checkout', () => {
  const ORDER = {
    id: 'o-1',
    status: 0,
    customerId: 'c-1',
    discountAmount: 5,
    discountPercent: 0,
    couponCode: 'spring',
    items: [
      { id: 'row-1', productId: 'p1', productName: 'Cola', unitPrice: 2.5, quantity: 2, taxRate: 0.17, lineTotal: 5 },
      { productId: 'p2', name: 'Tea', price: 4, qty: 3, total: 12 },
    ],
  };

  it('takes the resume key once, fills the cart and records the active order until it completes', async () => {
    const { mock, cart, sale } = checkout();
    mock.onGet('/orders/o-1').reply(200, ORDER);
    mock.onGet('/customers/c-1').reply(200, GOLD);
    mock.onGet('/customers/c-1/store-credit').reply(200, { balance: 0 });
    window.sessionStorage.setItem(CHECKOUT_RESUME_ORDER_KEY, 'o-1');
    await sale.resumeFromSession();
    expect(window.sessionStorage.getItem(CHECKOUT_RESUME_ORDER_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(ACTIVE_CHECKOUT_ORDER_KEY)).toBe('o-1');
    expect(cart.items.map((line) => [line.id, line.productName, line.unitPrice, line.quantity, line.taxRate, line.lineTotal])).toEqual([
      ['p1', 'Cola', 2.5, 2, 0.17, 5],
      ['p2', 'Tea', 4, 3, 0, 12],
    ]);
    expect([cart.discountAmount, cart.customerId, sale.coupon, sale.customer.customer?.name]).toEqual([5, 'c-1', 'SPRING', 'Ali Khan']);

    sale.orderCompleted('another');
    expect(cart.items.length).toBe(2);
    // The hand-off has already removed the session key when the event arrives.
    window.sessionStorage.removeItem(ACTIVE_CHECKOUT_ORDER_KEY);
    sale.orderCompleted('o-1');
    expect([cart.items.length, sale.activeOrderId]).toEqual([0, null]);
  });

  it('says so when the order cannot be read', async () => {
    const { mock, cart, sale } = checkout();
    mock.onGet('/orders/o-9').reply(404);
    window.sessionStorage.setItem(CHECKOUT_RESUME_ORDER_KEY, 'o-9');
    await sale.resumeFromSession();
    expect([sale.error, cart.items.length, window.sessionStorage.getItem(ACTIVE_CHECKOUT_ORDER_KEY)]).toEqual([OPEN_ORDER_FAILED, 0, null]);
  });
});

describe('checkout keys', () => {
  const input = document.createElement('input');
  const body = document.body;
  const cases: Array<[string, KeyboardEventInit, EventTarget, unknown]> = [
    ['F2', { key: 'F2' }, body, { kind: 'newSale' }],
    ['Ctrl+L', { key: 'l', ctrlKey: true }, input, { kind: 'focusSearch' }],
    ['Alt+3', { key: '£', code: 'Digit3', altKey: true }, input, { kind: 'selectMethod', method: 3 }],
    ['Alt+8', { key: '8', code: 'Digit8', altKey: true }, body, null],
    ['Ctrl+Shift+Tab', { key: 'Tab', ctrlKey: true, shiftKey: true }, body, { kind: 'nextTab', direction: -1 }],
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, input, { kind: 'complete' }],
    ['Ctrl+W outside a field', { key: 'w', ctrlKey: true }, body, { kind: 'closeTab' }],
    ['Ctrl+W in a field', { key: 'w', ctrlKey: true }, input, null],
    ['a plain letter', { key: 'w' }, body, null],
  ];
  it.each(cases)('%s', (_name, init, target, action) => {
    const event = new KeyboardEvent('keydown', init);
    Object.defineProperty(event, 'target', { value: target });
    expect(checkoutKeyAction(event)).toEqual(action);
  });
});
