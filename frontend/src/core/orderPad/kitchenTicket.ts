import { finiteOr0 } from '../format/money';
import { paperFor, type PaperSize, type PrintJobRequest, type PrintSection } from '../receipts/printJob';
import { PRINT_COMMAND, selectPrinter, withinLimit, type Invoke, type ListedPrinter, type PrinterConfig } from '../receipts/thermalPlugin';
import type { PadLine } from './orderTabs';

// The ticket the kitchen cooks from: what to make and for whom, never prices.

export const KITCHEN_TIMED_OUT = 'Timed out sending kitchen ticket to printer.';
export const KITCHEN_SEND_LIMIT_MS = 12_000;

export interface KitchenItem {
  itemCode: string;
  productName: string;
  quantity: number;
  modifiers: string[];
}

export interface KitchenTicket {
  orderId: string;
  receiptNumber: string;
  date: string;
  seatLabel: string;
  orderTypeLabel: string;
  items: KitchenItem[];
}

function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

function itemOf(raw: unknown): KitchenItem {
  const record = recordOf(raw) ?? {};
  const code = [record.itemCode, record.sku, record.code, record.item_code].map(text).find((value) => value.trim() !== '') ?? '';
  const modifiers = Array.isArray(record.modifiers)
    ? record.modifiers.map((entry) => (typeof entry === 'string' ? entry : text(recordOf(entry)?.name))).filter((name) => name !== '')
    : [];
  return {
    itemCode: code.trim(),
    productName: text(record.productName) || text(record.name) || 'Item',
    quantity: finiteOr0(record.quantity),
    modifiers,
  };
}

export interface TicketSource {
  orderId: string;
  receiptNumber: string;
  now: Date;
  seatLabel: string | null;
  orderTypeLabel: string;
  lines: readonly PadLine[];
  // The till's answer, whose `kitchenTicket` wins where it has fields.
  answer: Record<string, unknown>;
}

export function kitchenTicketOf(source: TicketSource): KitchenTicket {
  const ticket: KitchenTicket = {
    orderId: source.orderId,
    receiptNumber: source.receiptNumber,
    date: source.now.toISOString(),
    seatLabel: source.seatLabel ?? '',
    orderTypeLabel: source.orderTypeLabel,
    items: source.lines.map((line) => ({
      itemCode: line.itemCode ?? '',
      productName: line.productName,
      quantity: line.quantity,
      modifiers: (line.modifiers ?? []).map((modifier) => text(modifier.name)).filter((name) => name !== ''),
    })),
  };
  const given = recordOf(source.answer.kitchenTicket);
  if (!given) return ticket;
  for (const key of ['orderId', 'receiptNumber', 'seatLabel', 'orderTypeLabel'] as const) {
    if (typeof given[key] === 'string') ticket[key] = given[key] as string;
  }
  if (typeof given.date === 'string') ticket.date = given.date;
  if (Array.isArray(given.items)) ticket.items = given.items.map(itemOf);
  return ticket;
}

// A date text, or digits read as seconds (up to 10 digits) or milliseconds; null when unreadable.
export function kitchenDate(value: unknown): Date | null {
  const raw = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : '';
  if (raw === '') return null;
  const date = /^\d+$/.test(raw) ? new Date(raw.length <= 10 ? Number(raw) * 1000 : Number(raw)) : new Date(raw);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function ticketColumns(paper: PaperSize): [number, number] {
  if (paper === 'Mm58') return [5, 27];
  if (paper === 'Mm72') return [6, 36];
  return [7, 41];
}

const centred = { align: 'center' as const };

export function kitchenPrintJob(ticket: KitchenTicket, printer: string, paperWidthMm: unknown, printedAt: string): PrintJobRequest {
  const paper = paperFor(paperWidthMm).size;
  const sections: PrintSection[] = [{ Title: { text: 'KITCHEN', styles: { align: 'center', bold: true, size: 'double' } } }];
  if (ticket.seatLabel) sections.push({ Text: { text: ticket.seatLabel, styles: { align: 'center', bold: true, size: 'double' } } });
  if (ticket.orderTypeLabel) sections.push({ Text: { text: ticket.orderTypeLabel, styles: centred } });
  sections.push({ Text: { text: `Order ${ticket.receiptNumber}`, styles: centred } });
  sections.push({ Text: { text: printedAt, styles: centred } });
  sections.push({ Line: { character: '-' } });
  if (ticket.items.length === 0) {
    sections.push({ Text: { text: 'No items' } });
  } else {
    const bold = { align: 'left' as const, bold: true };
    const plain = { align: 'left' as const, bold: false };
    sections.push({
      Table: {
        columns: 2,
        column_widths: ticketColumns(paper),
        body: [
          [
            { text: 'Qty', styles: bold },
            { text: 'Item', styles: bold },
          ],
          ...ticket.items.flatMap((item) => [
            [
              { text: `${item.quantity}x`, styles: bold },
              { text: item.itemCode ? `[${item.itemCode}] ${item.productName}` : item.productName, styles: bold },
            ],
            // Each add-on on a row of its own under its dish, so the cook cannot miss one.
            ...item.modifiers.map((name) => [
              { text: '', styles: plain },
              { text: `+ ${name}`, styles: plain },
            ]),
          ]),
        ],
        truncate: true,
      },
    });
  }
  sections.push({ Feed: { feed_type: 'lines', value: 4 } });
  sections.push({ Cut: { mode: 'full', feed: 4 } });
  return { printer, paper_size: paper, options: { code_page: 0, encode: 'ACCENT_REMOVER', use_gbk: false }, sections };
}

export interface KitchenPrintDeps {
  inShell(): boolean;
  hardwareConfig(): Promise<PrinterConfig & { printerPaperWidthMm?: unknown }>;
  listPrinters(): Promise<ListedPrinter[]>;
  invoke: Invoke;
  printedAt(): string;
}

// Sends the ticket to the register's printer; any failure leaves `{sent: false}`.
export async function sendKitchenTicket(deps: KitchenPrintDeps, ticket: KitchenTicket): Promise<{ sent: boolean }> {
  if (!deps.inShell() || ticket.items.length === 0) return { sent: false };
  try {
    const config = await deps.hardwareConfig();
    const printers = await deps.listPrinters().catch(() => [] as ListedPrinter[]);
    const printer = selectPrinter(config, printers);
    const job = kitchenPrintJob(ticket, printer, config.printerPaperWidthMm, deps.printedAt());
    await withinLimit(deps.invoke(PRINT_COMMAND, { printJobRequest: job }), KITCHEN_SEND_LIMIT_MS, KITCHEN_TIMED_OUT);
    return { sent: true };
  } catch (failure) {
    console.warn(failure instanceof Error ? failure.message : String(failure));
    return { sent: false };
  }
}
