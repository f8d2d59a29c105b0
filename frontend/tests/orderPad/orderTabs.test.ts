import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clampRatio, ratioRange, readRatio } from '../../src/core/checkout/panelRatio';
import {
  KITCHEN_TIMED_OUT,
  kitchenDate,
  kitchenPrintJob,
  kitchenTicketOf,
  sendKitchenTicket,
  type KitchenPrintDeps,
  type KitchenTicket,
} from '../../src/core/orderPad/kitchenTicket';
import {
  diningRoomFull,
  guestValue,
  orderBody,
  padLineOf,
  padStorageKey,
  PANEL_RATIO_KEY,
  ORDER_PANEL_BOUNDS,
  repairState,
  restaurantSettingsFrom,
  sameAsSubmitted,
  seatLabelOf,
  selectionFor,
  tabTitle,
  tablesFrom,
  tenantParts,
  newTab,
  type OrderTab,
  type TabCart,
} from '../../src/core/orderPad/orderTabs';
import { StateSaver } from '../../src/core/orderPad/padReceipt';

const defaults = { orderType: 2, serviceChargeAmount: 50, deliveryChargeAmount: 100 };

const line = (productId: string, quantity = 1, extra: Record<string, unknown> = {}) =>
  padLineOf({ id: productId, productId, productName: productId, unitPrice: 100, quantity, taxRate: 0, lineTotal: 100 * quantity, ...extra });

function tab(extra: Partial<OrderTab> = {}): OrderTab {
  return { ...newTab('order-pad-1-abcdef', 1, defaults), ...extra };
}

describe('the saved state is repaired on load', () => {
  it.each([
    ['no tabs', { orderTabs: [] }],
    ['only blank ids', { orderTabs: [{ id: '  ' }, { id: 7 }, null] }],
    ['not an object', 'state'],
  ])('refuses %s', (_name, raw) => {
    expect(repairState(raw, defaults, 5)).toBeNull();
  });

  it('activates the first tab when the active id names none', () => {
    const state = repairState({ activeOrderTabId: 'gone', orderTabs: [{ id: 'a' }, { id: 'b' }] }, defaults, 5);
    expect(state?.activeOrderTabId).toBe('a');
  });

  it.each([0, 1000, 'x', 2.5])('guest count %s becomes 1', (count) => {
    expect(repairState({ orderTabs: [{ id: 'a', guestCount: count }] }, defaults, 5)?.orderTabs[0].guestCount).toBe(1);
  });

  it('fills a missing order type and charges from the restaurant settings', () => {
    const repaired = repairState({ orderTabs: [{ id: 'a', snapshot: { items: [{ productId: 'p', quantity: 0 }] } }] }, defaults, 5)!;
    expect(repaired.orderTabs[0].snapshot).toMatchObject({ orderType: 2, serviceChargeAmount: 50, deliveryChargeAmount: 100 });
    expect(repaired.orderTabs[0].snapshot.items[0]).toMatchObject({ productName: 'Unnamed product', quantity: 1 });
  });
});

describe('order targets', () => {
  it('round-trips a guest name through "g:"', () => {
    const value = guestValue('Ali & Sons');
    expect(value).toBe('g:Ali%20%26%20Sons');
    expect(selectionFor(value, [], [])).toEqual({ guestName: 'Ali & Sons', label: 'Ali & Sons' });
  });

  it('shows an undecodable guest unchanged', () => {
    expect(selectionFor('g:%E0%A4', [], []).label).toBe('%E0%A4');
  });

  it('labels unknown tables and customers', () => {
    expect(selectionFor('t:9', [], []).label).toBe('Table');
    expect(selectionFor('c:9', [], []).label).toBe('Guest');
  });

  it.each([
    [{ tableId: 't', label: '5' }, 'Table 5'],
    [{ tableId: 't', label: 'table 5' }, 'table 5'],
    [{ tableId: 't', label: 'TABLE 5' }, 'TABLE 5'],
    [{ customerId: 'c', label: '  Ali ' }, 'Ali'],
    [{ guestName: ' ', label: ' ' }, null],
    [{ label: '' }, null],
  ])('seat label of %j is %s', (selection, label) => {
    expect(seatLabelOf(selection)).toBe(label);
  });
});

