import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { COMPLETED_ORDER_IDS_KEY, RESTAURANT_RESUME_ORDER_KEY } from '../../src/core/checkout/orderCompletion';
import { IdempotencyKeeper } from '../../src/core/checkout/idempotencyKeeper';
import { CANCEL_REASON, forgetPadMemory, KITCHEN_BUSY, NOTHING_NEW_FOR_KITCHEN, ONLY_OPEN_ORDERS, OrderPad, type OrderPadDeps } from '../../src/core/orderPad/orderPad.svelte';
import type { OrderPadState } from '../../src/core/orderPad/orderTabs';

const PARTS = { tenantId: 'ten', createdStamp: 'web:ten', locationId: 'L1', registerId: 'R1' };
const KEY = 'restaurant-order-pad-state-v2:ten:web%3Aten:L1:R1';

function savedTab(id: string, extra: Record<string, unknown> = {}) {
  return { id, snapshot: { items: [{ productId: 'p', productName: 'Tea', unitPrice: 80, quantity: 1, lineTotal: 80 }], orderType: 1 }, ...extra };
}

function fakePad(overrides: Partial<OrderPadDeps> = {}) {
  const remote: { state: unknown; writes: OrderPadState[] } = { state: null, writes: [] };
  const alerts: string[] = [];
  const deps: OrderPadDeps = {
    orders: {
      get: vi.fn(async () => ({ status: 0, items: [] })),
      create: vi.fn(async () => ({ id: 'o-new', receiptNumber: 'R-1', items: [] })),
      update: vi.fn(async () => ({})),
      recordPayments: vi.fn(async () => ({})),
      void: vi.fn(async () => ({})),
    },
    settings: { forRegister: async () => ({ restaurant: { defaultOrderType: 2 } }) },
    padState: {
      read: async () => remote.state,
      write: async (_registerId, _locationId, state) => void remote.writes.push(state as OrderPadState),
    },
    tables: async () => [],
    searchCustomers: async () => [],
    kitchenTickets: async () => [],
    cart: new CartStore({ storage: () => undefined }),
    dialogs: {
      alert: async (message: string) => void alerts.push(message),
      confirm: async () => true,
    },
    confirmPayment: async () => undefined,
    printReceipt: async (orderId) => ({ message: 'sent', orderId }),
    readReceipt: async () => ({}),
    openReceiptDialog: async () => undefined,
    notify: vi.fn(),
    completeOrder: vi.fn(),
    allowed: () => true,
    local: () => localStorage,
    session: () => sessionStorage,
    now: () => 1000,
    random: () => 'abcdef',
    keeper: new IdempotencyKeeper(() => 'key-1'),
    ...overrides,
  };
  return { pad: new OrderPad(deps), deps, remote, alerts };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  forgetPadMemory();
});

