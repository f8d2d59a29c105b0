import { finiteOr0 } from '../format/money';
import { lineAddOns, methodLabel, numberOrNull, recordOf, textOf, type LineAddOn } from '../receipts/receiptDocument';

// One sale of the register as the transactions screen lists it, read from the till's order views
// (and from older or synced shapes of them: every member optional, several names accepted).

export const STATUS_OPEN = 0;
export const STATUS_PAID = 1;
export const STATUS_VOID = 2;
export const STATUS_REFUNDED = 3;

export interface TransactionLine {
  productId: string;
  productName: string;
  quantity: number;
  unitPrice: number;
  lineTotal: number;
  taxRate: number | null;
  // The line's add-ons with what each added to its price.
  addOns: LineAddOn[];
}

export interface TransactionPayment {
  method: number;
  amount: number;
  amountPaid: number | null;
  changeAmount: number | null;
  referenceNumber: string | null;
  // The till left the amount out: the register's drawer is being counted blind.
  amountHidden?: boolean;
}

export interface TransactionRow {
  id: string;
  orderId: string;
  receiptNumber: string;
  // ISO text, or empty when the sale carried no readable time.
  createdAt: string;
  subtotalAmount: number;
  taxAmount: number;
  discountAmount: number;
  totalAmount: number;
  amountPaid: number;
  status: number;
  items: TransactionLine[];
  payments: TransactionPayment[];
  fbrInvoice: Record<string, unknown> | null;
  revenueAuthorityEnabled?: boolean;
  revenueAuthorityFee?: number;
}

type Source = Record<string, unknown>;

const present = (value: unknown) => value !== undefined && value !== null;

// The first member of `keys` that is present, read as money (not finite: 0).
function amountOf(source: Source, keys: readonly string[]): number {
  const key = keys.find((name) => present(source[name]));
  return key === undefined ? 0 : finiteOr0(source[key]);
}

function idText(value: unknown): string {
  return typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? String(value) : '';
}

// A number, or a text of digits, below 10^12 counts seconds, otherwise milliseconds; any other
// text is kept when it reads as a date.
export function createdAtText(value: unknown): string {
  const digits = typeof value === 'string' && /^\d+$/.test(value.trim());
  if (typeof value === 'number' || digits) {
    const number = Number(value);
    if (!Number.isFinite(number)) return '';
    const date = new Date(number < 1e12 ? number * 1000 : number);
    return Number.isNaN(date.getTime()) ? '' : date.toISOString();
  }
  if (typeof value === 'string' && value.trim() !== '' && !Number.isNaN(Date.parse(value))) return value;
  return '';
}

export function statusOf(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (value === 'Voided') return STATUS_VOID;
  if (value === 'Open' || value === 'Pending') return STATUS_OPEN;
  return STATUS_PAID;
}

export function statusLabel(status: number): string {
  return ['Open', 'Paid', 'Void', 'Refunded'][status] ?? 'Unknown status';
}

function lineOf(entry: unknown, orderId: string, index: number): TransactionLine {
  const line = recordOf(entry) ?? {};
  const name = textOf(line.productName).trim() || textOf(line.name).trim();
  const id = [line.productId, line.itemCode, line.name, line.productName].map(idText).find((text) => text.trim() !== '');
  return {
    productId: id ?? `${orderId}-${index}`,
    productName: name || `Item ${index + 1}`,
    quantity: amountOf(line, ['quantity', 'qty']),
    unitPrice: amountOf(line, ['unitPrice', 'price']),
    lineTotal: amountOf(line, ['lineTotal', 'total']),
    taxRate: numberOrNull(line.taxRate),
    addOns: lineAddOns(line),
  };
}

function paymentOf(entry: unknown): TransactionPayment {
  const payment = recordOf(entry) ?? {};
  const reference = textOf(payment.referenceNumber).trim();
  return {
    method: finiteOr0(payment.method),
    amount: finiteOr0(payment.amount),
    amountPaid: numberOrNull(payment.amountPaid),
    changeAmount: numberOrNull(payment.changeAmount),
    referenceNumber: reference === '' ? null : reference,
    amountHidden: payment.amount === null,
  };
}

export function linesOf(source: Source, orderId: string): TransactionLine[] {
  return Array.isArray(source.items) ? source.items.map((entry, index) => lineOf(entry, orderId, index)) : [];
}

export function paymentsOf(source: Source): TransactionPayment[] {
  return Array.isArray(source.payments) ? source.payments.map(paymentOf) : [];
}