describe('tab titles', () => {
  it.each([
    [
      'submitted',
      tab({ editingOrderId: 'o-1', editingOrderReceipt: 'R-7', seatSelection: { tableId: 't', label: '5' } }),
      0,
      'R-7.Dine IN.Table 5',
    ],
    ['with a seat', tab({ seatSelection: { tableId: 't', label: '5' } }), 0, 'Table 5.Dine-In'],
    ['without a seat', tab(), 1, 'Order 2'],
    ['submitted without a seat', tab({ editingOrderId: 'abc' }), 0, 'abc.Dine IN.Guest'],
  ])('%s', (_name, entry, index, title) => {
    expect(tabTitle(entry, index)).toBe(title);
  });
});

describe('a tab compared with what was submitted', () => {
  const cart = (items = [line('b'), line('a')], extra: Partial<TabCart> = {}): TabCart => ({
    items,
    discountAmount: 0,
    discountPercent: 0,
    customerId: null,
    orderType: 2,
    serviceChargeAmount: 0,
    deliveryChargeAmount: 0,
    ...extra,
  });
  const submitted = tab({
    editingOrderId: 'o',
    guestCount: 3,
    submittedGuestCount: 3,
    submittedSnapshot: cart([line('a'), line('b')]),
    submittedSeatSelection: { label: '' },
  });

  it('lines in another order are equal', () => {
    expect(sameAsSubmitted(submitted, cart())).toBe(true);
  });

  it('a changed guest count alone differs', () => {
    expect(sameAsSubmitted({ ...submitted, guestCount: 4 }, cart())).toBe(false);
  });

  it('without a submitted snapshot only the lines count', () => {
    const bare = tab({ editingOrderId: 'o', submittedItems: [line('a')], guestCount: 9 });
    expect(sameAsSubmitted(bare, cart([line('a')], { discountPercent: 10 }))).toBe(true);
    expect(sameAsSubmitted(bare, cart([line('a', 2)]))).toBe(false);
  });
});

describe('the order body', () => {
  const base = {
    cart: { items: [line('p1', 2)], discountAmount: 0, discountPercent: 0, customerId: null, orderType: 2, serviceChargeAmount: 25, deliveryChargeAmount: 40 },
    discount: 0,
    selection: { tableId: 'T1', label: 'T1' },
    guestCount: 3,
  };

  it('a new dine-in order', () => {
    const body = orderBody({ ...base, includeItems: true, create: { idempotencyKey: 'k-1', payments: [] } });
    expect(JSON.stringify(body)).toBe(
      '{"discountAmount":0,"orderType":2,"serviceChargeAmount":25,"deliveryChargeAmount":0,"customerId":null,"diningTableId":"T1",' +
        '"guestCount":3,"seatLabel":"Table T1","items":[{"id":"p1","productId":"p1","itemCode":null,"productName":"p1","name":"p1",' +
        '"unitPrice":100,"quantity":2,"taxRate":0,"lineTotal":200,"modifiers":[],"modifierTotal":0}],"idempotencyKey":"k-1","payments":[]}',
    );
  });

  it('an update without line changes', () => {
    const body = orderBody({ ...base, cart: { ...base.cart, orderType: 1 }, selection: { label: '' }, includeItems: false });
    expect(JSON.stringify(body)).toBe(
      '{"discountAmount":0,"orderType":1,"serviceChargeAmount":0,"deliveryChargeAmount":0,"customerId":null,"diningTableId":null,"guestCount":null,"seatLabel":null}',
    );
  });
});

describe('the splitter', () => {
  it.each([
    [0, [0.18, 0.45]],
    [1000, [0.32, 0.45]],
    [700, [0.45, 0.45]],
  ])('width %s', (width, range) => {
    const [low, high] = ratioRange(ORDER_PANEL_BOUNDS, width);
    expect(low).toBeCloseTo(range[0], 6);
    expect(high).toBeCloseTo(range[1], 6);
  });

  it.each(['0', '1', 'x'])('a stored %s gives 0.25', (stored) => {
    localStorage.setItem(PANEL_RATIO_KEY, stored);
    expect(clampRatio(ORDER_PANEL_BOUNDS, 0, readRatio(PANEL_RATIO_KEY) ?? ORDER_PANEL_BOUNDS.initial)).toBe(0.25);
  });
});

