import { isCashTender, methodLabel, numberOrNull, paidAndChange, recordOf, tendersOf, textOf, type ReceiptDocument } from '../receipts/receiptDocument';
import { paymentText, type TransactionRow } from './transactionRows';

// The receipt the transactions screen shows, reprints in the browser and saves as a PDF: the
// till's receipt document, with the gaps filled from the listed sale.

const FISCAL_KEYS = ['status', 'attempts', 'invoiceNumber', 'usin', 'posId', 'errorMessage', 'qrPayload'] as const;
const ROW_STATUS: Record<number, string> = { 0: 'Unpaid', 1: 'Paid', 2: 'Void', 3: 'Refunded' };

function fiscalOf(invoice: Record<string, unknown> | null): Record<string, unknown> | null {
  if (!invoice) return null;
  return Object.fromEntries(FISCAL_KEYS.filter((key) => key in invoice).map((key) => [key, invoice[key]]));
}

function rowLines(row: TransactionRow): Record<string, unknown>[] {
  return row.items.map((line) => ({
    name: line.productName,
    qty: line.quantity,
    price: line.unitPrice,
    taxRate: line.taxRate ?? 0,
    total: line.lineTotal,
  }));
}

function methodText(receipt: ReceiptDocument, row: TransactionRow): string {
  const label = textOf(receipt.paymentMethodLabel).trim();
  if (label !== '') return label;
  const method = receipt.paymentMethod;
  if (typeof method === 'string' && method.trim() !== '') return method.trim();
  if (typeof method === 'number' && Number.isFinite(method)) return methodLabel(method);
  return row.payments.length > 0 ? paymentText(row) : '';
}

function statusText(receipt: ReceiptDocument, row: TransactionRow, amountPaid: number, total: number): string {
  const own = textOf(receipt.paymentStatus).trim();
  if (own !== '') return own;
  return ROW_STATUS[row.status] ?? (amountPaid + 0.005 >= total ? 'Paid' : 'Unpaid');
}

export function displayReceipt(receipt: ReceiptDocument, row: TransactionRow): ReceiptDocument {
  const items = Array.isArray(receipt.items) && receipt.items.length > 0 ? receipt.items : rowLines(row);
  const amountPaid = numberOrNull(receipt.amountPaid) ?? row.amountPaid ?? row.totalAmount;
  const total = numberOrNull(receipt.total) ?? row.totalAmount;
  const payments = Array.isArray(receipt.payments) ? receipt.payments : row.payments;
  const display: ReceiptDocument = {
    ...receipt,
    items,
    amountPaid,
    total,
    payments,
    orderId: textOf(receipt.orderId).trim() || row.orderId,
    receiptNumber: textOf(receipt.receiptNumber).trim() || row.receiptNumber,
    date: textOf(receipt.date).trim() || row.createdAt,
    paymentMethodLabel: methodText(receipt, row),
    paymentStatus: statusText(receipt, row, amountPaid, total),
    fbrInvoice: fiscalOf(recordOf(receipt.fbrInvoice) ?? row.fbrInvoice),
    revenueAuthorityEnabled: receipt.revenueAuthorityEnabled ?? row.revenueAuthorityEnabled,
    revenueAuthorityFee: numberOrNull(receipt.revenueAuthorityFee) ?? row.revenueAuthorityFee ?? 0,
    subtotal: numberOrNull(receipt.subtotal) ?? row.subtotalAmount,
    tax: numberOrNull(receipt.tax) ?? row.taxAmount,
    discount: numberOrNull(receipt.discount) ?? row.discountAmount,
  };
  if (tendersOf(display).some(isCashTender)) {
    const { paid, change } = paidAndChange(display);
    display.amountTendered = paid;
    display.change = change;
  } else {
    display.change = numberOrNull(receipt.change) ?? Math.max(0, amountPaid - total);
  }
  return display;
}
