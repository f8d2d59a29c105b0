process.env.TZ = 'Asia/Karachi';
import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createInventoryApi } from '../../src/core/api/resources/inventory';
import {
  controlAccess,
  DRAFT_PO_CREATED,
  InventoryControl,
  isActiveReservation,
  isOpenSuggestion,
  isOpenTransfer,
  isoOfLocal,
  NO_SUPPLIER_SUGGESTIONS,
  panelOfTab,
} from '../../src/core/screens/inventory/inventoryControl.svelte';
import type { SessionUser } from '../../src/core/session/sessionStore.svelte';

const COLA = { productId: 'cola', name: 'Cola', quantity: 5, reorderPoint: 10, costPrice: 0.8 };
const WATER = { productId: 'water', name: 'Water', quantity: 20, reorderPoint: 10, costPrice: '' };

const LISTS = [
  '/inventory/stocktakes',
  '/inventory/transfers',
  '/inventory/reservations',
  '/inventory/supplier-catalog',
  '/inventory/reorder-suggestions',
  '/inventory/wastage',
  '/inventory/recalls',
];

function till(items = [COLA, WATER], lists: Record<string, unknown[]> = {}) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  for (const path of LISTS) mock.onGet(path).reply(200, lists[path] ?? []);
  const control = new InventoryControl(createInventoryApi({ http } as unknown as ApiClient));
  control.locationId = 'L1';
  control.items = items;
  const writes = () => mock.history.filter((entry) => entry.method !== 'get');
  const body = (index = 0) => JSON.parse(String(writes()[index]?.data ?? 'null'));
  return { mock, control, writes, body };
}

describe('derived values', () => {
  it.each([
    [{ status: '4' }, false],
    [{ status: 'Cancelled' }, false],
    [{ status: 'Fulfilled' }, false],
    [{ status: 'approved' }, true],
    [{}, true],
  ])('transfer %j open: %s', (record, open) => expect(isOpenTransfer(record)).toBe(open));

  it('reads a missing status as an active reservation and an open suggestion', () => {
    expect(isActiveReservation({})).toBe(true);
    expect(isActiveReservation({ status: 'released' })).toBe(false);
    expect(isOpenSuggestion({})).toBe(true);
    expect(isOpenSuggestion({ status: 'dismissed' })).toBe(false);
  });

  it('counts low stock for "Reorder" only while no suggestion is open', () => {
    const { control } = till();
    expect(control.reorderCount).toBe(1);
    control.items = [...control.items, { productId: 'dish', quantity: 0, reorderPoint: 10, trackInventory: false }];
    expect(control.reorderCount).toBe(1);
    control.suggestions = [{ id: 's1' }, { id: 's2' }, { id: 's3', status: 'dismissed' }];
    expect(control.reorderCount).toBe(2);
  });

  it('names an item by its inventory name, else its id, else "Item"', () => {
    const { control } = till();
    expect([control.displayName('cola'), control.displayName('gone'), control.displayName(undefined)]).toEqual(['Cola', 'gone', 'Item']);
    expect(panelOfTab('Wastage')).toBe('wastage');
  });
});

describe('dates sent', () => {
  it.each([
    ['2026-05-01', '10:15', '2026-05-01T05:15:00.000Z'],
    ['2026-05-01', '', '2026-04-30T19:00:00.000Z'],
    ['', '', null],
    ['', '10:15', null],
  ])('%s %s → %s', (date, time, iso) => expect(isoOfLocal(date, time)).toBe(iso));
});

