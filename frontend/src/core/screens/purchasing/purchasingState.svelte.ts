import type { ProductRecord } from '../../api/resources/products';
import type { PurchasingApi, PurchasingRecord, ReceiveBody } from '../../api/resources/purchasing';
import { finiteOr0 } from '../../format/money';

// The purchasing screen: the store's vendors, its purchase orders and the products they are for.

export const LOAD_FAILED = 'Failed to load purchasing';
export const RECEIVE_NOTE = 'Received from purchasing screen';
export const PRODUCTS_PAGE = { page: 1, pageSize: 100 } as const;

export interface PurchasingDeps {
  api: PurchasingApi;
  products: (locationId: string, query: { page: number; pageSize: number }) => Promise<ProductRecord[]>;
  // The sentence for a failed request, `fallback` when the answer says nothing better.
  readError: (error: unknown, fallback: string) => string;
  // Marks "vendor:<id>" or "po:<id>".
  highlight: (id: string) => void;
}

export interface Choice {
  id: string;
  name: string;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

export function choiceOf(record: PurchasingRecord | ProductRecord): Choice {
  const row = record as Record<string, unknown>;
  const id = text(row.id) || text(row.productId);
  return { id, name: text(row.name) || id };
}

export function itemsOf(order: PurchasingRecord): PurchasingRecord[] {
  return Array.isArray(order.items)
    ? order.items.filter((item): item is PurchasingRecord => item !== null && typeof item === 'object')
    : [];
}

// Stored order lines carry the product's id only: its name comes from the location's products.
export function lineName(item: PurchasingRecord, products: readonly Choice[]): string {
  const own = text(item.productName).trim();
  if (own !== '') return own;
  const id = text(item.productId);
  return products.find((product) => product.id === id)?.name ?? id;
}

// What is still to come of each line: ordered less received, never below none.
export function receiveBody(order: PurchasingRecord): ReceiveBody {
  return {
    notes: RECEIVE_NOTE,
    items: itemsOf(order).map((item) => ({
      purchaseOrderItemId: text(item.id),
      quantityReceived: Math.max(0, finiteOr0(item.quantityOrdered) - finiteOr0(item.quantityReceived)),
    })),
  };
}

export class PurchasingState {
  vendors = $state.raw<Choice[]>([]);
  orders = $state.raw<PurchasingRecord[]>([]);
  products = $state.raw<Choice[]>([]);
  newVendorName = $state('');
  vendorId = $state('');
  productId = $state('');
  quantity = $state('1');
  unitCost = $state('0');
  // A loading failure, in the red box.
  error = $state('');
  // What the last action could not do.
  notice = $state('');
  busy = $state(false);

  readonly #deps: PurchasingDeps;
  #locationId = '';
  #run = 0;

  constructor(deps: PurchasingDeps) {
    this.#deps = deps;
  }

  // A new location: what was read for the old one is dropped, whenever it answers.
  async load(locationId: string): Promise<void> {
    this.#locationId = locationId;
    const run = ++this.#run;
    if (locationId === '') {
      this.vendors = [];
      this.orders = [];
      this.products = [];
      this.error = '';
      return;
    }
    try {
      const [vendors, orders, products] = await Promise.all([
        this.#deps.api.vendors(),
        this.#deps.api.purchaseOrders(locationId),
        this.#deps.products(locationId, { ...PRODUCTS_PAGE }),
      ]);
      if (run !== this.#run) return;
      this.vendors = vendors.map(choiceOf).filter((vendor) => vendor.id !== '');
      this.orders = orders;
      this.products = products.map(choiceOf).filter((product) => product.id !== '');
      if (this.vendorId === '' && this.vendors.length > 0) this.vendorId = this.vendors[0].id;
      if (this.productId === '' && this.products.length > 0) this.productId = this.products[0].id;
      this.error = '';
    } catch (error) {
      if (run === this.#run) this.error = this.#deps.readError(error, LOAD_FAILED);
    }
  }

  reload(): Promise<void> {
    return this.load(this.#locationId);
  }

  // One write; a refusal shows the till's sentence and leaves the form as it was typed.
  async #act(fallback: string, write: () => Promise<string | null>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.notice = '';
    let mark: string | null;
    try {
      mark = await write();
    } catch (error) {
      this.notice = this.#deps.readError(error, fallback);
      return;
    } finally {
      this.busy = false;
    }
    await this.reload();
    if (mark) this.#deps.highlight(mark);
  }

  addVendor(): Promise<void> {
    const name = this.newVendorName.trim();
    if (name === '') return Promise.resolve();
    return this.#act('Failed to add vendor', async () => {
      const vendor = choiceOf(await this.#deps.api.createVendor({ name }));
      this.newVendorName = '';
      if (vendor.id !== '') this.vendorId = vendor.id;
      return vendor.id ? `vendor:${vendor.id}` : null;
    });
  }

  createOrder(): Promise<void> {
    return this.#act('Failed to create purchase order', async () => {
      const order = await this.#deps.api.createPurchaseOrder({
        vendorId: this.vendorId,
        locationId: this.#locationId,
        items: [{ productId: this.productId, quantityOrdered: finiteOr0(this.quantity), unitCost: finiteOr0(this.unitCost) }],
      });
      const id = text(order.id);
      return id ? `po:${id}` : null;
    });
  }

  receive(order: PurchasingRecord): Promise<void> {
    const id = text(order.id);
    return this.#act('Failed to receive purchase order', async () => {
      await this.#deps.api.receive(id, receiveBody(order));
      return `po:${id}`;
    });
  }
}

export { text as fieldText };
