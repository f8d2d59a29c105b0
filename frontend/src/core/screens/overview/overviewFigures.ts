import { isLowStock } from '../../catalog/lowStock';
import { finiteOr0, roundMoney } from '../../format/money';

// The shared overview's figures from the register's latest orders and the location's stock rows.

export interface OrderPaymentSummary {
  method?: unknown;
  amount?: unknown;
  createdAt?: unknown;
}

export interface OrderItemSummary {
  productId?: unknown;
  productName?: unknown;
  quantity?: unknown;
  lineTotal?: unknown;
}

export interface OrderSummary {
  id?: unknown;
  receiptNumber?: unknown;
  createdAt?: unknown;
  totalAmount?: unknown;
  // 1 paid, 0 open, 2 voided.
  status?: unknown;
  payments?: OrderPaymentSummary[];
  items?: OrderItemSummary[];
}

export interface StockRow {
  productId?: unknown;
  name?: unknown;
  sku?: unknown;
  quantity?: unknown;
  reorderPoint?: unknown;
  // False (or 0) for an item the shop keeps no stock of, such as a dish made to order.
  trackInventory?: unknown;
}

export interface TrendDay {
  // The day's local date, "YYYY-MM-DD".
  date: string;
  weekday: string;
  // The day's sales less the day's refunds.
  sales: number;
  orders: number;
  // Bar height in percent of the best day, never below 10.
  height: number;
}

export interface TopItem {
  productId: string;
  name: string;
  quantity: number;
  revenue: number;
}

export interface WatchRow {
  row: StockRow;
  quantity: number;
  reorderPoint: number;
  // Filled part of the bar in percent, 0 to 100.
  fill: number;
}

export interface OverviewFigures {
  // Today's sales less what returns paid back today, whenever those sales were.
  salesToday: number;
  refundsToday: number;
  transactionsToday: number;
  cashCollected: number;
  // The register's tenders came without their amounts: its drawer is being counted blind, and
  // the money taken waits for the count.
  amountsHidden: boolean;
  grossSales: number;
  averageTicket: number;
  transactions: number;
  paidOrders: number;
  openOrders: number;
  lowStock: number;
  stockCount: number;
  skuCount: number;
  trend: TrendDay[];
  topItems: TopItem[];
  recent: OrderSummary[];
  watchlist: WatchRow[];
}

const CASH = 1;
const OPEN = 0;
const VOIDED = 2;
const TREND_DAYS = 7;
const LIST_LENGTH = 5;
const MIN_BAR = 10;

const two = (value: number) => String(value).padStart(2, '0');

export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The local calendar day an order was created on, or null when its time cannot be read.
export function orderDay(order: OrderSummary): string | null {
  if (typeof order.createdAt !== 'string') return null;
  const time = Date.parse(order.createdAt);
  return Number.isFinite(time) ? localDateKey(new Date(time)) : null;
}

// Local hours and minutes of the order's creation, "" when unreadable.
export function orderTime(order: OrderSummary): string {
  if (typeof order.createdAt !== 'string') return '';
  const time = Date.parse(order.createdAt);
  if (!Number.isFinite(time)) return '';
  const date = new Date(time);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

const sum = <T>(list: readonly T[], value: (entry: T) => unknown) =>
  roundMoney(list.reduce((total, entry) => total + finiteOr0(value(entry)), 0));

// A refund counts on the day it was paid back: the row's own time, else its sale's day.
interface Refund {
  day: string | null;
  amount: number;
}

function refundsOf(orders: readonly OrderSummary[]): Refund[] {
  return orders.flatMap((order) =>
    (Array.isArray(order.payments) ? order.payments : [])
      .filter((payment) => finiteOr0(payment.amount) < 0)
      .map((payment) => ({
        day: orderDay({ createdAt: payment.createdAt }) ?? orderDay(order),
        amount: -finiteOr0(payment.amount),
      })),
  );
}

const refundedOn = (refunds: readonly Refund[], day: string) => sum(refunds.filter((refund) => refund.day === day), (refund) => refund.amount);

function trendOf(orders: readonly OrderSummary[], refunds: readonly Refund[], now: Date): TrendDay[] {
  const days: TrendDay[] = [];
  for (let back = TREND_DAYS - 1; back >= 0; back -= 1) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    const date = localDateKey(day);
    const ofDay = orders.filter((order) => orderDay(order) === date);
    const weekday = day.toLocaleDateString(undefined, { weekday: 'short' });
    const sales = roundMoney(sum(ofDay, (order) => order.totalAmount) - refundedOn(refunds, date));
    days.push({ date, weekday, sales, orders: ofDay.length, height: 0 });
  }
  const best = Math.max(1, ...days.map((day) => day.sales));
  for (const day of days) day.height = Math.max(MIN_BAR, (day.sales / best) * 100);
  return days;
}

