import type { CustomersApi } from '../api/resources/customers';
import type { OrdersApi } from '../api/resources/orders';
import type { PromotionsApi } from '../api/resources/promotions';
import type { CartStore, SuspendedCart } from './cartStore.svelte';
import { CustomerAttach } from './customerAttach.svelte';
import { ACTIVE_CHECKOUT_ORDER_KEY, CHECKOUT_RESUME_ORDER_KEY } from './orderCompletion';
import { PaymentState } from './paymentState.svelte';
import { PromotionRunner } from './promotionRunner.svelte';

// Everything of the sale being rung up beside the cart store: the coupon, the customer section,
// the payment state, the promotion and the error text, and the order it resumes, if any.

export const OPEN_ORDER_FAILED = 'Could not open order in checkout';

export interface CheckoutSaleDeps {
  cart: CartStore;
  customers: CustomersApi;
  orders: OrdersApi;
  // Null where the industry has no promotions.
  promotions: PromotionsApi | null;
  session(): Storage | undefined;
}

function pageSession(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.sessionStorage;
  } catch {
    return undefined;
  }
}

function first(record: Record<string, unknown>, ...names: string[]): unknown {
  for (const name of names) if (record[name] !== undefined && record[name] !== null) return record[name];
  return undefined;
}

// An open order's answer as a basket: each line's fields under either of their names.
export function basketOfOrder(order: Record<string, unknown>): SuspendedCart {
  const items = Array.isArray(order.items) ? (order.items as Array<Record<string, unknown> | null>) : [];
  return {
    items: items
      .filter((item): item is Record<string, unknown> => item !== null && typeof item === 'object')
      .map((item) => ({
        ...item,
        // The order's own line id names the stored row; the cart knows a plain line by its product.
        id: undefined,
        productName: first(item, 'productName', 'name') as string | undefined,
        unitPrice: first(item, 'unitPrice', 'price') as number | undefined,
        quantity: first(item, 'quantity', 'qty') as number | undefined,
        taxRate: (first(item, 'taxRate') as number | undefined) ?? 0,
        lineTotal: first(item, 'lineTotal', 'total') as number | undefined,
      })),
    discountAmount: order.discountAmount,
    discountPercent: order.discountPercent,
    customerId: order.customerId,
  };
}

export class CheckoutSale {
  coupon = $state('');
  error = $state('');
  // The open order the cart holds, kept here too: the completion hand-off removes the session key
  // before it tells the screens.
  activeOrderId = $state<string | null>(null);
  readonly cart: CartStore;
  readonly payment = new PaymentState();
  readonly customer: CustomerAttach;
  readonly promotion: PromotionRunner | null;
  readonly #deps: CheckoutSaleDeps;

  constructor(deps: Omit<CheckoutSaleDeps, 'session'> & Partial<Pick<CheckoutSaleDeps, 'session'>>) {
    this.#deps = { session: pageSession, ...deps };
    this.cart = deps.cart;
    this.customer = new CustomerAttach(deps.customers, deps.cart);
    this.promotion = deps.promotions
      ? new PromotionRunner({
          api: deps.promotions,
          cart: deps.cart,
          coupon: () => this.coupon,
          customer: () => this.customer.customer,
        })
      : null;
    try {
      this.activeOrderId = this.#deps.session()?.getItem(ACTIVE_CHECKOUT_ORDER_KEY) || null;
    } catch {
      this.activeOrderId = null;
    }
  }

  setCoupon(text: string): void {
    this.coupon = text.toUpperCase();
  }

  // After a sale or a cleared cart: the customer, everything typed for payment, the coupon, the
  // promotion and the error go; the method stays.
  resetSections(): void {
    this.customer.reset();
    this.payment.resetFields();
    this.coupon = '';
    this.promotion?.reset();
    this.error = '';
    this.#forgetActiveOrder();
  }

  clearSale(): void {
    this.cart.clear();
    this.resetSections();
  }

  // The order "Open in checkout" left for this screen, taken once.
  async resumeFromSession(): Promise<void> {
    const session = this.#deps.session();
    let orderId: string | null = null;
    try {
      orderId = session?.getItem(CHECKOUT_RESUME_ORDER_KEY) ?? null;
      session?.removeItem(CHECKOUT_RESUME_ORDER_KEY);
    } catch {
      return;
    }
    if (orderId) await this.openOrder(orderId);
  }

  async openOrder(orderId: string): Promise<void> {
    let order: Record<string, unknown>;
    try {
      order = await this.#deps.orders.get(orderId);
    } catch {
      this.error = OPEN_ORDER_FAILED;
      return;
    }
    const basket = basketOfOrder(order);
    this.cart.hydrateFromSuspend(basket);
    this.coupon = typeof order.couponCode === 'string' ? order.couponCode.toUpperCase() : '';
    this.payment.resetFields();
    this.error = '';
    this.activeOrderId = orderId;
    try {
      this.#deps.session()?.setItem(ACTIVE_CHECKOUT_ORDER_KEY, orderId);
    } catch {
      // The window then forgets which order it resumed; the cart still holds it.
    }
    await this.customer.load(this.cart.customerId);
  }

  // Another screen settled an order: when it is the one in the cart, the cart has nothing left to sell.
  orderCompleted(orderId: string): void {
    if (this.activeOrderId === null || orderId !== this.activeOrderId) return;
    this.#forgetActiveOrder();
    this.cart.clear();
  }

  #forgetActiveOrder(): void {
    this.activeOrderId = null;
    try {
      this.#deps.session()?.removeItem(ACTIVE_CHECKOUT_ORDER_KEY);
    } catch {
      // Nothing more can be done about a refused storage.
    }
  }
}