describe('restoring the tabs', () => {
  it('reads its own key, deletes the legacy and foreign keys, and lets the till copy win', async () => {
    localStorage.setItem(KEY, JSON.stringify({ activeOrderTabId: 'local', orderTabs: [savedTab('local')] }));
    localStorage.setItem('restaurant-order-pad-state-v1', '{}');
    localStorage.setItem('restaurant-order-pad-state-v2:other:x:L1:R1', '{}');
    const { pad, remote } = fakePad();
    remote.state = { activeOrderTabId: 'nope', orderTabs: [savedTab('remote-a'), savedTab('remote-b')] };
    await pad.loadSettings('R1');
    await pad.restore(PARTS);
    expect(pad.tabs.map((tab) => tab.id)).toEqual(['remote-a', 'remote-b']);
    expect(pad.activeId).toBe('remote-a');
    expect(pad.cart.items.map((line) => line.productName)).toEqual(['Tea']);
    expect(localStorage.getItem('restaurant-order-pad-state-v1')).toBeNull();
    expect(localStorage.getItem('restaurant-order-pad-state-v2:other:x:L1:R1')).toBeNull();
    expect(JSON.parse(localStorage.getItem(KEY)!).orderTabs).toHaveLength(2);
  });

  it('stores nothing locally while a part of the key is missing', async () => {
    const { pad } = fakePad();
    await pad.restore({ ...PARTS, createdStamp: '' });
    expect(pad.tabs).toHaveLength(1);
    expect(Object.keys(localStorage)).toEqual([]);
  });

  it('drops tabs of orders completed in this window', async () => {
    sessionStorage.setItem(COMPLETED_ORDER_IDS_KEY, JSON.stringify(['o-9']));
    localStorage.setItem(KEY, JSON.stringify({ orderTabs: [savedTab('done', { editingOrderId: 'o-9' })] }));
    const { pad } = fakePad();
    await pad.restore(PARTS);
    expect(pad.tabs.map((tab) => tab.id)).toEqual(['order-pad-1000-abcdef']);
    expect(pad.cart.orderType).toBe(2);
  });

  it('closes, with a notice, the till copy\'s tabs of orders paid or cancelled since it was saved', async () => {
    const { pad, deps, remote } = fakePad();
    const status: Record<string, number> = { 'o-open': 0, 'o-paid': 1, 'o-void': 2 };
    deps.orders.get = vi.fn(async (id: string) => ({ id, status: status[id], items: [] }));
    remote.state = {
      activeOrderTabId: 'void',
      orderTabs: Object.keys(status).map((id) => savedTab(id.slice(2), { editingOrderId: id, editingOrderReceipt: `R-${id.slice(2)}` })),
    };
    await pad.restore(PARTS);
    expect(pad.tabs.map((tab) => tab.id)).toEqual(['open']);
    expect(pad.activeId).toBe('open');
    expect(vi.mocked(deps.completeOrder).mock.calls).toEqual([['o-paid'], ['o-void']]);
    expect(vi.mocked(deps.notify).mock.calls.map(([notice]) => notice.message)).toEqual([
      'Order R-paid was paid on another screen or till, so its tab is closed. Start a new order for anything still to serve.',
      'Order R-void was cancelled on another screen or till, so its tab is closed. Start a new order for anything still to serve.',
    ]);
  });
});

describe('tabs', () => {
  it('closing the active tab activates the one before it; the last one leaves a fresh tab', async () => {
    localStorage.setItem(KEY, JSON.stringify({ activeOrderTabId: 'c', orderTabs: [savedTab('a'), savedTab('b'), savedTab('c')] }));
    const { pad } = fakePad();
    await pad.restore(PARTS);
    pad.requestClose(pad.tabs[2]);
    expect(pad.activeId).toBe('b');
    pad.removeTabs(() => true);
    expect(pad.tabs).toHaveLength(1);
    expect(pad.tabs[0].id).toBe('order-pad-1000-abcdef');
  });

  it('a completed order leaves the pad', async () => {
    localStorage.setItem(KEY, JSON.stringify({ activeOrderTabId: 'b', orderTabs: [savedTab('a'), savedTab('b', { editingOrderId: 'o-2' })] }));
    const { pad } = fakePad();
    await pad.restore(PARTS);
    pad.orderCompleted('o-2');
    expect(pad.tabs.map((tab) => tab.id)).toEqual(['a']);
    expect(pad.activeId).toBe('a');
  });
});

describe('cancelling a submitted order', () => {
  async function submittedPad(overrides: Partial<OrderPadDeps> = {}) {
    localStorage.setItem(KEY, JSON.stringify({ orderTabs: [savedTab('a', { editingOrderId: 'o-1', editingOrderReceipt: 'R-1' })] }));
    const made = fakePad(overrides);
    await made.pad.restore(PARTS);
    return made;
  }

  it.each([
    ['the order', { get: async () => ({ items: [{ kitchenStatus: 2 }] }) }, async () => []],
    ['the kitchen tickets', { get: async () => { throw new Error('down'); } }, async () => [{ orderId: 'o-1', items: [{ status: 3 }] }]],
  ])('refuses when %s says the kitchen cooks', async (_name, orders, kitchenTickets) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { pad, deps, alerts } = await submittedPad({ kitchenTickets });
    Object.assign(deps.orders, orders);
    await pad.cancelTab('a');
    expect(alerts).toEqual([KITCHEN_BUSY]);
    expect(deps.orders.void).not.toHaveBeenCalled();
    expect(pad.tabs.map((tab) => tab.id)).toEqual(['a']);
    warn.mockRestore();
  });

  it('voids a new order with the reason and removes its tab', async () => {
    const { pad, deps } = await submittedPad();
    await pad.cancelTab('a');
    expect(deps.orders.void).toHaveBeenCalledWith('o-1', CANCEL_REASON);
    expect(deps.completeOrder).toHaveBeenCalledWith('o-1');
    expect(pad.tabs.some((tab) => tab.editingOrderId === 'o-1')).toBe(false);
  });

  it('sends nothing without void.approve and keeps a refused tab', async () => {
    const denied = await submittedPad({ allowed: () => false });
    await denied.pad.cancelTab('a');
    expect(denied.deps.orders.void).not.toHaveBeenCalled();

    const refusal = Object.assign(new Error('Request failed'), { response: { status: 403, data: { code: 'permission_required', message: 'Permission required: void.approve' } } });
    const refused = await submittedPad();
    refused.deps.orders.void = vi.fn(async () => { throw refusal; });
    await refused.pad.cancelTab('a');
    expect(refused.pad.error).toBe('Permission required: void.approve');
    expect(refused.pad.tabs.map((tab) => tab.id)).toEqual(['a']);
  });
});

