import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import type { ProductRecord } from '../../src/core/api/resources/products';
import { createPurchasingApi, type PurchasingApi, type PurchasingRecord } from '../../src/core/api/resources/purchasing';
import { formatMoney } from '../../src/core/format/money';
import PurchasingScreen from '../../src/core/screens/purchasing/PurchasingScreen.svelte';
import { lineName, PurchasingState, receiveBody } from '../../src/core/screens/purchasing/purchasingState.svelte';

describe('receiving and line names', () => {
  it('sends what is still open of each line, never below none', () => {
    const order = {
      id: 'po1',
      items: [
        { id: 'i1', quantityOrdered: 10, quantityReceived: 4 },
        { id: 'i2', quantityOrdered: 5, quantityReceived: 5 },
        { id: 'i3', quantityOrdered: 5, quantityReceived: 7 },
      ],
    };
    expect(receiveBody(order)).toEqual({
      notes: 'Received from purchasing screen',
      items: [
        { purchaseOrderItemId: 'i1', quantityReceived: 6 },
        { purchaseOrderItemId: 'i2', quantityReceived: 0 },
        { purchaseOrderItemId: 'i3', quantityReceived: 0 },
      ],
    });
  });

  it('names a stored line by its own name, else the listed product, else its id', () => {
    const products = [{ id: 'p1', name: 'Cola' }];
    expect(lineName({ productId: 'p1', productName: 'Cola 1L' }, products)).toBe('Cola 1L');
    expect(lineName({ productId: 'p1' }, products)).toBe('Cola');
    expect(lineName({ productId: 'p9' }, products)).toBe('p9');
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

describe('loading', () => {
  it('drops the answers of a location left before they came, and empties everything without one', async () => {
    const slow = deferred<PurchasingRecord[]>();
    const api = {
      vendors: async () => [{ id: 'v1', name: 'Acme' }],
      purchaseOrders: (locationId: string) => (locationId === 'old' ? slow.promise : Promise.resolve([{ id: 'po-new' }])),
    } as unknown as PurchasingApi;
    const products = async (locationId: string): Promise<ProductRecord[]> => [{ productId: `${locationId}-p`, name: 'Cola' }];
    const model = new PurchasingState({ api, products, readError: screenMessage, highlight: () => {} });
    const old = model.load('old');
    await model.load('new');
    slow.resolve([{ id: 'po-old' }]);
    await old;
    expect(model.orders.map((order) => order.id)).toEqual(['po-new']);
    expect(model.products).toEqual([{ id: 'new-p', name: 'Cola' }]);
    expect(model.vendorId).toBe('v1');
    expect(model.productId).toBe('new-p');
    await model.load('');
    expect([model.vendors, model.orders, model.products]).toEqual([[], [], []]);
  });
});

describe('the purchasing screen', () => {
  let view: ReturnType<typeof mount> | null = null;
  beforeEach(() => vi.useFakeTimers());
  afterEach(async () => {
    if (view) await unmount(view);
    view = null;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });

  async function settle() {
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
    }
  }

  function open(canManage: boolean) {
    const http = axios.create();
    const mock = new MockAdapter(http);
    mock.onGet('/purchasing/vendors').reply(200, [{ id: 'v1', name: 'Acme' }]);
    mock.onGet('/purchasing/purchase-orders').reply(200, [
      { id: 'po1', purchaseOrderNumber: 'PO-1', vendorName: 'Acme', status: 1, totalAmount: 25, items: [{ id: 'i1', productId: 'p1', quantityOrdered: 10, quantityReceived: 0, unitCost: 2.5 }] },
    ]);
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(PurchasingScreen, {
      target,
      props: {
        api: createPurchasingApi({ http } as unknown as ApiClient),
        products: async () => [{ id: 'p1', name: 'Cola' }],
        locationId: 'L1',
        formatMoney: (value: unknown) => formatMoney(value),
        readError: screenMessage,
        canManage,
      },
    });
    return { mock, target };
  }
  const button = (root: ParentNode, name: string) =>
    [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
  const input = (root: ParentNode, label: string) => root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;

  it('disables every write without purchasing.manage', async () => {
    const { target } = open(false);
    await settle();
    expect(target.querySelector('[data-pos-order-line]')?.textContent?.replace(/\s+/g, ' ')).toContain('Cola');
    for (const name of ['Add', 'Create PO', 'Receive open qty']) expect(button(target, name).disabled).toBe(true);
  });

  it('says why a refused order failed and keeps the form', async () => {
    const { mock, target } = open(true);
    mock.onPost('/purchasing/purchase-orders').reply(400, { error: 'invalid_purchase_order', message: 'Vendor is required' });
    await settle();
    const quantity = input(target, 'Quantity');
    quantity.value = '10';
    quantity.dispatchEvent(new Event('input', { bubbles: true }));
    button(target, 'Create PO').click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ vendorId: 'v1', locationId: 'L1', items: [{ productId: 'p1', quantityOrdered: 10, unitCost: 0 }] });
    expect(target.querySelector('[data-pos-purchasing-notice]')?.textContent?.trim()).toBe('Vendor is required');
    expect(input(target, 'Quantity').value).toBe('10');
  });
});