describe('numbers sent', () => {
  it.each([
    ['2.7', 2.7],
    ['0.05', 0.05],
    ['0', 1],
    ['', 1],
  ])('transfer quantity "%s" → %d', async (typed, sent) => {
    const { control, body, mock } = till();
    mock.onPost('/inventory/transfers').reply(201, {});
    Object.assign(control.forms.transfer, { productId: 'cola', toLocationId: ' L2 ', quantity: typed });
    await control.createTransfer();
    expect(body()).toEqual({
      fromLocationId: 'L1',
      toLocationId: 'L2',
      notes: null,
      items: [{ productId: 'cola', quantityRequested: sent, notes: null }],
    });
    expect(control.notice).toBe('Transfer created.');
  });

  it('fills the empty fields of a reservation, a supplier entry, a wastage log and a recall', async () => {
    const { control, body, mock } = till();
    mock.onPost('/inventory/reservations').reply(201, {});
    Object.assign(control.forms.reservation, { productId: 'cola', quantity: '', date: '2026-05-01', time: '10:15' });
    await control.createReservation();
    expect(body(0)).toMatchObject({ quantityReserved: 1, referenceId: null, expiresAt: '2026-05-01T05:15:00.000Z', notes: null });

    Object.assign(control.forms.supplier, { productId: 'cola', vendorId: 'V1', moq: '', leadDays: '2.9', unitCost: '' });
    await control.saveSupplierItem();
    expect(body(1)).toMatchObject({ vendorId: 'V1', minimumOrderQuantity: 1, leadTimeDays: 2, unitCost: 0.8, supplierName: null, isActive: true });
    Object.assign(control.forms.supplier, { productId: 'water', leadDays: '-3' });
    await control.saveSupplierItem();
    expect(body(2)).toMatchObject({ leadTimeDays: 0, unitCost: 0 });

    Object.assign(control.forms.wastage, { productId: 'cola', quantity: '', reason: ' Broken ' });
    await control.logWastage();
    expect(body(3)).toEqual({ locationId: 'L1', productId: 'cola', quantity: 1, unitCost: 0.8, reason: 'Broken', occurredAt: null });

    Object.assign(control.forms.recall, { productId: 'cola', quantity: '', title: ' Batch 7 ' });
    await control.openRecall();
    expect(body(4)).toMatchObject({ title: 'Batch 7', supplierReference: null, items: [{ productId: 'cola', affectedQuantity: 0, disposition: 'hold' }] });
  });
});

describe('an action needs a chosen item', () => {
  const actions: [string, (control: InventoryControl) => Promise<unknown>, string][] = [
    ['count', (c) => c.saveCountLine(), 'Choose an item to count.'],
    ['transfer', (c) => ((c.forms.transfer.toLocationId = 'L2'), c.createTransfer()), 'Choose an item to transfer.'],
    ['reservation', (c) => c.createReservation(), 'Choose an item to reserve.'],
    ['supplier', (c) => ((c.forms.supplier.vendorId = 'V1'), c.saveSupplierItem()), 'Choose an item for the supplier catalog.'],
    ['suggestion', (c) => c.createSuggestion(), 'Choose an item for reorder.'],
    ['wastage', (c) => ((c.forms.wastage.reason = 'Broken'), c.logWastage()), 'Choose an item for wastage.'],
    ['recall', (c) => ((c.forms.recall.title = 'Batch'), c.openRecall()), 'Choose an item for recall.'],
  ];
  it.each(actions)('%s shows its text and sends nothing, with items and without', async (_name, act, text) => {
    for (const items of [[COLA, WATER], []]) {
      const { control, mock } = till(items);
      await act(control);
      expect(control.error).toBe(text);
      expect(mock.history.length).toBe(0);
    }
  });
});

