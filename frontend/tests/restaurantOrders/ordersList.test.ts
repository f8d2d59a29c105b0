import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createOrdersApi } from '../../src/core/api/resources/orders';
import { RESTAURANT_RESUME_ORDER_KEY } from '../../src/core/checkout/orderCompletion';
import {
  cardTitle,
  dayFigures,
  dayRange,
  groupOrders,
  kitchenProgress,
  orderSummariesFrom,
  statusLabel,
} from '../../src/core/restaurantOrders/ordersList';
import { forgetOrdersCache, OrdersListState, type OrdersListDeps } from '../../src/core/restaurantOrders/ordersState.svelte';

const NOW = Date.parse('2026-03-10T07:00:00.000Z');

const ORDERS = orderSummariesFrom(
  [
    { id: 'paid', status: 1, totalAmount: 80, amountPaid: 80, createdAt: NOW - 3000 },
    { id: 'open', status: 0, totalAmount: 100, amountPaid: 30, createdAt: NOW - 2000, items: [{ kitchenStatus: 1 }, { status: 2 }] },
    { id: 'void', status: 2, totalAmount: 60, amountPaid: 0, createdAt: NOW - 1000 },
    { id: 'refunded', status: 3, totalAmount: 40, amountPaid: 40, createdAt: NOW },
    { status: 0, totalAmount: 999 },
  ],
  NOW,
);

describe('the restaurant orders list', () => {
  it('adds up the day without voided and refunded orders', () => {
    expect(ORDERS.map((order) => order.id)).toEqual(['paid', 'open', 'void', 'refunded']);
    expect(dayFigures(ORDERS)).toEqual({ dayTotal: 180, received: 110, pending: 70 });
    expect(ORDERS.map(statusLabel)).toEqual(['Paid', 'Open', 'Cancelled', 'Refunded']);
    expect(statusLabel({ status: 2, amountPaid: 5 })).toBe('Void');
    expect(statusLabel({ status: 7, amountPaid: 0 })).toBe('Unknown status');
  });

  it('groups open orders apart, newest first, with their kitchen progress', () => {
    const groups = groupOrders(ORDERS);
    expect(groups.attention.map((order) => order.id)).toEqual(['open']);
    expect(groups.completed.map((order) => order.id)).toEqual(['refunded', 'void', 'paid']);
    expect(kitchenProgress(groups.attention[0])).toBe('Cooking');
    expect(kitchenProgress(ORDERS[0])).toBe('Not fired');
  });

  it.each([
    [{ seatLabel: 'Guest Ali', tableName: '4' }, 'Guest Ali'],
    [{ tableName: '4' }, 'Table 4'],
    [{ tableName: 'table 4' }, 'table 4'],
    [{ tableName: 'Tablet corner' }, 'Table Tablet corner'],
    [{ customerName: 'Sara' }, 'Sara'],
    [{}, 'R-1'],
  ])('titles %o "%s"', (fields, title) => {
    expect(cardTitle({ seatLabel: null, tableName: null, customerName: null, receiptNumber: 'R-1', ...fields })).toBe(title);
  });

  it('covers the till\'s local day from midnight to midnight', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Karachi';
    try {
      expect(dayRange(new Date('2026-03-10T07:00:00.000Z'))).toEqual({
        startDate: '2026-03-09T19:00:00.000Z',
        endDate: '2026-03-10T19:00:00.000Z',
      });
    } finally {
      process.env.TZ = zone;
    }
  });
});

