import { finiteOr0 } from '../format/money';
import { ORDER_TYPE_DINE_IN } from '../checkout/cartTotals';
import { isCashTender, tendersOf, type ReceiptDocument } from '../receipts/receiptDocument';
import type { OrderPadState } from './orderTabs';

// The customer's bill and the charge's receipt, built from the till's answer to an order action
// with what the panel knows: order type, guests, seat and how the guest pays.

export interface PadReceiptDetails {
  orderType: number;
  guestCount: number;
  seatLabel: string | null;
  paymentMethod: 1 | 2;
}

function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const methodWord = (method: unknown) => (Number(method) === 1 ? 'Cash' : Number(method) === 2 ? 'Card' : '');

export function padReceipt(answer: Record<string, unknown>, details: PadReceiptDetails): ReceiptDocument {
  const guestCount = details.orderType === ORDER_TYPE_DINE_IN ? details.guestCount : null;
  const paymentMethodLabel = methodWord(details.paymentMethod);
  const given = recordOf(answer.printReceipt);
  // A bill nothing was paid on names no way of paying: the panel's choice is not a tender.
  const paidSomething = (record: Record<string, unknown>) =>
    finiteOr0(record.amountPaid) > 0 || tendersOf(record).some((payment) => finiteOr0(payment.amount) > 0);
  if (given && Array.isArray(given.items)) {
    const paid = paidSomething(given);
    return {
      ...given,
      orderType: given.orderType ?? details.orderType,
      guestCount: given.guestCount ?? guestCount,
      seatLabel: given.seatLabel ?? details.seatLabel,
      tableName: given.tableName ?? details.seatLabel,
      paymentMethod: given.paymentMethod ?? (paid ? details.paymentMethod : null),
      paymentMethodLabel: given.paymentMethodLabel ?? (paid ? paymentMethodLabel : null),
    };
  }
  const total = finiteOr0(answer.totalAmount ?? answer.total);
  const amountPaid = finiteOr0(answer.amountPaid);
  const tenders = tendersOf(answer);
  const paid = paidSomething(answer);
  const firstPaid = tenders.find((payment) => finiteOr0(payment.amount) > 0);
  const cash = tenders.filter(isCashTender);
  const tendered = cash.reduce((sum, payment) => sum + finiteOr0(payment.amountPaid ?? payment.amount), 0);
  const change = cash.reduce((sum, payment) => sum + finiteOr0(payment.changeAmount), 0);
  const items = Array.isArray(answer.items) ? answer.items.map((entry) => recordOf(entry) ?? {}) : [];
  return {
    ...answer,
    businessName: 'Tenant Name',
    paperWidthMm: 80,
    total,
    amountPaid,
    paymentStatus: amountPaid + 0.005 >= total ? 'Paid' : 'Unpaid',
    paymentMethodLabel: firstPaid ? methodWord(firstPaid.method) || paymentMethodLabel : paid ? paymentMethodLabel : '',
    ...(cash.length > 0 ? { amountTendered: tendered, change } : {}),
    orderType: details.orderType,
    guestCount,
    seatLabel: details.seatLabel,
    paymentMethod: paid ? details.paymentMethod : null,
    items: items.map((line) => ({
      itemCode: line.itemCode ?? line.sku ?? null,
      name: line.productName ?? line.name ?? 'Item',
      qty: finiteOr0(line.quantity),
      price: finiteOr0(line.unitPrice),
      taxRate: finiteOr0(line.taxRate),
      total: finiteOr0(line.lineTotal ?? line.total),
      modifiers: Array.isArray(line.modifiers) ? line.modifiers : [],
    })),
  };
}

// ---- saving the tabs to the till

export interface SaveTimers {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export const SAVE_DELAY_MS = 1500;

// The till's copy follows 1500 ms after the last change; a state without tabs is never sent.
export class StateSaver {
  #timer: unknown = null;
  #pending: OrderPadState | null = null;
  readonly #send: (state: OrderPadState) => Promise<unknown>;
  readonly #timers: SaveTimers;

  constructor(send: (state: OrderPadState) => Promise<unknown>, timers: SaveTimers) {
    this.#send = send;
    this.#timers = timers;
  }

  changed(state: OrderPadState): void {
    this.#cancel();
    if (state.orderTabs.length === 0) return;
    this.#pending = state;
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      const pending = this.#pending;
      this.#pending = null;
      if (pending) this.#post(pending);
    }, SAVE_DELAY_MS);
  }

  // Leaving: the last state goes at once.
  flush(state: OrderPadState): void {
    this.#cancel();
    if (state.orderTabs.length > 0) this.#post(state);
  }

  #cancel(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
    this.#pending = null;
  }

  #post(state: OrderPadState): void {
    this.#send(state).catch((failure: unknown) => {
      console.warn('Order pad state could not be saved on the till', failure);
    });
  }
}
