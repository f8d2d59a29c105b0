import { finiteOr0 } from '../format/money';
import { visitRows } from './receiptVisit';
import {
  authorityCode,
  authorityLabel,
  barcodeText,
  businessAddress,
  businessEmail,
  businessName,
  businessPhone,
  firstText,
  fiscalInvoice,
  invoiceLabel,
  invoiceNumberOf,
  lineAddOns,
  lineCode,
  lineName,
  lineRate,
  orderRate,
  percentText,
  salesTaxLabel,
  paidAndChange,
  paymentLabel,
  qrContent,
  receiptDate,
  receiptLines,
  restaurantPaymentLabel,
  restaurantStatus,
  revenueAuthorityFee,
  textOf,
  type ReceiptDocument,
} from './receiptDocument';
import {
  cut,
  DRAWER_PULSE_TEXT,
  feed,
  image,
  line,
  paperFor,
  text,
  type Paper,
  type PrintJobRequest,
  type PrintSection,
  type TableCell,
} from './printJob';

// The thermal print job of a receipt, section by section.

export const PRODUCT_WEB_ADDRESS = 'www.quorvel.com';

export interface ReceiptJobContext {
  printer: string;
  paperWidthMm: unknown;
  openCashDrawer: boolean;
  restaurant?: boolean;
  // The register's hardware configuration: its authority and fee stand in for the receipt's.
  revenueAuthority?: unknown;
  fbrPosFeeAmount?: unknown;
  productLogo: string | null;
  fiscalLogo: string | null;
  // A PNG data URL of `value` drawn as wide as `widthPx` (header and footer beyond ASCII).
  textImage(value: string, bold: boolean, widthPx: number): Promise<string>;
  formatDate?(date: Date): string;
}

export const rs = (value: unknown) => `Rs ${finiteOr0(value).toFixed(2)}`;

const codePoints = (value: string) => [...value];
const widthOf = (value: string) => codePoints(value).length;
export const padRight = (value: string, width: number) => value + ' '.repeat(Math.max(0, width - widthOf(value)));
export const padLeft = (value: string, width: number) => ' '.repeat(Math.max(0, width - widthOf(value))) + value;

// Pieces of at most `width` code points; an empty text is one empty piece.
export function pieces(value: string, width: number): string[] {
  const points = codePoints(value);
  if (points.length === 0) return [''];
  const out: string[] = [];
  for (let at = 0; at < points.length; at += width) out.push(points.slice(at, at + width).join(''));
  return out;
}

// A label at the left and a value at the right of the line, at least one blank apart.
export function spread(left: string, right: string, width: number): string {
  return left + ' '.repeat(Math.max(1, width - widthOf(left) - widthOf(right))) + right;
}

export interface Columns {
  item: number;
  qty: number;
  total: number;
}

export function columnsFor(paper: Paper): Columns {
  const total = paper.size === 'Mm58' ? 11 : 13;
  return { item: Math.max(8, paper.characters - 5 - total), qty: 5, total };
}

export function columnHead(columns: Columns): string {
  return padRight('Item', columns.item) + padLeft('Qty', columns.qty) + padLeft('Total', columns.total);
}

// Printable ASCII and the three blanks print as text; anything else needs an image.
const needsImage = (value: string) => /[^\x20-\x7E\r\n\t]/.test(value);

const centred = (value: string) => text(value, { align: 'center' });

async function freeText(value: unknown, bold: boolean, paper: Paper, ctx: ReceiptJobContext): Promise<PrintSection[]> {
  const trimmed = textOf(value).trim();
  if (trimmed === '') return [];
  if (needsImage(trimmed)) return [image(await ctx.textImage(trimmed, bold, paper.pixels), paper.pixels)];
  return trimmed.split(/\r?\n/).flatMap((row) => {
    const kept = row.trim();
    return kept === '' ? [centred('')] : pieces(kept, paper.characters).map(centred);
  });
}

