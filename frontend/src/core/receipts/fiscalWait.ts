// Reading a sale's receipt until its fiscal particulars are there: the revenue authority's
// invoice number is issued shortly after the sale, and the printed receipt must carry it.

export const FISCAL_WAIT_STEPS_MS: readonly number[] = Object.freeze([0, 250, 500, 1000, 2000, 4000, 8000]);
export const RECEIPT_NOT_LOADED = 'Receipt could not be loaded after checkout.';

type Receipt = Record<string, unknown>;

export interface FiscalWaitOptions {
  orderId: string;
  // The receipt that came with the order's answer, when one did.
  held?: Receipt | null;
  read(orderId: string): Promise<Receipt>;
  // Fiscal reporting usable and the till not offline; otherwise one read.
  waitForFiscal: boolean;
  sleep?(ms: number): Promise<void>;
}

function record(value: unknown): Receipt | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Receipt) : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

// The wait is over once the invoice has a number, or the authority has failed or skipped it.
export function fiscalSettled(receipt: Receipt): boolean {
  const invoice = record(receipt.fbrInvoice);
  if (!invoice) return false;
  if (text(invoice.invoiceNumber) !== '' || text(invoice.fbrInvoiceNumber) !== '') return true;
  const status = text(invoice.status).toLowerCase();
  return status === 'failed' || status === 'skipped';
}

// An answer laid over the receipt held so far; one without an invoice keeps the held one.
function laidOver(held: Receipt | null, answer: Receipt): Receipt {
  const merged = { ...(held ?? {}), ...answer };
  if (answer.fbrInvoice === undefined || answer.fbrInvoice === null) {
    if (held && held.fbrInvoice !== undefined) merged.fbrInvoice = held.fbrInvoice;
  }
  return merged;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The receipt to show and print; rejects with RECEIPT_NOT_LOADED only when no read succeeded and
// none was held.
export async function receiptWithFiscalWait(options: FiscalWaitOptions): Promise<Receipt> {
  const sleep = options.sleep ?? realSleep;
  let held: Receipt | null = options.held ? { ...options.held, orderId: options.orderId } : null;
  const steps = options.waitForFiscal ? FISCAL_WAIT_STEPS_MS : [0];
  for (const wait of steps) {
    if (wait > 0) await sleep(wait);
    let answer: Receipt;
    try {
      answer = await options.read(options.orderId);
    } catch {
      if (held) return held;
      throw new Error(RECEIPT_NOT_LOADED);
    }
    held = laidOver(held, answer);
    if (fiscalSettled(held)) break;
  }
  if (!held) throw new Error(RECEIPT_NOT_LOADED);
  return held;
}
