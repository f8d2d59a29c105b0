import { finiteOr0 } from '../format/money';

// The receipt document of an order as the till answers it (every member optional), and the
// readings that the print job and the on-screen card share.

export type ReceiptDocument = Record<string, unknown>;
export type ReceiptLine = Record<string, unknown>;

export function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// Text members as text; numbers read as their usual form, anything else as empty.
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The first of `keys` whose trimmed text is not empty.
export function firstText(source: Record<string, unknown>, keys: readonly string[]): string {
  for (const key of keys) {
    const text = textOf(source[key]).trim();
    if (text !== '') return text;
  }
  return '';
}

export const businessName = (receipt: ReceiptDocument) => firstText(receipt, ['tenantName', 'storeName', 'businessName']);
export const businessAddress = (receipt: ReceiptDocument) => firstText(receipt, ['tenantAddress', 'storeAddress', 'address']);
export const businessPhone = (receipt: ReceiptDocument) => firstText(receipt, ['tenantPhone', 'storePhone', 'phone']);
export const businessEmail = (receipt: ReceiptDocument) => firstText(receipt, ['tenantEmail', 'storeEmail', 'email']);

// A number of 10 digits or fewer counts seconds (a Unix time), a longer one milliseconds.
export function receiptDate(value: unknown): Date | null {
  let time: number;
  const digits = typeof value === 'string' && /^\d+$/.test(value.trim()) ? value.trim() : null;
  if (typeof value === 'number' || digits !== null) {
    const number = typeof value === 'number' ? value : Number(digits);
    if (!Number.isFinite(number)) return null;
    const length = String(Math.trunc(Math.abs(number))).length;
    time = length <= 10 ? number * 1000 : number;
  } else if (typeof value === 'string' && value.trim() !== '') {
    time = Date.parse(value);
  } else {
    return null;
  }
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

const AUTHORITY_LABELS: Record<number, string> = { 1: 'FBR', 2: 'BRA', 3: 'SRB', 4: 'KPRA', 5: 'PRA' };

export function authorityLabel(code: unknown): string {
  return AUTHORITY_LABELS[Number(code)] ?? 'FBR';
}

export const invoiceLabel = (code: unknown) => `${authorityLabel(code)} Invoice`;

export function fiscalInvoice(receipt: ReceiptDocument): Record<string, unknown> | null {
  return recordOf(receipt.fbrInvoice);
}

// The invoice's own authority, else the receipt's, else the register configuration's.
export function authorityCode(receipt: ReceiptDocument, configured?: unknown): unknown {
  const invoice = fiscalInvoice(receipt);
  for (const code of [invoice?.revenueAuthority, receipt.revenueAuthority, configured]) {
    if (code !== undefined && code !== null && code !== '') return code;
  }
  return undefined;
}

export function invoiceNumberOf(invoice: Record<string, unknown> | null): string {
  return invoice ? firstText(invoice, ['invoiceNumber', 'fbrInvoiceNumber']) : '';
}

// Fiscal particulars have arrived: a number, or the submission ended without one.
export function hasFiscalParticulars(receipt: ReceiptDocument): boolean {
  const invoice = fiscalInvoice(receipt);
  if (!invoice) return false;
  if (invoiceNumberOf(invoice) !== '') return true;
  const status = textOf(invoice.status).trim().toLowerCase();
  return status === 'failed' || status === 'skipped';
}

// The authority's fee is charged only on a numbered invoice with fiscal reporting on.
export function revenueAuthorityFee(receipt: ReceiptDocument, configuredFee?: unknown): number {
  if (receipt.revenueAuthorityEnabled !== true || invoiceNumberOf(fiscalInvoice(receipt)) === '') return 0;
  const own = numberOrNull(receipt.revenueAuthorityFee);
  const fee = own ?? numberOrNull(configuredFee) ?? 0;
  return Math.max(0, fee);
}

export function numberOrNull(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

export function receiptLines(receipt: ReceiptDocument): ReceiptLine[] {
  return Array.isArray(receipt.items) ? receipt.items.map((line) => recordOf(line) ?? {}) : [];
}

export interface LineAddOn {
  name: string;
  // What the add-on adds to one unit; 0 when it adds nothing.
  priceDelta: number;
}

// The line's add-ons by name, as sold: entries of `modifiers` that are names or `{name, priceDelta}`.
export function lineAddOns(line: ReceiptLine): LineAddOn[] {
  if (!Array.isArray(line.modifiers)) return [];
  return line.modifiers.flatMap((entry): LineAddOn[] => {
    if (typeof entry === 'string') return entry.trim() === '' ? [] : [{ name: entry.trim(), priceDelta: 0 }];
    const record = recordOf(entry);
    const name = record ? textOf(record.name).trim() : '';
    return name === '' ? [] : [{ name, priceDelta: finiteOr0(record?.priceDelta) }];
  });
}

export const lineName = (line: ReceiptLine) => firstText(line, ['name', 'productName']) || 'Item';
export const lineCode = (line: ReceiptLine) => firstText(line, ['itemCode', 'sku', 'code', 'itemSku', 'productSku']);

// tax / subtotal, or 0 without a subtotal.
export function orderRate(receipt: ReceiptDocument): number {
  const subtotal = finiteOr0(receipt.subtotal);
  return subtotal > 0 ? finiteOr0(receipt.tax) / subtotal : 0;
}

export function lineRate(line: ReceiptLine, fallback: number): number {
  return typeof line.taxRate === 'number' && Number.isFinite(line.taxRate) ? line.taxRate : fallback;
}

// Rates to two decimals of a percent, without trailing zeros.
export const percentText = (rate: number) => String(Math.round(rate * 10000) / 100);

const hasRate = (line: ReceiptLine) => typeof line.taxRate === 'number' && Number.isFinite(line.taxRate);

// The one rate the whole receipt is taxed at, or null when its taxed lines differ. Lines that all
// carry their rate decide by their rates above 0; otherwise the order's tax over its subtotal.
export function singleRate(receipt: ReceiptDocument): number | null {
  const lines = receiptLines(receipt);
  if (lines.length > 0 && lines.every(hasRate)) {
    const rates = lines.map((line) => line.taxRate as number).filter((rate) => rate > 0);
    if (rates.length === 0) return null;
    const first = rates[0].toFixed(4);
    return rates.every((rate) => rate.toFixed(4) === first) ? rates[0] : null;
  }
  const rate = orderRate(receipt);
  return rate > 0 ? rate : null;
}

// "Sales tax (17%)" when the receipt has one rate, else "Sales tax".
export function salesTaxLabel(receipt: ReceiptDocument): string {
  const single = singleRate(receipt);
  return single !== null ? `Sales tax (${percentText(single)}%)` : 'Sales tax';
}

export interface PaidAndChange {
  paid: number;
  change: number;
}

function paymentsOf(receipt: ReceiptDocument): Record<string, unknown>[] {
  return Array.isArray(receipt.payments) ? receipt.payments.map((entry) => recordOf(entry) ?? {}) : [];
}

// What was handed over at the sale: its payments, less any below 0. A later return's refund is a
// payment below 0 and was handed back, never over.
export function tendersOf(receipt: ReceiptDocument): Record<string, unknown>[] {
  return paymentsOf(receipt).filter((payment) => finiteOr0(payment.amount) >= 0);
}

export const isCashTender = (payment: Record<string, unknown>) => Number(payment.method) === 1;

// Cash tendered when known, else the cash tenders, else what was paid.
export function paidAndChange(receipt: ReceiptDocument): PaidAndChange {
  const total = finiteOr0(receipt.total);
  const change = numberOrNull(receipt.change);
  const tendered = numberOrNull(receipt.amountTendered);
  if (tendered !== null) {
    return { paid: tendered, change: change ?? Math.max(0, tendered - total) };
  }
  const cash = tendersOf(receipt).filter(isCashTender);
  if (cash.length > 0) {
    const paid = cash.reduce((sum, payment) => sum + (numberOrNull(payment.amountPaid) ?? numberOrNull(payment.amount) ?? 0), 0);
    const changeSum = cash.reduce((sum, payment) => sum + finiteOr0(payment.changeAmount), 0);
    return { paid, change: change ?? Math.max(0, changeSum) };
  }
  const amountPaid = numberOrNull(receipt.amountPaid);
  return { paid: amountPaid ?? 0, change: change ?? Math.max(0, (amountPaid ?? total) - total) };
}

const METHOD_LABELS: Record<number, string> = {
  1: 'Cash',
  2: 'Credit Card',
  3: 'Debit Card',
  4: 'JazzCash',
  5: 'EasyPaisa',
  6: 'Stripe',
  7: 'Store Credit',
};

// A payment method's label; a code without one reads "Method <n>".
export function methodLabel(method: unknown): string {
  return METHOD_LABELS[Number(method)] ?? `Method ${textOf(method) || String(method)}`;
}

export function paymentLabel(receipt: ReceiptDocument): string {
  const label = textOf(receipt.paymentMethodLabel).trim();
  if (label !== '') return label;
  const method = receipt.paymentMethod;
  if (typeof method === 'number') return METHOD_LABELS[method] ?? '';
  if (typeof method === 'string') return METHOD_LABELS[Number(method)] ?? method.trim();
  return '';
}

// The restaurant's shorter labels, falling back to the first payment that carried money.
export function restaurantPaymentLabel(receipt: ReceiptDocument): string {
  const label = textOf(receipt.paymentMethodLabel).trim();
  if (label !== '') return label;
  const short = (method: unknown) => {
    const code = Number(method);
    return code === 1 ? 'Cash' : code === 2 || code === 3 ? 'Card' : '';
  };
  const own = short(receipt.paymentMethod);
  if (own !== '') return own;
  const first = paymentsOf(receipt).find((payment) => finiteOr0(payment.amount) > 0);
  return first ? short(first.method) : '';
}

export function restaurantStatus(receipt: ReceiptDocument): string {
  const status = textOf(receipt.paymentStatus).trim();
  if (status !== '') return status;
  return finiteOr0(receipt.amountPaid) + 0.005 >= finiteOr0(receipt.total) ? 'Paid' : 'Unpaid';
}

// The receipt dialog's heading and line under it: a restaurant's bill not yet paid is a bill, not
// a sale made.
export function receiptDialogHeading(
  receipt: ReceiptDocument,
  { restaurant = false, reprint = false }: { restaurant?: boolean; reprint?: boolean } = {},
): { title: string; subtitle: string } {
  if (restaurant && restaurantStatus(receipt) === 'Unpaid') return { title: 'Customer bill', subtitle: 'Not paid yet' };
  return { title: reprint ? 'Receipt reprinted' : 'Sale complete', subtitle: 'Customer receipt' };
}

// The receipt number kept to printable ASCII: what a barcode can carry.
export function barcodeText(receipt: ReceiptDocument): string {
  return [...textOf(receipt.receiptNumber)].filter((c) => c >= ' ' && c <= '~').join('');
}

// The QR code's content: the authority's payload, else the most specific number there is.
export function qrContent(receipt: ReceiptDocument): string {
  const invoice = fiscalInvoice(receipt) ?? {};
  return (
    firstText(invoice, ['qrPayload']) ||
    invoiceNumberOf(invoice) ||
    firstText(invoice, ['usin']) ||
    textOf(receipt.receiptNumber).trim()
  );
}
