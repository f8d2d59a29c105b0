import { finiteOr0 } from '../format/money';
import { randomBase36 } from '../ids/randomBase36';
import {
  cartTotal,
  deliveryCharge,
  effectiveDiscount,
  lineSums,
  ORDER_TYPE_TAKEAWAY,
  serviceCharge,
  type CartLine,
  type CartModifier,
  type LineSums,
} from './cartTotals';
import { DEFAULT_TAX_POLICY, effectiveTaxRate, type TaxPolicy } from './taxPolicy';

// The till's one basket, shared by every industry's selling screens, kept in local storage so a
// restart loses no line.

export const CART_STORAGE_KEY = 'pos-cart-v1';
const CART_STORAGE_VERSION = 1;
const UNKNOWN_PRODUCT = 'unknown-product';
const UNNAMED_PRODUCT = 'Unnamed product';

// What `addItem` takes: a product as the catalog, the scanner or an industry screen has it.
export interface CartProduct {
  id?: unknown;
  name?: unknown;
  itemCode?: unknown;
  sku?: unknown;
  price?: unknown;
  taxRate?: unknown;
}

// A parked or stored basket, as `hydrateFromSuspend` takes it.
export interface SuspendedCart {
  items?: ReadonlyArray<Partial<CartLine> & Record<string, unknown>>;
  discountAmount?: unknown;
  discountPercent?: unknown;
  customerId?: unknown;
  orderType?: unknown;
  serviceChargeAmount?: unknown;
  deliveryChargeAmount?: unknown;
}

interface PersistedCart {
  items: CartLine[];
  discountAmount: number;
  discountPercent: number;
  customerId: string | undefined;
  orderType: number;
  serviceChargeAmount: number;
  deliveryChargeAmount: number;
}

export interface CartStoreDeps {
  storage(): Storage | undefined;
  now(): number;
  randomBase36(length: number): string;
}

function pageStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

const defaultDeps: CartStoreDeps = { storage: pageStorage, now: () => Date.now(), randomBase36 };

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value : fallback;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function rateOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function orderTypeOf(value: unknown): number {
  const type = finiteOr0(value);
  return Number.isInteger(type) && type > 0 ? type : ORDER_TYPE_TAKEAWAY;
}

