import type { OrderPaymentBody } from '../api/resources/orders';
import { typedAmount, type SplitTenderRow } from './paymentState.svelte';
import type { CartLine } from './cartTotals';
import { isCardTender, TENDER_CASH, tenderMethod } from './tenderMethods';

// The tenders of a sale, their confirmation one by one, and the order request built from them.

export interface Tender {
  method: number;
  // As typed, or G with two decimals for a single tender.
  amount: string;
  referenceNumber: string;
}

export interface CashConfirmRequest {
  kind: 'cash';
  totalDue: number;
  defaultAmount?: number;
  paymentLabel?: string;
}

export interface CardConfirmRequest {
  kind: 'card';
  totalDue: number;
  defaultLast4?: string;
  paymentLabel?: string;
}

export type PaymentConfirmRequest = CashConfirmRequest | CardConfirmRequest;

export type PaymentConfirmResult =
  | { kind: 'cash'; amountPaid: number; changeAmount: number }
  | { kind: 'card'; cardLast4: string };

// Undefined: the cashier cancelled.
export type ConfirmPayment = (request: PaymentConfirmRequest) => Promise<PaymentConfirmResult | undefined>;

export interface TenderSource {
  method: number;
  cashTendered: string;
  referenceNumber: string;
  splitRows: ReadonlyArray<SplitTenderRow>;
}

// Split rows with an amount above 0 when the split is in use, else one tender of the grand total.
export function tendersOf(source: TenderSource, grand: number, useSplit: boolean): Tender[] {
  if (useSplit) return source.splitRows.filter((row) => typedAmount(row.amount) > 0).map((row) => ({ ...row }));
  return [{ method: source.method, amount: grand.toFixed(2), referenceNumber: source.referenceNumber }];
}

export interface ConfirmationRules {
  skipPaymentConfirmation: boolean;
  requireCardLast4: boolean;
  // Split rows carry their own amounts; a single cash tender starts from the cash typed.
  split: boolean;
  cashTendered: string;
}

function plainPayment(tender: Tender): OrderPaymentBody {
  const reference = tender.referenceNumber.trim();
  return { method: tender.method, amount: typedAmount(tender.amount), ...(reference ? { referenceNumber: reference } : {}) };
}

// Each tender in order; null as soon as the cashier cancels one, and nothing is sent then.
export async function confirmTenders(
  tenders: readonly Tender[],
  rules: ConfirmationRules,
  confirm: ConfirmPayment,
): Promise<OrderPaymentBody[] | null> {
  const confirmed: OrderPaymentBody[] = [];
  for (const tender of tenders) {
    const payment = plainPayment(tender);
    if (rules.skipPaymentConfirmation) {
      confirmed.push(tender.method === TENDER_CASH ? { ...payment, amountPaid: payment.amount, changeAmount: 0 } : payment);
      continue;
    }
    if (tender.method === TENDER_CASH) {
      const typed = rules.cashTendered.trim();
      const defaultAmount = rules.split || typed === '' ? payment.amount : typedAmount(typed);
      const result = await confirm({ kind: 'cash', totalDue: payment.amount, defaultAmount, paymentLabel: 'Cash' });
      if (result?.kind !== 'cash') return null;
      confirmed.push({ ...payment, amountPaid: result.amountPaid, changeAmount: result.changeAmount });
    } else if (isCardTender(tender.method) && rules.requireCardLast4) {
      const result = await confirm({
        kind: 'card',
        totalDue: payment.amount,
        paymentLabel: tenderMethod(tender.method).confirmLabel,
      });
      if (result?.kind !== 'card') return null;
      confirmed.push({ ...payment, cardLast4: result.cardLast4 });
    } else {
      confirmed.push(payment);
    }
  }
  return confirmed;
}

export interface OrderBasket {
  items: readonly CartLine[];
  customerId: string | null | undefined;
  subtotal: number;
  tax: number;
  discount: number;
  // The cart total, without the revenue authority's fee.
  total: number;
  couponCode: string;
}

const PAYMENT_MEMBERS = ['method', 'amount', 'amountPaid', 'changeAmount', 'cardLast4', 'referenceNumber'] as const;

function paymentMembers(payment: OrderPaymentBody): Record<string, unknown> {
  const members: Record<string, unknown> = {};
  for (const name of PAYMENT_MEMBERS) {
    if (payment[name] !== undefined && payment[name] !== null) members[name] = payment[name];
  }
  return members;
}

// The members in the order the till's log shows them; a member without a value is left out.
export function orderBody(
  key: string,
  basket: OrderBasket,
  amountPaid: number,
  payments: readonly OrderPaymentBody[],
): Record<string, unknown> {
  const coupon = basket.couponCode.trim();
  const body: Record<string, unknown> = { idempotencyKey: key };
  if (basket.customerId) body.customerId = basket.customerId;
  body.items = basket.items.map((line) => ({ ...line, name: line.productName }));
  body.subtotal = basket.subtotal;
  body.tax = basket.tax;
  body.discountAmount = basket.discount;
  body.total = basket.total;
  body.amountPaid = amountPaid;
  if (coupon) body.couponCode = coupon;
  body.payments = payments.map(paymentMembers);
  return body;
}
