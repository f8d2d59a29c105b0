import { finiteOr0 } from '../format/money';

// The restaurant's orders of the day on one register: what each order is, how far the kitchen is
// with it, and what the guests still owe.

export const STATUS_OPEN = 0;
export const STATUS_PAID = 1;
export const STATUS_VOID = 2;
export const STATUS_REFUNDED = 3;
export const SUMMARY_LIMIT = 500;

export const LOAD_FAILED = 'Could not load orders';
export const ONLY_OPEN = 'Only open orders can be loaded into the Order Pad.';

export interface OrderLine {
  productName: string;
  quantity: number;
  unitPrice: number;
  lineTotal: number;
  kitchenStatus: number;
}

export interface OrderSummary {
  id: string;
  receiptNumber: string;
  // Milliseconds since the epoch.
  createdAt: number;
  orderType: number;
  status: number;
  totalAmount: number;
  amountPaid: number;
  guestCount: number | null;
  diningTableId: string | null;
  customerId: string | null;
  seatLabel: string | null;
  tableName: string | null;
  customerName: string | null;
  items: OrderLine[];
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

function numberOr(value: unknown, fallback: number): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : fallback;
}

function timeOf(value: unknown, now: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  const parsed = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(parsed) ? parsed : now;
}

function lineFrom(raw: unknown): OrderLine {
  const line = (raw !== null && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    productName: textOrNull(line.productName) ?? 'Item',
    quantity: numberOr(line.quantity, 1),
    unitPrice: finiteOr0(line.unitPrice),
    lineTotal: finiteOr0(line.lineTotal),
    kitchenStatus: numberOr(line.kitchenStatus ?? line.status, 0),
  };
}

// One order of the list answer; null without a text id.
export function orderSummaryFrom(raw: unknown, now: number): OrderSummary | null {
  if (raw === null || typeof raw !== 'object') return null;
  const order = raw as Record<string, unknown>;
  if (typeof order.id !== 'string' || order.id === '') return null;
  const guests = numberOr(order.guestCount, NaN);
  return {
    id: order.id,
    receiptNumber: textOrNull(order.receiptNumber) ?? order.id.slice(0, 8),
    createdAt: timeOf(order.createdAt, now),
    orderType: numberOr(order.orderType, 1),
    status: numberOr(order.status, STATUS_OPEN),
    totalAmount: finiteOr0(order.totalAmount),
    amountPaid: finiteOr0(order.amountPaid),
    guestCount: Number.isInteger(guests) && guests >= 1 && guests <= 999 ? guests : null,
    diningTableId: textOrNull(order.diningTableId),
    customerId: textOrNull(order.customerId),
    seatLabel: textOrNull(order.seatLabel),
    tableName: textOrNull(order.tableName),
    customerName: textOrNull(order.customerName),
    items: Array.isArray(order.items) ? order.items.map(lineFrom) : [],
  };
}

export function orderSummariesFrom(data: unknown, now: number): OrderSummary[] {
  const rows = Array.isArray(data) ? data : [];
  return rows.map((row) => orderSummaryFrom(row, now)).filter((order): order is OrderSummary => order !== null);
}

export function statusLabel(order: Pick<OrderSummary, 'status' | 'amountPaid'>): string {
  switch (order.status) {
    case STATUS_OPEN:
      return 'Open';
    case STATUS_PAID:
      return 'Paid';
    case STATUS_VOID:
      return order.amountPaid > 0 ? 'Void' : 'Cancelled';
    case STATUS_REFUNDED:
      return 'Refunded';
    default:
      return 'Unknown status';
  }
}

const KITCHEN_LABELS: Readonly<Record<number, string>> = { 0: 'Not fired', 1: 'New', 2: 'Cooking', 3: 'Ready', 4: 'Served' };

// The furthest kitchen status of the order's lines.
export function kitchenProgress(order: Pick<OrderSummary, 'items'>): string {
  const highest = order.items.reduce((top, line) => Math.max(top, line.kitchenStatus), 0);
  return KITCHEN_LABELS[highest] ?? 'Unknown status';
}