function customerOf(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function modifierSum(line: Pick<CartLine, 'modifiers'>): number {
  let sum = 0;
  for (const modifier of line.modifiers ?? []) sum += finiteOr0(modifier?.priceDelta);
  return sum;
}

function lineKey(line: CartLine): string {
  return line.id ?? line.productId;
}

export class CartStore {
  items = $state.raw<CartLine[]>([]);
  discountAmount = $state(0);
  discountPercent = $state(0);
  customerId = $state<string | undefined>(undefined);
  orderType = $state(ORDER_TYPE_TAKEAWAY);
  serviceChargeAmount = $state(0);
  deliveryChargeAmount = $state(0);
  taxPolicy = $state.raw<TaxPolicy>({ ...DEFAULT_TAX_POLICY });

  readonly #deps: CartStoreDeps;
  // Subtotal and tax of one line list: every change replaces the list, so the list itself is the key.
  #sumsFor: readonly CartLine[] | null = null;
  #sums: LineSums = { subtotal: 0, tax: 0 };

  constructor(deps: Partial<CartStoreDeps> = {}) {
    this.#deps = { ...defaultDeps, ...deps };
    const stored = this.#load();
    if (stored) this.#assign(stored);
  }

  // ---- lines

  addItem(product: CartProduct): void {
    const productId = textOr(product.id, UNKNOWN_PRODUCT);
    const itemCode = textOrNull(product.itemCode) ?? textOrNull(product.sku);
    const existing = this.items.find((line) => line.productId === productId && !line.modifiers);
    if (existing) {
      const quantity = existing.quantity + 1;
      this.#setItems(
        this.items.map((line) =>
          line === existing
            ? { ...line, quantity, lineTotal: quantity * line.unitPrice, itemCode: line.itemCode ?? itemCode }
            : line,
        ),
      );
      return;
    }
    this.#setItems([...this.items, this.#newLine(product, productId, itemCode, productId)]);
  }

  addItemWithModifiers(product: CartProduct, modifiers: readonly CartModifier[] | null | undefined): void {
    if (!modifiers || modifiers.length === 0) {
      this.addItem(product);
      return;
    }
    const productId = textOr(product.id, UNKNOWN_PRODUCT);
    const itemCode = textOrNull(product.itemCode) ?? textOrNull(product.sku);
    const id = `${productId}-${this.#deps.now()}-${this.#deps.randomBase36(4)}`;
    const line = this.#newLine(product, productId, itemCode, id);
    const list = modifiers.map((modifier) => ({ ...modifier, priceDelta: finiteOr0(modifier.priceDelta) }));
    const delta = modifierSum({ modifiers: list });
    this.#setItems([...this.items, { ...line, modifiers: list, modifierTotal: delta, lineTotal: line.unitPrice + delta }]);
  }

  removeItem(id: string): void {
    this.#setItems(this.items.filter((line) => lineKey(line) !== id));
  }

  updateQty(id: string, quantity: number): void {
    const wanted = Math.floor(finiteOr0(quantity));
    if (wanted <= 0) {
      this.removeItem(id);
      return;
    }
    this.#setItems(
      this.items.map((line) => {
        if (lineKey(line) !== id) return line;
        const delta = modifierSum(line);
        const next: CartLine = { ...line, quantity: wanted, lineTotal: wanted * (line.unitPrice + delta) };
        if (delta > 0) next.modifierTotal = wanted * delta;
        return next;
      }),
    );
  }

  updatePrice(id: string, price: number): void {
    const unitPrice = Math.max(0, finiteOr0(price));
    this.#setItems(
      this.items.map((line) =>
        lineKey(line) === id
          ? { ...line, unitPrice, lineTotal: line.quantity * (unitPrice + modifierSum(line)) }
          : line,
      ),
    );
  }

  updateAllTaxRates(rate: number): void {
    const taxRate = finiteOr0(rate);
    this.#setItems(this.items.map((line) => ({ ...line, taxRate })));
  }

  updateItemTaxRate(id: string, rate: number): void {
    const taxRate = finiteOr0(rate);
    this.#setItems(this.items.map((line) => (lineKey(line) === id ? { ...line, taxRate } : line)));
  }

  // ---- order fields

  setDiscount(amount: number): void {
    this.discountAmount = finiteOr0(amount);
    this.discountPercent = 0;
    this.#save();
  }

  setDiscountPercent(percent: number): void {
    this.discountPercent = finiteOr0(percent);
    this.discountAmount = 0;
    this.#save();
  }

  setCustomer(customerId: string | null | undefined): void {
    this.customerId = customerOf(customerId);
    this.#save();
  }

  setOrderType(orderType: number): void {
    this.orderType = orderTypeOf(orderType);
    this.#save();
  }

  setServiceChargeAmount(amount: number): void {
    this.serviceChargeAmount = finiteOr0(amount);
    this.#save();
  }

  setDeliveryCharge(amount: number): void {
    this.deliveryChargeAmount = finiteOr0(amount);
    this.#save();
  }

  // The policy is not stored; a universal mode retaxes every line from the product's own rate.
  setTaxPolicy(policy: TaxPolicy): void {
    this.taxPolicy = { mode: policy.mode, universalRate: finiteOr0(policy.universalRate) };
    if (this.taxPolicy.mode === 'per_product') return;
    const current = this.taxPolicy;
    this.#setItems(this.items.map((line) => ({ ...line, taxRate: effectiveTaxRate(current, line.productTaxRate) })));
  }

  hydrateFromSuspend(cart: SuspendedCart): void {
    const items = (cart.items ?? []).map((item) => {
      const quantity = Math.max(1, Math.floor(finiteOr0(item.quantity)));
      const unitPrice = finiteOr0(item.unitPrice);
      const productId = textOr(item.productId, UNKNOWN_PRODUCT);
      const line: CartLine = {
        ...(item as CartLine),
        id: textOr(item.id, productId),
        productId,
        itemCode: textOrNull(item.itemCode),
        productName: textOr(item.productName, UNNAMED_PRODUCT),
        unitPrice,
        quantity,
        taxRate: typeof item.taxRate === 'number' && Number.isFinite(item.taxRate) ? item.taxRate : 0,
        productTaxRate: rateOrNull(item.productTaxRate),
        lineTotal:
          typeof item.lineTotal === 'number' && Number.isFinite(item.lineTotal) ? item.lineTotal : unitPrice * quantity,
      };
      return line;
    });
    this.#assign({
      items,
      discountAmount: finiteOr0(cart.discountAmount),
      discountPercent: finiteOr0(cart.discountPercent),
      customerId: customerOf(cart.customerId),
      orderType: orderTypeOf(cart.orderType),
      serviceChargeAmount: finiteOr0(cart.serviceChargeAmount),
      deliveryChargeAmount: finiteOr0(cart.deliveryChargeAmount),
    });
    this.#save();
  }

  clear(options: { preserveOrderMode?: boolean } = {}): void {
    this.items = [];
    this.discountAmount = 0;
    this.discountPercent = 0;
    this.customerId = undefined;
    if (!options.preserveOrderMode) {
      this.orderType = ORDER_TYPE_TAKEAWAY;
      this.serviceChargeAmount = 0;
      this.deliveryChargeAmount = 0;
    }
    this.#save();
  }

  // ---- totals

  #lineSums(): LineSums {
    const items = this.items;
    if (this.#sumsFor !== items) {
      this.#sums = lineSums(items);
      this.#sumsFor = items;
    }
    return this.#sums;
  }

  getSubtotal(): number {
    return this.#lineSums().subtotal;
  }

  getTaxTotal(): number {
    return this.#lineSums().tax;
  }

  getEffectiveDiscount(): number {
    return effectiveDiscount(this, this.#lineSums().subtotal);
  }

  getServiceCharge(): number {
    return serviceCharge(this);
  }

  getDeliveryCharge(): number {
    return deliveryCharge(this);
  }

  getTotal(): number {
    return cartTotal(this, this.#lineSums());
  }

  // ---- inside

  #newLine(product: CartProduct, productId: string, itemCode: string | null, id: string): CartLine {
    const price = finiteOr0(product.price);
    const productTaxRate = rateOrNull(product.taxRate);
    return {
      id,
      productId,
      itemCode,
      productName: textOr(product.name, UNNAMED_PRODUCT),
      unitPrice: price,
      quantity: 1,
      taxRate: effectiveTaxRate(this.taxPolicy, productTaxRate),
      productTaxRate,
      lineTotal: price,
    };
  }

  #setItems(items: CartLine[]): void {
    this.items = items;
    this.#save();
  }

  #assign(cart: PersistedCart): void {
    this.items = cart.items;
    this.discountAmount = cart.discountAmount;
    this.discountPercent = cart.discountPercent;
    this.customerId = cart.customerId;
    this.orderType = cart.orderType;
    this.serviceChargeAmount = cart.serviceChargeAmount;
    this.deliveryChargeAmount = cart.deliveryChargeAmount;
  }

  #load(): PersistedCart | null {
    try {
      const raw = this.#deps.storage()?.getItem(CART_STORAGE_KEY);
      if (raw === null || raw === undefined) return null;
      const parsed = JSON.parse(raw) as { state?: Record<string, unknown>; version?: unknown } | null;
      const state = parsed?.state;
      if (parsed?.version !== CART_STORAGE_VERSION || !state || !Array.isArray(state.items)) return null;
      return {
        items: (state.items as unknown[]).filter((line): line is CartLine => line !== null && typeof line === 'object'),
        discountAmount: finiteOr0(state.discountAmount),
        discountPercent: finiteOr0(state.discountPercent),
        customerId: customerOf(state.customerId),
        orderType: orderTypeOf(state.orderType),
        serviceChargeAmount: finiteOr0(state.serviceChargeAmount),
        deliveryChargeAmount: finiteOr0(state.deliveryChargeAmount),
      };
    } catch {
      return null;
    }
  }

  #save(): void {
    const state: PersistedCart = {
      items: this.items,
      discountAmount: this.discountAmount,
      discountPercent: this.discountPercent,
      customerId: this.customerId,
      orderType: this.orderType,
      serviceChargeAmount: this.serviceChargeAmount,
      deliveryChargeAmount: this.deliveryChargeAmount,
    };
    try {
      this.#deps.storage()?.setItem(CART_STORAGE_KEY, JSON.stringify({ state, version: CART_STORAGE_VERSION }));
    } catch {
      // A full or refused storage loses the basket at the next start only.
    }
  }
}

// The page's one cart.
export const cartStore = new CartStore();
