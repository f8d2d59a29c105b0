import { finiteOr0 } from '../format/money';
import { barcodeCharacters } from './code128';
import {
  authorityCode,
  authorityLabel,
  businessAddress,
  businessEmail,
  businessName,
  businessPhone,
  firstText,
  fiscalInvoice,
  invoiceLabel,
  invoiceNumberOf,
  lineCode,
  lineName,
  paidAndChange,
  paymentLabel,
  percentText,
  qrContent,
  receiptDate,
  receiptLines,
  revenueAuthorityFee,
  salesTaxLabel,
  singleRate,
  textOf,
  lineAddOns,
  type LineAddOn,
  type ReceiptDocument,
} from './receiptDocument';
import { visitRows } from './receiptVisit';

// What the on-screen receipt card shows, worked out from the receipt document; the component
// only lays it out. Amounts stay numbers for the tenant's currency format.

export interface CardLine {
  name: string;
  code: string;
  unitPrice: number;
  // " · +<rate>% <price>" is shown only on receipts whose lines carry differing rates.
  rateNote: { percent: string; price: number } | null;
  qty: number;
  total: number;
  addOns: LineAddOn[];
}

export interface CardMoneyRow {
  label: string;
  amount: number;
  sign?: '− ' | '+ ';
}

export interface CardFiscal {
  label: string;
  qr: string | null;
  integration: string;
  invoice: string;
  posId: string;
  usin: string;
  error: string;
  verify: string;
  showsFiscalLogo: boolean;
}

export interface ReceiptCardModel {
  headerText: string;
  footerText: string;
  businessName: string;
  address: string;
  contact: string;
  rows: Array<[string, string]>;
  lines: CardLine[];
  distinctItems: number;
  totalQty: number;
  money: CardMoneyRow[];
  fiscal: CardFiscal;
  barcode: string;
}

const ORDER_TYPES: Record<number, string> = { 1: 'Takeaway', 2: 'Dine-in', 3: 'Delivery' };

export { percentText, singleRate } from './receiptDocument';

const hasRate = (line: Record<string, unknown>) => typeof line.taxRate === 'number' && Number.isFinite(line.taxRate);

export function receiptCardModel(receipt: ReceiptDocument, formatDate: (date: Date) => string = (d) => d.toLocaleString()): ReceiptCardModel {
  const lines = receiptLines(receipt);
  const single = singleRate(receipt);
  const everyLineRated = lines.length > 0 && lines.every(hasRate);
  const notes = everyLineRated && single === null;

  const rows: Array<[string, string]> = [];
  rows.push(['Receipt:', textOf(receipt.receiptNumber).trim() || textOf(receipt.orderId).trim() || '—']);
  const date = receiptDate(receipt.date);
  rows.push(['Date:', date ? formatDate(date) : '—']);
  const orderType = ORDER_TYPES[Number(receipt.orderType)];
  if (orderType) rows.push(['Order type:', orderType]);
  const table = firstText(receipt, ['tableName', 'seatLabel']);
  if (table !== '') rows.push(['Table/Guest:', table]);
  if (finiteOr0(receipt.guestCount) > 0) rows.push(['Guests:', String(finiteOr0(receipt.guestCount))]);
  const payment = paymentLabel(receipt);
  if (payment !== '') rows.push(['Payment:', payment]);
  const status = textOf(receipt.paymentStatus).trim();
  if (status !== '') rows.push(['Status:', status]);
  rows.push(...visitRows(receipt));

  const cardLines = lines.map((line): CardLine => {
    const own = hasRate(line) ? (line.taxRate as number) : null;
    const unitPrice = finiteOr0(line.price);
    return {
      name: lineName(line),
      code: lineCode(line),
      unitPrice,
      rateNote: notes && own !== null && own > 0 ? { percent: percentText(own), price: unitPrice * (1 + own) } : null,
      qty: finiteOr0(line.qty),
      // Before tax, as the subtotal they add up to; the tax is its own row.
      total: finiteOr0(line.total),
      addOns: lineAddOns(line),
    };
  });

  const money: CardMoneyRow[] = [
    { label: 'Subtotal', amount: finiteOr0(receipt.subtotal) },
    { label: salesTaxLabel(receipt), amount: finiteOr0(receipt.tax) },
  ];
  const extra = (label: string, amount: number, sign?: CardMoneyRow['sign']) => {
    if (amount > 0) money.push({ label, amount, sign });
  };
  extra('Discount', finiteOr0(receipt.discount), '− ');
  extra('Service', finiteOr0(receipt.serviceCharge));
  extra('Delivery', finiteOr0(receipt.deliveryCharge));
  extra('Revenue Authority Fee', revenueAuthorityFee(receipt), '+ ');
  const { paid, change } = paidAndChange(receipt);
  money.push({ label: 'Total', amount: finiteOr0(receipt.total) }, { label: 'Paid', amount: paid }, { label: 'Change', amount: change });

  const invoice = fiscalInvoice(receipt);
  const code = authorityCode(receipt);
  const label = authorityLabel(code);
  const number = invoiceNumberOf(invoice);
  const invoiceStatus = textOf(invoice?.status).trim() || 'pending';
  const fiscal: CardFiscal = {
    label,
    qr: number !== '' ? qrContent(receipt) : null,
    integration: number !== '' ? `Integrated with ${label}` : invoice ? `${label} ${invoiceStatus}` : `${label} not configured`,
    invoice: number !== '' ? `${invoiceLabel(code)} # ${number}` : 'Fiscal invoice pending',
    posId: `POSID: ${(invoice && firstText(invoice, ['posId'])) || 'Not configured'}`,
    usin: `USIN: ${(invoice && firstText(invoice, ['usin'])) || textOf(receipt.receiptNumber).trim()}`,
    error: invoice ? textOf(invoice.errorMessage).trim() : '',
    verify: `Verify this receipt using the ${label} invoice number and QR code.`,
    showsFiscalLogo: label === 'FBR',
  };

  const phone = businessPhone(receipt);
  const email = businessEmail(receipt);
  return {
    headerText: textOf(receipt.receiptHeaderText).trim(),
    footerText: textOf(receipt.receiptFooterText).trim(),
    businessName: businessName(receipt) || 'Tenant Name',
    address: businessAddress(receipt),
    contact: [phone, email].filter((part) => part !== '').join(' · '),
    rows,
    lines: cardLines,
    distinctItems: lines.length,
    totalQty: lines.reduce((sum, line) => sum + finiteOr0(line.qty), 0),
    money,
    fiscal,
    barcode: barcodeCharacters(textOf(receipt.receiptNumber)),
  };
}
