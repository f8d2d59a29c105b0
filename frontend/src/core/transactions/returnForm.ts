import type { ReturnBody } from '../api/resources/orders';
import { finiteOr0 } from '../format/money';
import { recordOf, textOf } from '../receipts/receiptDocument';
import type { TransactionLine } from './transactionRows';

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

export const NO_RETURN_LINES = 'Enter return quantities for at least one line item.';
export const NO_RETURN_REASON = 'Enter a return reason.';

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
}

export const emptyReturnForm = (): ReturnForm => ({ reason: '', refundMethod: 1, issueStoreCredit: false, quantities: {} });

// The request of the form, or the sentence that stops it before any request.
export function returnRequest(form: ReturnForm, lines: readonly ReturnLine[]): { body: ReturnBody } | { error: string } {
  const reason = form.reason.trim();
  const items = lines
    .map((line) => ({ line, quantity: clampReturnQuantity(form.quantities[line.productId], line.returnable) }))
    .filter(({ quantity }) => quantity > 0)
    .map(({ line, quantity }) => ({ productId: line.productId, quantity, restock: true, reason: reason || 'Return' }));
  if (items.length === 0) return { error: NO_RETURN_LINES };
  if (reason === '') return { error: NO_RETURN_REASON };
  return { body: { reason, refundMethod: form.refundMethod, issueStoreCredit: form.issueStoreCredit, items } };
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