export function normaliseTransaction(raw: unknown): TransactionRow {
  const order = recordOf(raw) ?? {};
  const id = idText(order.id) || idText(order.orderId);
  const orderId = idText(order.orderId) || id;
  return {
    id,
    orderId,
    receiptNumber: textOf(order.receiptNumber).trim() || id || 'Receipt',
    createdAt: createdAtText(present(order.createdAt) ? order.createdAt : order.date),
    subtotalAmount: amountOf(order, ['subtotalAmount', 'subtotal']),
    taxAmount: amountOf(order, ['taxAmount', 'tax']),
    discountAmount: amountOf(order, ['discountAmount', 'discount']),
    totalAmount: amountOf(order, ['totalAmount', 'total']),
    amountPaid: amountOf(order, ['amountPaid', 'totalAmount', 'total']),
    status: statusOf(order.status),
    items: linesOf(order, orderId),
    payments: paymentsOf(order),
    fbrInvoice: recordOf(order.fbrInvoice),
  };
}

// Newest first. Times go to the second, and a receipt number made without the branch's lease ends
// in random digits, so sales of one second keep the till's own order, which is newest first.
export function sortTransactions(rows: readonly TransactionRow[]): TransactionRow[] {
  const time = (row: TransactionRow) => {
    const value = Date.parse(row.createdAt);
    return Number.isNaN(value) ? -Infinity : value;
  };
  return [...rows].sort((a, b) => {
    const [older, newer] = [time(a), time(b)];
    return newer === older ? 0 : newer > older ? 1 : -1;
  });
}

// The methods the sale was tendered in, without repeats (a refund paid back in another method
// leaves them as they were); without payments "Unpaid" for an open sale.
export function paymentText(row: Pick<TransactionRow, 'payments' | 'status'>): string {
  if (row.payments.length === 0) return row.status === STATUS_OPEN ? 'Unpaid' : '—';
  const tenders = row.payments.filter((payment) => payment.amount > 0);
  return [...new Set((tenders.length > 0 ? tenders : row.payments).map((payment) => methodLabel(payment.method)))].join(' / ');
}

const FISCAL_CODES: Record<number, string> = { 1: 'Pending', 2: 'Submitted', 3: 'Failed', 4: 'Skipped' };
const FISCAL_WORDS: Record<string, string> = { submitted: 'Submitted', pending: 'Pending', failed: 'Failed' };

export function fiscalState(row: Pick<TransactionRow, 'fbrInvoice'>): string {
  if (!row.fbrInvoice) return 'Not queued';
  const status = row.fbrInvoice.status;
  if (typeof status === 'number') return FISCAL_CODES[status] ?? String(status);
  const text = textOf(status).trim();
  if (text === '') return 'Unknown';
  return FISCAL_WORDS[text.toLowerCase()] ?? text;
}

export function fiscalInvoiceNumber(row: Pick<TransactionRow, 'fbrInvoice'>): string {
  return row.fbrInvoice ? textOf(row.fbrInvoice.invoiceNumber).trim() : '';
}

export const outstandingOf = (row: Pick<TransactionRow, 'totalAmount' | 'amountPaid'>) =>
  Math.round((row.totalAmount - row.amountPaid) * 100) / 100;

// The row with what its receipt adds: its lines, payments and fiscal particulars. The receipt's
// lines and payments replace the row's only when the row had none.
export function withReceipt(row: TransactionRow, receipt: Record<string, unknown>): TransactionRow {
  const lines = linesOf(receipt, row.orderId);
  const payments = paymentsOf(receipt);
  const merged: TransactionRow = {
    ...row,
    items: row.items.length === 0 ? lines : row.items,
    payments: row.payments.length === 0 ? payments : row.payments,
    fbrInvoice: recordOf(receipt.fbrInvoice) ?? row.fbrInvoice,
  };
  if (typeof receipt.revenueAuthorityEnabled === 'boolean') merged.revenueAuthorityEnabled = receipt.revenueAuthorityEnabled;
  const fee = numberOrNull(receipt.revenueAuthorityFee);
  if (fee !== null) merged.revenueAuthorityFee = fee;
  return merged;
}

// The local calendar date of a time, as "YYYY-MM-DD".
export function localDateKey(date: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The date cell: the local date, then "· HH:MM".
export function dateCellText(createdAt: string): string {
  const date = new Date(createdAt);
  if (createdAt === '' || Number.isNaN(date.getTime())) return '';
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.toLocaleDateString()} · ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