describe('loading an order back', () => {
  it.each([
    [1, ONLY_OPEN_ORDERS],
    [2, ONLY_OPEN_ORDERS],
  ])('refuses an order of status %s', async (status, text) => {
    const { pad, alerts, deps } = fakePad();
    deps.orders.get = async () => ({ id: 'o-5', status });
    await pad.restore(PARTS);
    sessionStorage.setItem(RESTAURANT_RESUME_ORDER_KEY, 'o-5');
    await pad.resumeHandedOff();
    expect(alerts).toEqual([text]);
    expect(sessionStorage.getItem(RESTAURANT_RESUME_ORDER_KEY)).toBeNull();
  });

  it('opens an open dine-in order in its own tab, even with every table taken', async () => {
    const { pad, deps } = fakePad({ tables: async () => [{ id: 'T1', name: 'T1', status: 2 }] });
    deps.orders.get = async () => ({
      id: 'o-5',
      status: 0,
      orderType: 2,
      diningTableId: 'T1',
      seatLabel: 'Table T1',
      guestCount: 4,
      receiptNumber: 'R-5',
      items: [{ productId: 'p', productName: 'Tea', unitPrice: 80, quantity: 2, lineTotal: 160 }],
    });
    await pad.restore(PARTS);
    await pad.refreshTables();
    sessionStorage.setItem(RESTAURANT_RESUME_ORDER_KEY, 'o-5');
    await pad.resumeHandedOff();
    expect(pad.activeId).toBe('order-pad-resume-o-5');
    expect(pad.active).toMatchObject({ editingOrderId: 'o-5', editingOrderReceipt: 'R-5', guestCount: 4, seatValue: 't:T1' });
    expect(pad.cart.orderType).toBe(2);
    expect(pad.unchanged).toBe(true);
  });

  // The till charges an order made a dine-in or a delivery the set charge; the pad starts there too.
  it.each([
    ['a takeaway takes the set charges', 1, [20, 30]],
    ['a dine-in keeps its own service charge', 2, [5, 30]],
    ['a delivery keeps its own delivery charge', 3, [20, 7]],
  ])('%s', async (_name, orderType, [service, delivery]) => {
    const { pad, deps } = fakePad({
      settings: { forRegister: async () => ({ restaurant: { defaultOrderType: 2, serviceChargeAmount: 20, deliveryChargeAmount: 30 } }) },
    });
    deps.orders.get = async () => ({ id: 'o-6', status: 0, orderType, serviceChargeAmount: 5, deliveryChargeAmount: 7, items: [] });
    await pad.loadSettings('R1');
    await pad.restore(PARTS);
    sessionStorage.setItem(RESTAURANT_RESUME_ORDER_KEY, 'o-6');
    await pad.resumeHandedOff();
    expect([pad.cart.serviceChargeAmount, pad.cart.deliveryChargeAmount]).toEqual([service, delivery]);
    expect(pad.unchanged).toBe(true);
  });
});

