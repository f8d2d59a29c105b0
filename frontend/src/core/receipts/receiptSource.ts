import { FISCAL_WAIT_STEPS_MS, RECEIPT_NOT_LOADED } from './fiscalWait';
import { hasFiscalParticulars, recordOf, type ReceiptDocument } from './receiptDocument';

// The receipt of an order as printing and "Print last" need it: with fiscal reporting on, the
// authority's particulars are waited for, since a fiscal receipt without them is incomplete.

export const FISCAL_WAIT_MS = FISCAL_WAIT_STEPS_MS;
export const PARTICULARS_PENDING =
  'Fiscal receipt particulars are still being generated. Reprint the receipt from Sales History when fiscal submission finishes.';
export { RECEIPT_NOT_LOADED };

export interface ReceiptSourceDeps {
  readReceipt(orderId: string): Promise<ReceiptDocument>;
  // The till is offline by the cloud reachability flag: no particulars can come.
  isOffline(): boolean;
  sleep(ms: number): Promise<void>;
}

// A newer answer over the receipt held so far; the held invoice stays when the answer has none.
export function overlay(held: ReceiptDocument, answer: ReceiptDocument): ReceiptDocument {
  const merged = { ...held, ...answer };
  if (!recordOf(answer.fbrInvoice) && recordOf(held.fbrInvoice)) merged.fbrInvoice = held.fbrInvoice;
  return merged;
}

// For printing by order id. Without fiscal reporting the caller's receipt wins over the one read;
// with it, the receipt is read again until the particulars arrive, and a print without them fails.
export async function receiptForPrinting(
  orderId: string,
  held: ReceiptDocument | undefined,
  deps: ReceiptSourceDeps,
): Promise<ReceiptDocument> {
  let receipt = await deps.readReceipt(orderId);
  if (receipt.revenueAuthorityEnabled !== true) return held ?? receipt;
  if (hasFiscalParticulars(receipt)) return receipt;
  if (deps.isOffline()) return overlay(receipt, await deps.readReceipt(orderId));
  for (const pause of FISCAL_WAIT_MS) {
    await deps.sleep(pause);
    receipt = overlay(receipt, await deps.readReceipt(orderId));
    if (hasFiscalParticulars(receipt)) return receipt;
  }
  throw new Error(PARTICULARS_PENDING);
}

// After a sale and for "Print last": at most seven reads; the receipt is shown whatever they
// bring, and a failed read ends the wait with what is held.
export async function receiptWithFiscalWait(
  orderId: string,
  deps: ReceiptSourceDeps & { fiscalReporting?: boolean },
  start?: ReceiptDocument,
): Promise<ReceiptDocument> {
  let held: ReceiptDocument | undefined = start;
  for (const [index, pause] of FISCAL_WAIT_MS.entries()) {
    await deps.sleep(pause);
    try {
      const answer = await deps.readReceipt(orderId);
      held = held ? overlay(held, answer) : answer;
    } catch {
      if (held) return held;
      throw new Error(RECEIPT_NOT_LOADED);
    }
    const fiscal = deps.fiscalReporting ?? held.revenueAuthorityEnabled === true;
    if (!fiscal || deps.isOffline() || hasFiscalParticulars(held) || index === FISCAL_WAIT_MS.length - 1) break;
  }
  return held as ReceiptDocument;
}