export function orderTypeLabel(orderType: number): string {
  return ({ 1: 'Takeaway', 2: 'Dine-In', 3: 'Delivery' } as Record<number, string>)[orderType] ?? 'Order';
}

// What the guests have paid of the order, never more than its total nor below 0.
export function receivedOf(order: Pick<OrderSummary, 'totalAmount' | 'amountPaid'>): number {
  return Math.min(Math.max(0, order.amountPaid), Math.max(0, order.totalAmount));
}

export interface DayFigures {
  dayTotal: number;
  received: number;
  pending: number;
}

// Voided and refunded orders count in none of the figures.
export function dayFigures(orders: readonly OrderSummary[]): DayFigures {
  const figures: DayFigures = { dayTotal: 0, received: 0, pending: 0 };
  for (const order of orders) {
    if (order.status === STATUS_VOID || order.status === STATUS_REFUNDED) continue;
    const received = receivedOf(order);
    figures.dayTotal += Math.max(0, order.totalAmount);
    figures.received += received;
    if (order.status === STATUS_OPEN) figures.pending += order.totalAmount - received;
  }
  return figures;
}

export interface OrderGroups {
  attention: OrderSummary[];
  completed: OrderSummary[];
}

export function groupOrders(orders: readonly OrderSummary[]): OrderGroups {
  const newestFirst = orders.slice().sort((a, b) => b.createdAt - a.createdAt);
  return {
    attention: newestFirst.filter((order) => order.status === STATUS_OPEN),
    completed: newestFirst.filter((order) => order.status !== STATUS_OPEN),
  };
}

// A table's name as a title: "Table " in front unless it already begins with the word table.
export function tableTitle(name: string): string {
  return /^table\b/i.test(name.trim()) ? name.trim() : `Table ${name.trim()}`;
}

export function cardTitle(order: Pick<OrderSummary, 'seatLabel' | 'tableName' | 'customerName' | 'receiptNumber'>): string {
  if (order.seatLabel) return order.seatLabel;
  if (order.tableName) return tableTitle(order.tableName);
  return order.customerName ?? order.receiptNumber;
}

export function pendingOf(order: OrderSummary): number {
  return order.status === STATUS_OPEN ? Math.max(0, order.totalAmount - order.amountPaid) : 0;
}

export function itemCount(order: Pick<OrderSummary, 'items'>): number {
  return order.items.reduce((sum, line) => sum + line.quantity, 0);
}

export function lineAmount(line: OrderLine): number {
  return line.lineTotal !== 0 ? line.lineTotal : line.unitPrice * line.quantity;
}

export interface DayRange {
  startDate: string;
  endDate: string;
}

// Local midnight of `now`'s day to the next, as ISO texts.
export function dayRange(now: Date): DayRange {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return { startDate: start.toISOString(), endDate: end.toISOString() };
}

export function canVoid(order: Pick<OrderSummary, 'status'>): boolean {
  return order.status === STATUS_OPEN || order.status === STATUS_PAID;
}

export interface VoidWords {
  button: string;
  prompt: string;
  defaultReason: string;
  title: string;
  confirm: string;
  failure: string;
}

// An order with something paid is voided; one without is cancelled.
export function voidWords(order: Pick<OrderSummary, 'receiptNumber' | 'amountPaid'>): VoidWords {
  const cancel = order.amountPaid <= 0;
  const verb = cancel ? 'Cancel' : 'Void';
  return {
    button: `${verb} Order`,
    prompt: `${verb} ${order.receiptNumber}. Enter a reason:`,
    defaultReason: cancel ? 'Cancelled before payment' : 'Manual void',
    title: `${verb} order`,
    confirm: `${verb} ${order.receiptNumber}? This order will be marked ${cancel ? 'cancelled' : 'voided'}.`,
    failure: cancel ? 'Could not cancel order' : 'Could not void order',
  };
}