describe('the panel acts', () => {
  it('shows the charge the till stored for the order', async () => {
    const { pad, deps } = fakePad();
    await pad.restore(PARTS);
    pad.cart.setOrderType(2);
    pad.cart.addItem({ id: 'p', name: 'Tea', price: 80 });
    deps.orders.create = vi.fn(async () => ({ id: 'o-1', receiptNumber: 'R-1', items: [], serviceChargeAmount: 20, deliveryChargeAmount: 0 }));
    await pad.run('submit', 'R1', true);
    expect(pad.cart.serviceChargeAmount).toBe(20);
    expect(pad.cart.getServiceCharge()).toBe(20);
    expect(pad.unchanged).toBe(true);
  });

  it('keeps the key after a failure and settles it after success', async () => {
    const { pad, deps } = fakePad();
    await pad.restore(PARTS);
    pad.cart.addItem({ id: 'p', name: 'Tea', price: 80 });
    const failure = Object.assign(new Error('Request failed with status code 500'), { response: { status: 500, data: {} } });
    const create = vi.fn().mockRejectedValueOnce(failure).mockResolvedValueOnce({ id: 'o-1', receiptNumber: 'R-1', items: [] });
    deps.orders.create = create;
    await pad.run('submit', 'R1', true);
    expect(pad.error).toBe('A server error occurred. Please try again.');
    await pad.run('submit', 'R1', true);
    expect(create.mock.calls.map((call) => (call[1] as { idempotencyKey: string }).idempotencyKey)).toEqual(['key-1', 'key-1']);
    expect(pad.active).toMatchObject({ editingOrderId: 'o-1', editingOrderReceipt: 'R-1' });
    expect(pad.unchanged).toBe(true);
  });

  // The till's kitchen ticket of a change names only the dishes it added; none, and nothing prints.
  it.each([
    ['a new dish', [{ productName: 'Chai', quantity: 1 }], ['Chai']],
    ['nothing new', [], null],
  ])('prints the kitchen ticket of a change with %s', async (_name, items, printed) => {
    localStorage.setItem(KEY, JSON.stringify({ orderTabs: [savedTab('a', { editingOrderId: 'o-1', editingOrderReceipt: 'R-1' })] }));
    const { pad, deps } = fakePad();
    await pad.restore(PARTS);
    pad.cart.addItem({ id: 'p2', name: 'Chai', price: 80 });
    deps.orders.update = vi.fn(async () => ({ id: 'o-1', receiptNumber: 'R-1', kitchenTicket: { items } }));
    await pad.run('kitchen', 'R1', true);
    expect(pad.error).toBe('');
    expect(pad.kitchenTicket?.items.map((item) => item.productName) ?? null).toEqual(printed);
    if (printed === null) expect(deps.notify).toHaveBeenCalledWith(expect.objectContaining({ message: NOTHING_NEW_FOR_KITCHEN }));
  });

  // A tab whose order was settled elsewhere after the pad last read it: the till refuses the update.
  it.each([
    ['order_voided', 'Order R-1 was cancelled on another screen or till, so this change was not made and its tab is closed. Start a new order for anything still to serve.', []],
    ['order_already_paid', 'Order R-1 was paid on another screen or till, so this change was not made and its tab is closed. Start a new order for anything still to serve.', []],
    ['order_locked', 'Someone else is changing this order.', ['a']],
  ])('answers a 409 %s to an update in a sentence', async (code, sentence, kept) => {
    localStorage.setItem(KEY, JSON.stringify({ orderTabs: [savedTab('a', { editingOrderId: 'o-1', editingOrderReceipt: 'R-1' })] }));
    const { pad, deps } = fakePad();
    await pad.restore(PARTS);
    pad.cart.addItem({ id: 'p2', name: 'Chai', price: 80 });
    const refusal = Object.assign(new Error('Request failed with status code 409'), { response: { status: 409, data: { error: code, message: 'Someone else is changing this order.' } } });
    deps.orders.update = vi.fn(async () => { throw refusal; });
    await pad.run('kitchen', 'R1', true);
    expect(pad.error).toBe(sentence);
    expect(pad.tabs.filter((tab) => tab.editingOrderId).map((tab) => tab.id)).toEqual(kept);
    expect(deps.orders.create).not.toHaveBeenCalled();
  });
});