describe('acts on an order', () => {
  const http = axios.create();
  let mock: MockAdapter;
  beforeEach(() => {
    mock = new MockAdapter(http);
    forgetOrdersCache();
    window.sessionStorage.clear();
  });
  afterEach(() => mock.restore());

  function screenWith(granted: string[], overrides: Partial<OrdersListDeps> = {}) {
    const client = { http } as unknown as ApiClient;
    const dialogs = {
      alert: vi.fn(async () => undefined),
      confirm: vi.fn(async () => true),
      prompt: vi.fn(async (_message: string, fallback?: string) => fallback ?? null),
      toast: vi.fn(() => 1),
    };
    const deps: OrdersListDeps = {
      orders: createOrdersApi(client),
      settings: { forRegister: async () => ({ defaultCurrency: 'PKR', hardware: { printerPaperWidth: 58 } }) },
      dialogs,
      allowed: (key) => granted.includes(key),
      navigate: vi.fn(),
      sessionStorage: () => window.sessionStorage,
      completeOrder: vi.fn(),
      printReceipt: vi.fn(async () => ({ message: 'sent', orderId: 'o', skipped: true })),
      readReceiptWithWait: vi.fn(async () => ({})),
      openReceiptDialog: vi.fn(async () => undefined),
      now: () => new Date(NOW),
      ...overrides,
    };
    return { model: new OrdersListState(deps), deps, dialogs };
  }

  const OPEN = { id: 'O1', receiptNumber: 'R-9', status: 0, totalAmount: 100, amountPaid: 0, createdAt: NOW };

  it('sends no void without void.approve, and cancels with the reason when granted', async () => {
    mock.onGet('/orders/register/reg-1/summary').reply(200, [OPEN]);
    mock.onPost('/orders/O1/void').reply(200, { ...OPEN, status: 2 });
    const denied = screenWith([]);
    await denied.model.open('reg-1', 'loc-1');
    await denied.model.voidOrder(denied.model.orders[0]);
    expect(denied.dialogs.prompt).not.toHaveBeenCalled();
    expect(mock.history.post).toHaveLength(0);

    const granted = screenWith(['void.approve']);
    await granted.model.open('reg-1', 'loc-1');
    await granted.model.voidOrder(granted.model.orders[0]);
    expect(granted.dialogs.prompt).toHaveBeenCalledWith('Cancel R-9. Enter a reason:', 'Cancelled before payment', { title: 'Cancel order' });
    expect(granted.dialogs.confirm).toHaveBeenCalledWith('Cancel R-9? This order will be marked cancelled.', { title: 'Cancel order', tone: 'danger' });
    expect(mock.history.post[0].params).toEqual({ reason: 'Cancelled before payment' });
    expect(granted.deps.completeOrder).toHaveBeenCalledWith('O1');
    const range = mock.history.get.at(-1)?.params;
    expect(range).toMatchObject({ limit: 500, startDate: dayRange(new Date(NOW)).startDate });
  });

  it('shows a refused void through its sentence', async () => {
    mock.onGet('/orders/register/reg-1/summary').reply(200, [{ ...OPEN, amountPaid: 40, status: 1 }]);
    mock.onPost('/orders/O1/void').reply(403, { error: 'permission_required', message: 'Permission void.approve is required.' });
    const { model, deps } = screenWith(['void.approve']);
    await model.open('reg-1', 'loc-1');
    await model.voidOrder(model.orders[0]);
    expect(model.error).toBe('Permission void.approve is required.');
    expect(deps.completeOrder).not.toHaveBeenCalled();
  });

  it('hands an open order to the order pad and refuses a closed one', async () => {
    mock.onGet('/orders/register/reg-1/summary').reply(200, [OPEN, { ...OPEN, id: 'O2', status: 1 }]);
    const { model, deps, dialogs } = screenWith([]);
    await model.open('reg-1', 'loc-1');
    const [first, second] = model.orders;
    await model.view(second);
    expect(dialogs.alert).toHaveBeenCalledWith('Only open orders can be loaded into the Order Pad.', { title: 'Order Pad' });
    await model.view(first);
    expect(window.sessionStorage.getItem(RESTAURANT_RESUME_ORDER_KEY)).toBe('O1');
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard/quick-order');
  });

  it.each([
    ['a skipped job', async () => ({ message: 'skipped', orderId: 'O1', skipped: true })],
    ['a failed print', async () => Promise.reject(new Error('printer offline'))],
  ])('shows the receipt on screen after %s', async (_case, printReceipt) => {
    mock.onGet('/orders/register/reg-1/summary').reply(200, [OPEN]);
    mock.onGet('/orders/O1/receipt').reply(200, { receiptNumber: 'R-9' });
    const { model, deps } = screenWith([], { printReceipt: vi.fn(printReceipt) });
    await model.open('reg-1', 'loc-1');
    await model.print(model.orders[0]);
    expect(deps.printReceipt).toHaveBeenCalledWith('O1', { restaurant: true });
    expect(deps.openReceiptDialog).toHaveBeenCalledWith(expect.objectContaining({ receipt: { receiptNumber: 'R-9' }, restaurant: true, paperWidthMm: 58 }));
    expect(deps.readReceiptWithWait).not.toHaveBeenCalled();
  });

  it('moves on to the new day past midnight, and only then', async () => {
    let now = new Date(2026, 2, 10, 23, 59);
    mock.onGet('/orders/register/reg-1/summary').reply(200, []);
    const { model } = screenWith([], { now: () => now });
    await model.open('reg-1', 'loc-1');
    await model.followDay();
    expect(mock.history.get).toHaveLength(1);
    now = new Date(2026, 2, 11, 0, 1);
    await model.followDay();
    expect(mock.history.get.map((request) => request.params.startDate)).toEqual([
      new Date(2026, 2, 10).toISOString(),
      new Date(2026, 2, 11).toISOString(),
    ]);
  });

  it('keeps the cached list when a reload fails', async () => {
    mock.onGet('/orders/register/reg-1/summary').replyOnce(200, [OPEN]).onGet('/orders/register/reg-1/summary').reply(500, {});
    const first = screenWith([]);
    await first.model.open('reg-1', 'loc-1');
    const again = screenWith([]);
    const opening = again.model.open('reg-1', 'loc-1');
    expect(again.model.orders.map((order) => order.id)).toEqual(['O1']);
    await opening;
    expect(again.model.orders.map((order) => order.id)).toEqual(['O1']);
    expect(again.model.error).toBe('A server error occurred. Please try again.');
  });
});