describe('storage keys', () => {
  it('encodes every part', () => {
    expect(padStorageKey('restaurant-order-pad-state-v2:', { tenantId: ' t/1 ', createdStamp: 'a:b', locationId: 'L 1', registerId: 'R%' })).toBe(
      'restaurant-order-pad-state-v2:t%2F1:a%3Ab:L%201:R%25',
    );
  });

  it('has no key while a part is missing', () => {
    expect(padStorageKey('p:', { tenantId: 't', createdStamp: '', locationId: 'L', registerId: 'R' })).toBeNull();
  });

  it.each([
    [{ tenantId: 'T', createdAt: '' }, null, { tenantId: 'T', createdStamp: 'web:T' }],
    [null, { tenant: { id: 'U', created_at: '2026-01-01' } }, { tenantId: 'U', createdStamp: '2026-01-01' }],
    [null, { TenantId: 'V', tenantCreatedAt: 'x' }, { tenantId: 'V', createdStamp: 'x' }],
    [null, null, { tenantId: '', createdStamp: '' }],
  ])('tenant parts from %j and %j', (status, user, parts) => {
    expect(tenantParts(status, user)).toEqual(parts);
  });
});

describe('the till copy of the tabs', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const state = (tabs = 1) => ({ version: 1, activeOrderTabId: 'a', orderTabs: Array.from({ length: tabs }, () => tab()) });

  it('sends once, 1500 ms after the last of five changes', () => {
    const sent: unknown[] = [];
    const saver = new StateSaver(async (value) => void sent.push(value), window);
    for (let i = 0; i < 5; i += 1) {
      saver.changed(state());
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(1299);
    expect(sent).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(sent).toHaveLength(1);
  });

  it('sends nothing without tabs, and once on leaving', () => {
    const sent: unknown[] = [];
    const saver = new StateSaver(async (value) => void sent.push(value), window);
    saver.changed(state(0));
    vi.advanceTimersByTime(5000);
    expect(sent).toHaveLength(0);
    saver.changed(state());
    saver.flush(state());
    vi.advanceTimersByTime(5000);
    expect(sent).toHaveLength(1);
  });
});

describe('dine-in capacity', () => {
  it.each([
    [[{ id: 'a', status: 2 }, { id: 'b', status: 1, currentOrderId: 'o' }], true],
    [[{ id: 'a', status: 2 }, { id: 'b', status: 1 }], false],
    [[], false],
  ])('%j full: %s', (tables, full) => {
    expect(diningRoomFull(tablesFrom(tables))).toBe(full);
  });
});

describe('restaurant settings', () => {
  it('uses the defaults without a usable section', () => {
    expect(restaurantSettingsFrom({ restaurant: { defaultOrderType: 'x' } })).toMatchObject({
      missing: true,
      settings: { defaultOrderType: 2, serviceChargeAmount: 0, requireCardLast4: true, skipPaymentConfirmation: false, fee: 0 },
    });
  });

  it('reads the section, payments and fee', () => {
    const { settings, missing } = restaurantSettingsFrom({
      restaurant: { defaultOrderType: 1, serviceChargeAmount: 20, menuTileShowPriceWithTax: false },
      payments: { requireCardLast4: false, skipPaymentConfirmation: true },
      fbr: { enabled: true, posId: 'P1', posFeeAmount: 1 },
    });
    expect(missing).toBe(false);
    expect(settings).toMatchObject({ defaultOrderType: 1, serviceChargeAmount: 20, menuTileShowPriceWithTax: false, requireCardLast4: false, skipPaymentConfirmation: true, fee: 1 });
  });
});