function itemRows(receipt: ReceiptDocument, columns: Columns): PrintSection[] {
  const lines = receiptLines(receipt);
  if (lines.length === 0) return [text('No receipt items')];
  const rate = orderRate(receipt);
  const rows: PrintSection[] = [];
  lines.forEach((entry, index) => {
    if (index > 0) rows.push(line('-'));
    const [first, ...rest] = pieces(lineName(entry), columns.item);
    // Line totals are before tax, so they add up to the subtotal; each line names its own rate.
    const total = finiteOr0(entry.total);
    rows.push(
      text(padRight(first, columns.item) + padLeft(textOf(finiteOr0(entry.qty)), columns.qty) + padLeft(rs(total), columns.total)),
    );
    for (const piece of rest) rows.push(text(piece));
    const code = lineCode(entry);
    const own = lineRate(entry, rate);
    let price = (code !== '' ? `[${code}] ` : '') + rs(entry.price);
    if (own > 0) price += `  +${percentText(own)}% ${rs(finiteOr0(entry.price) * (1 + own))}`;
    rows.push(text(price, { font: 'B' }));
    for (const addOn of lineAddOns(entry)) {
      const named = `+ ${addOn.name}${addOn.priceDelta !== 0 ? ` ${rs(addOn.priceDelta)}` : ''}`;
      for (const piece of pieces(named, columns.item + columns.qty + columns.total)) rows.push(text(piece, { font: 'B' }));
    }
  });
  return rows;
}

function moneyRows(receipt: ReceiptDocument, fee: number, restaurant: boolean): Array<[string, string]> {
  const discount = finiteOr0(receipt.discount);
  const rows: Array<[string, string]> = [
    ['Subtotal', rs(receipt.subtotal)],
    [salesTaxLabel(receipt), rs(receipt.tax)],
  ];
  if (discount > 0) rows.push(['Discount', `- ${rs(discount)}`]);
  if (restaurant) {
    if (finiteOr0(receipt.serviceCharge) > 0) rows.push(['Service', rs(receipt.serviceCharge)]);
    if (finiteOr0(receipt.deliveryCharge) > 0) rows.push(['Delivery', rs(receipt.deliveryCharge)]);
  }
  if (fee > 0) rows.push(['Revenue Authority Fee', rs(fee)]);
  return rows;
}

const RESTAURANT_MONEY_COLUMNS: Record<Paper['size'], [number, number]> = {
  Mm58: [18, 14],
  Mm72: [26, 16],
  Mm80: [30, 18],
};

function moneyTable(rows: Array<[string, string]>, paper: Paper): PrintSection {
  const body: TableCell[][] = rows.map(([label, amount]) => [
    { text: label, styles: { align: 'left' } },
    { text: amount, styles: { align: 'right' } },
  ]);
  return { Table: { columns: 2, column_widths: [...RESTAURANT_MONEY_COLUMNS[paper.size]], body, truncate: true } };
}

function fiscalRows(receipt: ReceiptDocument, ctx: ReceiptJobContext): PrintSection[] {
  const invoice = fiscalInvoice(receipt);
  if (!invoice) return [];
  const code = authorityCode(receipt, ctx.revenueAuthority);
  const number = invoiceNumberOf(invoice);
  const status = textOf(invoice.status).trim() || 'pending';
  const rows: PrintSection[] = [
    line('-'),
    text(number !== '' ? `${invoiceLabel(code)} # ${number}` : `${invoiceLabel(code)} ${status}`),
    text(`POSID: ${firstText(invoice, ['posId']) || 'Not configured'}`),
    text(`USIN: ${firstText(invoice, ['usin']) || textOf(receipt.receiptNumber).trim() || '-'}`),
    centred(`Verify this receipt using the ${authorityLabel(code)} invoice number and QR code.`),
  ];
  if (number === '') return rows;
  rows.push(feed(1));
  if (ctx.fiscalLogo && authorityLabel(code) === 'FBR') {
    rows.push(image(ctx.fiscalLogo, paperFor(ctx.paperWidthMm).size === 'Mm58' ? 96 : 128));
  }
  const data = ctx.restaurant ? firstText(invoice, ['qrPayload']) || number : qrContent(receipt);
  rows.push({ Qr: { data, size: 5, error_correction: 'M', model: 2, align: 'center' } });
  return rows;
}