describe('the stocktake', () => {
  it('opens a cycle count of every item and chooses it for the count lines', async () => {
    const { control, mock, body } = till();
    mock.onPost('/inventory/stocktakes').reply(201, { id: 'st1' });
    await control.openCycleCount();
    expect(body()).toEqual({
      locationId: 'L1',
      scope: { mode: 'cycle-count', source: 'inventory-control' },
      notes: 'Cycle count opened from Inventory Control',
      lines: [
        { productId: 'cola', expectedQuantity: 5, countedQuantity: 5, unitCost: 0.8 },
        { productId: 'water', expectedQuantity: 20, countedQuantity: 20, unitCost: 0 },
      ],
    });
    expect([control.forms.count.stocktakeId, control.notice]).toEqual(['st1', 'Cycle count opened.']);
  });

  it('opens a manual stocktake for the first line, keeps it and clears count and reason', async () => {
    const { control, mock, body, writes } = till();
    mock.onPost('/inventory/stocktakes').reply(201, { id: 'st2' });
    mock.onPut('/inventory/stocktakes/st2/lines').reply(200, {});
    Object.assign(control.forms.count, { productId: 'cola', counted: '3', reason: 'shelf' });
    await control.saveCountLine();
    expect(body(0)).toEqual({ locationId: 'L1', scope: { mode: 'manual-count' }, notes: 'Manual stocktake from Inventory Control' });
    expect(body(1)).toEqual({ productId: 'cola', expectedQuantity: 5, countedQuantity: 3, unitCost: 0.8, reason: 'shelf' });
    expect(control.forms.count).toEqual({ stocktakeId: 'st2', productId: 'cola', counted: '', reason: '' });
    await control.saveCountLine();
    expect(writes().map((entry) => entry.method)).toEqual(['post', 'put', 'put']);
  });

  it('fails when the till opens no stocktake', async () => {
    const { control, mock, writes } = till();
    mock.onPost('/inventory/stocktakes').reply(201, {});
    control.forms.count.productId = 'cola';
    await control.saveCountLine();
    expect(control.error).toBe('Stocktake could not be opened');
    expect(writes().length).toBe(1);
  });
});

describe('the lists', () => {
  it('keeps this location\'s records and the open recalls', async () => {
    const { control, mock } = till([COLA], {
      '/inventory/stocktakes': [{ id: 'a', locationId: 'L1' }, { id: 'b', locationId: 'L9' }],
      '/inventory/wastage': [{ id: 'w', locationId: 'L9' }],
      '/inventory/reservations': [{ id: 'r', locationId: 'L1' }],
      '/inventory/recalls': [{ id: 'x' }, { id: 'y', status: 'closed' }],
      '/inventory/reorder-suggestions': { not: 'a list' } as unknown as unknown[],
    });
    await control.load();
    expect(control.stocktakes.map((row) => row.id)).toEqual(['a']);
    expect(control.wastage).toEqual([]);
    expect(control.reservations.map((row) => row.id)).toEqual(['r']);
    expect(control.recalls.map((row) => row.id)).toEqual(['x']);
    expect(control.suggestions).toEqual([]);
    const params = Object.fromEntries(mock.history.map((entry) => [entry.url, entry.params]));
    expect(params['/inventory/reorder-suggestions']).toEqual({ locationId: 'L1', status: 'open' });
    expect(params['/inventory/recalls']).toEqual({ status: 'open' });
    expect(params['/inventory/supplier-catalog']).toEqual({});
  });

  it('shows the answer\'s message when a list fails and keeps the lists', async () => {
    const { control, mock } = till([COLA], { '/inventory/stocktakes': [{ id: 'a', locationId: 'L1' }] });
    await control.load();
    mock.onGet('/inventory/wastage').reply(500, { message: 'Store locked' });
    await control.load();
    expect(control.error).toBe('Store locked');
    expect(control.stocktakes.length).toBe(1);
  });
});

describe('the draft purchase order', () => {
  it('needs a vendor-backed suggestion', async () => {
    const { control, mock } = till();
    control.suggestions = [{ id: 's1', locationId: 'L1' }];
    await control.createDraftPurchaseOrder();
    expect(control.error).toBe(NO_SUPPLIER_SUGGESTIONS);
    expect(mock.history.length).toBe(0);
  });

  it.each([
    [{ message: 'Draft purchase order generation is queued for desktop sync.' }, 'Draft purchase order generation is queued for desktop sync.'],
    [{ message: '' }, DRAFT_PO_CREATED],
  ])('says what the till did (%j)', async (answer, notice) => {
    const { control, mock, body } = till();
    mock.onPost('/inventory/reorder-suggestions/purchase-order').reply(201, answer);
    control.suggestions = [{ id: 's1', vendorId: 'V1' }, { id: 's2' }];
    await control.createDraftPurchaseOrder();
    expect(body()).toEqual({ locationId: 'L1', suggestionIds: ['s1'] });
    expect(control.notice).toBe(notice);
  });
});