function topItemsOf(orders: readonly OrderSummary[]): TopItem[] {
  const byProduct = new Map<string, TopItem>();
  for (const order of orders) {
    for (const line of Array.isArray(order.items) ? order.items : []) {
      const productId = String(line.productId ?? '');
      let item = byProduct.get(productId);
      if (!item) {
        item = { productId, name: typeof line.productName === 'string' ? line.productName : '', quantity: 0, revenue: 0 };
        byProduct.set(productId, item);
      }
      item.quantity += finiteOr0(line.quantity);
      item.revenue = roundMoney(item.revenue + finiteOr0(line.lineTotal));
    }
  }
  return [...byProduct.values()].sort((a, b) => b.revenue - a.revenue).slice(0, LIST_LENGTH);
}

// A voided sale gave its goods and its tenders back: it is in no figure of sales or money. An
// open order (a tab not yet settled) is no sale yet, though what it took in cash was taken.
const isVoided = (order: OrderSummary) => Number(order.status) === VOIDED;
const isOpen = (order: OrderSummary) => Number(order.status) === OPEN;

export function overviewFigures(orders: readonly OrderSummary[], stock: readonly StockRow[], now: Date): OverviewFigures {
  const today = localDateKey(now);
  const kept = orders.filter((order) => !isVoided(order));
  const sales = kept.filter((order) => !isOpen(order));
  const todays = sales.filter((order) => orderDay(order) === today);
  const payments = kept.filter((order) => orderDay(order) === today).flatMap((order) => (Array.isArray(order.payments) ? order.payments : []));
  const grossSales = sum(sales, (order) => order.totalAmount);
  const refunds = refundsOf(sales);
  const refundsToday = refundedOn(refunds, today);
  const low = stock.filter(isLowStock);
  return {
    salesToday: roundMoney(sum(todays, (order) => order.totalAmount) - refundsToday),
    refundsToday,
    transactionsToday: todays.length,
    // Received: a refund paid back by a return is not cash taken.
    cashCollected: sum(
      payments.filter((payment) => Number(payment.method) === CASH && finiteOr0(payment.amount) > 0),
      (payment) => payment.amount,
    ),
    amountsHidden: payments.some((payment) => payment !== null && typeof payment === 'object' && payment.amount === null),
    grossSales,
    averageTicket: sales.length === 0 ? 0 : roundMoney(grossSales / sales.length),
    transactions: orders.length,
    paidOrders: orders.filter((order) => Number(order.status) === 1).length,
    openOrders: orders.filter((order) => Number(order.status) === 0).length,
    lowStock: low.length,
    stockCount: stock.reduce((total, row) => total + finiteOr0(row.quantity), 0),
    skuCount: stock.length,
    trend: trendOf(sales, refunds, now),
    topItems: topItemsOf(sales),
    recent: orders.slice(0, LIST_LENGTH),
    watchlist: low.slice(0, LIST_LENGTH).map((row) => {
      const quantity = finiteOr0(row.quantity);
      const reorderPoint = finiteOr0(row.reorderPoint);
      return { row, quantity, reorderPoint, fill: Math.min(100, Math.max(0, (quantity / Math.max(reorderPoint, 1)) * 100)) };
    }),
  };
}

const records = <T>(list: unknown[]): T[] =>
  list.filter((entry) => entry !== null && typeof entry === 'object' && !Array.isArray(entry)) as T[];

// The till's answers as lists: anything else is an empty list; stock may come as `{ items }`.
export function orderList(answer: unknown): OrderSummary[] {
  return Array.isArray(answer) ? records<OrderSummary>(answer) : [];
}

export function stockList(answer: unknown): StockRow[] {
  if (Array.isArray(answer)) return records<StockRow>(answer);
  const items = (answer as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? records<StockRow>(items) : [];
}