describe('the kitchen ticket', () => {
  const ticket: KitchenTicket = { orderId: 'o', receiptNumber: 'R-1', date: '', seatLabel: 'Table 1', orderTypeLabel: 'Dine-In', items: [{ itemCode: 'C1', productName: 'Chicken', quantity: 2, modifiers: [] }] };

  it.each([
    [58, 'Mm58', [5, 27]],
    [72, 'Mm72', [6, 36]],
    [76, 'Mm80', [7, 41]],
    [80, 'Mm80', [7, 41]],
  ])('a %s mm printer', (width, paper, widths) => {
    const job = kitchenPrintJob(ticket, 'P', width, 'now');
    expect(job.paper_size).toBe(paper);
    expect(job.options).toEqual({ code_page: 0, encode: 'ACCENT_REMOVER', use_gbk: false });
    const table = job.sections.find((section) => 'Table' in section) as { Table: { column_widths: number[]; body: { text: string }[][] } };
    expect(table.Table.column_widths).toEqual(widths);
    expect(table.Table.body[1].map((cell) => cell.text)).toEqual(['2x', '[C1] Chicken']);
  });

  it('prints each add-on on a row of its own under its dish, without a price', () => {
    const dressed: KitchenTicket = { ...ticket, items: [{ ...ticket.items[0], modifiers: ['Hot', 'Extra butter'] }, { itemCode: '', productName: 'Chai', quantity: 1, modifiers: [] }] };
    const job = kitchenPrintJob(dressed, 'P', 80, 'now');
    const table = job.sections.find((section) => 'Table' in section) as { Table: { body: { text: string }[][] } };
    expect(table.Table.body.slice(1).map((row) => row.map((cell) => cell.text))).toEqual([
      ['2x', '[C1] Chicken'],
      ['', '+ Hot'],
      ['', '+ Extra butter'],
      ['1x', 'Chai'],
    ]);
  });

  it.each([
    ['1700000000', 1_700_000_000_000],
    ['1700000000000', 1_700_000_000_000],
    ['2026-01-02T03:04:05Z', Date.parse('2026-01-02T03:04:05Z')],
  ])('reads the date %s', (text, time) => {
    expect(kitchenDate(text)?.getTime()).toBe(time);
  });

  it('has no date for nonsense', () => {
    expect(kitchenDate('soon')).toBeNull();
  });

  it("takes the answer's kitchenTicket fields", () => {
    const built = kitchenTicketOf({
      orderId: 'o',
      receiptNumber: 'R-1',
      now: new Date(0),
      seatLabel: 'Table 1',
      orderTypeLabel: 'Dine-In',
      lines: [line('p')],
      answer: { kitchenTicket: { receiptNumber: 'K-9', date: 'then', items: [{ sku: ' S1 ', name: 'Tea', quantity: 3, modifiers: [{ name: 'Sugar' }] }] } },
    });
    expect(built).toMatchObject({ receiptNumber: 'K-9', date: 'then', seatLabel: 'Table 1', items: [{ itemCode: 'S1', productName: 'Tea', quantity: 3, modifiers: ['Sugar'] }] });
  });

  describe('sending', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const deps = (extra: Partial<KitchenPrintDeps> = {}): KitchenPrintDeps => ({
      inShell: () => true,
      hardwareConfig: async () => ({ printerPort: 'Kitchen', printerPaperWidthMm: 80 }),
      listPrinters: async () => [{ name: 'Kitchen' }, { name: 'Bar' }],
      invoke: vi.fn(async () => undefined) as KitchenPrintDeps['invoke'],
      printedAt: () => 'now',
      ...extra,
    });

    it('sends nothing without a configured printer, not to the first one listed either', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      for (const printerPort of ['', 'COM3']) {
        const invoke = vi.fn();
        const answer = await sendKitchenTicket(deps({ hardwareConfig: async () => ({ printerPort }), invoke }), ticket);
        expect(answer).toEqual({ sent: false });
        expect(invoke).not.toHaveBeenCalled();
      }
      warn.mockRestore();
    });

    it('gives up after 12 s', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const sending = sendKitchenTicket(deps({ invoke: (() => new Promise(() => undefined)) as KitchenPrintDeps['invoke'] }), ticket);
      await vi.advanceTimersByTimeAsync(12_000);
      expect(await sending).toEqual({ sent: false });
      expect(warn).toHaveBeenCalledWith(KITCHEN_TIMED_OUT);
      warn.mockRestore();
    });

    it('reports a sent ticket', async () => {
      expect(await sendKitchenTicket(deps(), ticket)).toEqual({ sent: true });
    });
  });
});