describe('one action at a time', () => {
  it('sends nothing for a second action while one runs', async () => {
    const { control, mock, writes } = till();
    let finish: (value: [number, unknown]) => void = () => {};
    mock.onPost('/inventory/reorder-suggestions/generate').reply(() => new Promise((resolve) => (finish = resolve)));
    const first = control.generateReorder();
    await Promise.resolve();
    control.forms.wastage = { ...control.forms.wastage, productId: 'cola', reason: 'Broken' };
    expect(await control.logWastage()).toBe(false);
    expect(await control.openCycleCount()).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    finish([200, {}]);
    await first;
    expect(writes().map((entry) => entry.url)).toEqual(['/inventory/reorder-suggestions/generate']);
    expect(control.notice).toBe('Reorder suggestions generated.');
  });

  it('holds the action and its notice until the lists are read again, so the next one sees the new suggestion', async () => {
    const { control, mock, body } = till();
    let listed: ((value: [number, unknown]) => void) | undefined;
    mock.resetHandlers();
    for (const path of LISTS.filter((path) => path !== '/inventory/reorder-suggestions')) mock.onGet(path).reply(200, []);
    const stored = [{ id: 's2', locationId: 'L1', vendorId: 'V1' }];
    mock.onGet('/inventory/reorder-suggestions').reply(() => (listed ? [200, stored] : new Promise((resolve) => (listed = resolve))));
    mock.onPost('/inventory/reorder-suggestions').reply(201, { id: 's2' });
    mock.onPost('/inventory/reorder-suggestions/purchase-order').reply(201, {});
    control.forms.suggestion = { ...control.forms.suggestion, productId: 'water', vendorId: 'V1' };
    const created = control.createSuggestion();
    await vi.waitFor(() => expect(listed).toBeDefined());
    expect(control.notice).toBe('');
    expect(await control.createDraftPurchaseOrder()).toBe(false);
    expect(control.error).toBe('');
    listed!([200, stored]);
    await created;
    expect(control.notice).toBe('Reorder suggestion created.');
    await control.createDraftPurchaseOrder();
    expect(body(1)).toEqual({ locationId: 'L1', suggestionIds: ['s2'] });
  });
});

describe('downloads and keys', () => {
  it('saves the export under its name and shows a refusal in the error line', async () => {
    const { control, mock } = till();
    const saved: string[] = [];
    mock.onGet('/reports/export/inventory-stocktakes.csv').reply(200, new Blob(['a,b']));
    await control.downloadCsv('inventory-stocktakes', (_blob, name) => saved.push(name));
    expect(saved).toEqual(['inventory-stocktakes.csv']);
    mock.onGet('/reports/export/inventory-wastage.csv').reply(403, { message: 'You need data.export' });
    await control.downloadCsv('inventory-wastage', (_blob, name) => saved.push(name));
    expect([saved.length, control.error]).toEqual([1, 'You need data.export']);
  });

  it.each([
    ['inventory.manage', 'manage'],
    ['purchasing.manage', 'purchase'],
    ['inventory.stock_adjustment.approve', 'post'],
    ['data.export', 'export'],
  ] as const)('%s grants %s only', (key, act) => {
    const user = { id: 'u', username: 'c', role: 3, permissions: [key] } as unknown as SessionUser;
    const access = controlAccess(user);
    expect(Object.entries(access).filter(([, granted]) => granted).map(([name]) => name)).toEqual([act]);
  });
});