export async function buildReceiptJob(receipt: ReceiptDocument, ctx: ReceiptJobContext): Promise<PrintJobRequest> {
  const paper = paperFor(ctx.paperWidthMm);
  const width = paper.characters;
  const columns = columnsFor(paper);
  const restaurant = ctx.restaurant === true;
  const formatDate = ctx.formatDate ?? ((date: Date) => date.toLocaleString());
  const sections: PrintSection[] = [];

  const logo = textOf(receipt.receiptLogoDataUrl).trim() || ctx.productLogo;
  if (logo) sections.push(image(logo, paper.size === 'Mm58' ? 120 : 150));
  sections.push(...(await freeText(receipt.receiptHeaderText, true, paper, ctx)));
  sections.push({
    Title: { text: businessName(receipt) || 'Tenant Name', styles: { align: 'center', bold: true, size: 'double' } },
  });
  for (const detail of [businessAddress(receipt), businessPhone(receipt), businessEmail(receipt)]) {
    if (detail !== '') sections.push(centred(detail));
  }
  sections.push(line('='));

  const number = textOf(receipt.receiptNumber).trim() || textOf(receipt.orderId).trim() || '-';
  sections.push(text(`Receipt: ${number}`));
  const date = receiptDate(receipt.date);
  sections.push(text(`Date: ${date ? formatDate(date) : '-'}`));
  if (restaurant) {
    const table = firstText(receipt, ['tableName', 'seatLabel']);
    if (table !== '') sections.push(text(`Table/Guest: ${table}`));
    const guests = finiteOr0(receipt.guestCount);
    if (guests > 0) sections.push(text(`Guests: ${guests}`));
  }
  const payment = restaurant ? restaurantPaymentLabel(receipt) : paymentLabel(receipt);
  if (payment !== '') sections.push(text(`Payment: ${payment}`));
  if (restaurant) sections.push(text(`Status: ${restaurantStatus(receipt)}`));
  else if (textOf(receipt.paymentStatus).trim() !== '') sections.push(text(`Status: ${textOf(receipt.paymentStatus).trim()}`));
  for (const [label, amount] of visitRows(receipt)) sections.push(text(`${label} ${amount}`));

  sections.push(line('-'), text(columnHead(columns), { bold: true }), line('-'));
  sections.push(...itemRows(receipt, columns));
  const lines = receiptLines(receipt);
  const quantity = lines.reduce((sum, entry) => sum + finiteOr0(entry.qty), 0);
  sections.push(line('-'), text(spread(`Distinct items: ${lines.length}`, `Total qty: ${quantity}`, width)));

  sections.push(line('='));
  const fee = revenueAuthorityFee(receipt, ctx.fbrPosFeeAmount);
  const money = moneyRows(receipt, fee, restaurant);
  if (restaurant) sections.push(moneyTable(money, paper));
  else for (const [label, amount] of money) sections.push(text(spread(label, amount, width)));
  sections.push(line('='));
  sections.push(text(`TOTAL: ${rs(receipt.total)}`, { align: 'right', bold: true, size: 'double' }));
  const { paid, change } = paidAndChange(receipt);
  sections.push(text(spread('Paid', rs(paid), width)), text(spread('Change', rs(change), width)));

  sections.push(...fiscalRows(receipt, ctx));
  const barcode = barcodeText(receipt);
  if (barcode !== '') {
    sections.push(feed(1), {
      Barcode: { data: barcode, barcode_type: 'CODE128', width: 2, height: 50, text_position: 'below', align: 'center' },
    });
  }
  sections.push(...(await freeText(receipt.receiptFooterText, false, paper, ctx)));
  sections.push(text('Thank you', { align: 'center', bold: true }), centred('Powered by Quorvel'), centred(PRODUCT_WEB_ADDRESS));
  if (ctx.openCashDrawer) sections.push(text(DRAWER_PULSE_TEXT));
  sections.push(feed(4), cut());

  return { printer: ctx.printer, paper_size: paper.size, options: { code_page: 0, encode: 'UTF_8', use_gbk: false }, sections };
}
