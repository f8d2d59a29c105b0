import type { ReturnBody } from '../api/resources/orders';
import { finiteOr0, roundMoney } from '../format/money';
import { recordOf, textOf } from '../receipts/receiptDocument';
import type { TransactionLine, TransactionPayment, TransactionRow } from './transactionRows';

// The partial return of one sale: what each line may still give back, what the cashier typed,
// and the request it makes.

export const REFUND_METHODS: ReadonlyArray<{ code: number; label: string }> = [
  { code: 1, label: 'Cash' },
  { code: 2, label: 'Credit' },
  { code: 3, label: 'Debit' },
  { code: 4, label: 'JazzCash' },
  { code: 5, label: 'EasyPaisa' },
  { code: 6, label: 'Stripe' },
  { code: 7, label: 'Store credit' },
];

// Gift cards and store credit are both tendered in this method; what they paid goes back to them.
export const STORE_CREDIT_REFUND = 7;

// What the sale's gift cards and store credit paid and have not had back yet: their tenders less
// the refunds paid back in their method, to the cent; never below 0. While it is above 0 the till
// refunds the sale only as store credit (onto the card or the customer's balance).
export function storedValueOwed(payments: readonly TransactionPayment[]): number {
  const owed = payments.reduce((sum, payment) => (Math.trunc(payment.method) === STORE_CREDIT_REFUND ? sum + payment.amount : sum), 0);
  return Math.max(0, roundMoney(owed));
}

// The refund methods the return dialog offers: only store credit while stored value is owed.
export function refundMethodsFor(owed: number): ReadonlyArray<{ code: number; label: string }> {
  return owed > 0 ? REFUND_METHODS.filter((method) => method.code === STORE_CREDIT_REFUND) : REFUND_METHODS;
}

export function storedValueSentence(owed: number, money: (amount: number) => string): string {
  return `This sale was paid with a gift card or store credit: up to ${money(owed)} of its refund goes back there, as store credit.`;
}

export const NO_RETURN_LINES = 'Enter return quantities for at least one line item.';
export const NO_RETURN_REASON = 'Enter a return reason.';
export const NO_REFUND_AMOUNT = 'Enter the amount to refund.';

export interface ReturnLine {
  productId: string;
  name: string;
  // What the receipt sold of the product.
  sold: number;
  // What may still come back: sold less earlier returns.
  returnable: number;
}

// The quantities earlier returns took, by product id, from the till's return records (those that
// carry their lines).
export function returnedQuantities(records: readonly unknown[]): Map<string, number> {
  const taken = new Map<string, number>();
  for (const record of records) {
    const items = recordOf(record)?.items;
    if (!Array.isArray(items)) continue;
    for (const entry of items) {
      const item = recordOf(entry) ?? {};
      const productId = textOf(item.productId);
      if (productId === '') continue;
      taken.set(productId, (taken.get(productId) ?? 0) + Math.max(0, finiteOr0(item.quantity)));
    }
  }
  return taken;
}

// One line per product (a product sold on two lines returns as one).
export function returnLines(items: readonly TransactionLine[], taken: ReadonlyMap<string, number> = new Map()): ReturnLine[] {
  const lines = new Map<string, ReturnLine>();
  for (const item of items) {
    const line = lines.get(item.productId);
    if (line) line.sold += item.quantity;
    else lines.set(item.productId, { productId: item.productId, name: item.productName, sold: item.quantity, returnable: 0 });
  }
  for (const line of lines.values()) line.returnable = Math.max(0, line.sold - (taken.get(line.productId) ?? 0));
  return [...lines.values()];
}

// What the sale may still refund: what it took in (its total, or less when less was paid) less
// what the returns recorded against it refunded, to the cent; never below 0.
export function refundLeft(row: Pick<TransactionRow, 'totalAmount' | 'amountPaid'>, records: readonly unknown[]): number {
  const tookIn = Math.min(row.totalAmount, row.amountPaid);
  const refunded = records.reduce<number>((sum, record) => sum + Math.max(0, finiteOr0(recordOf(record)?.totalAmount)), 0);
  return Math.max(0, roundMoney(tookIn - refunded));
}

// Every unit has come back (or the sale had no lines) while money is still left: the return then
// refunds an amount instead of lines, so the cashier can pay back the rest of what was taken.
export function refundsAmountOnly(lines: readonly ReturnLine[], left: number): boolean {
  return left > 0 && lines.every((line) => line.returnable <= 0);
}

// A typed quantity within 0 and what may come back; empty or unreadable counts as 0.
export function clampReturnQuantity(typed: unknown, returnable: number): number {
  const value = finiteOr0(typed);
  return Math.min(Math.max(0, value), Math.max(0, returnable));
}

export interface ReturnForm {
  reason: string;
  refundMethod: number;
  issueStoreCredit: boolean;
  // By product id.
  quantities: Record<string, number>;
  // What to refund when no line can come back any more (refundsAmountOnly).
  amount: number;
}

export const emptyReturnForm = (amount = 0, owedToStoredValue = 0): ReturnForm => ({
  reason: '',
  refundMethod: owedToStoredValue > 0 ? STORE_CREDIT_REFUND : 1,
  issueStoreCredit: false,
  quantities: {},
  amount,
});

// A typed amount within 0 and what is left, to the cent; empty or unreadable counts as 0.
export function clampRefundAmount(typed: unknown, left: number): number {
  return roundMoney(Math.min(Math.max(0, finiteOr0(typed)), Math.max(0, left)));
}

// The request of the form, or the sentence that stops it before any request. `left` is what the
// sale may still refund (refundLeft).
export function returnRequest(form: ReturnForm, lines: readonly ReturnLine[], left = 0): { body: ReturnBody } | { error: string } {
  const reason = form.reason.trim();
  const base = { reason, refundMethod: form.refundMethod, issueStoreCredit: form.issueStoreCredit };
  const items = lines
    .map((line) => ({ line, quantity: clampReturnQuantity(form.quantities[line.productId], line.returnable) }))
    .filter(({ quantity }) => quantity > 0)
    .map(({ line, quantity }) => ({ productId: line.productId, quantity, restock: true, reason: reason || 'Return' }));
  if (items.length === 0 && refundsAmountOnly(lines, left)) {
    const amount = clampRefundAmount(form.amount, left);
    if (amount <= 0) return { error: NO_REFUND_AMOUNT };
    if (reason === '') return { error: NO_RETURN_REASON };
    return { body: { ...base, amount } };
  }
  if (items.length === 0) return { error: NO_RETURN_LINES };
  if (reason === '') return { error: NO_RETURN_REASON };
  return { body: { ...base, items } };
}

// What the credit-note answer says. The till may answer with the return record itself, whose
// stored credit-note number then names the note.
export function creditNoteText(answer: Record<string, unknown>, label: string): string {
  const number = textOf(answer.creditNoteNumber).trim();
  if (answer.success === true && number !== '') return `Credit note: ${number}`;
  const error = textOf(answer.errorMessage).trim();
  if (error !== '') return error;
  if (answer.success === true) return 'Submitted.';
  const recorded = textOf(answer.fbrCreditNoteNumber).trim();
  if (recorded !== '') return `Credit note: ${recorded}`;
  return `${label} credit note failed.`;
}
