import type { RegisterSummaryQuery } from '../api/resources/orders';
import { roundMoney } from '../format/money';
import {
  fiscalInvoiceNumber,
  localDateKey,
  STATUS_OPEN,
  STATUS_PAID,
  STATUS_REFUNDED,
  STATUS_VOID,
  type TransactionRow,
} from './transactionRows';

// What the cashier narrows the loaded list to, and the figures of what is left.

export type StatusFilter = 'all' | 'paid' | 'open' | 'void';
export type QuickRange = 'today' | 'week' | 'month' | 'all';

export interface TransactionFilters {
  search: string;
  status: StatusFilter;
  // Local calendar dates "YYYY-MM-DD"; empty: no bound.
  fromDate: string;
  toDate: string;
}

export const NO_FILTERS: Readonly<TransactionFilters> = Object.freeze({ search: '', status: 'all', fromDate: '', toDate: '' });

const RANGE_DAYS: Record<Exclude<QuickRange, 'all'>, number> = { today: 0, week: 6, month: 29 };

// The from and to dates of a quick button, by the local calendar of `now`.
export function quickRange(range: QuickRange, now: Date): { fromDate: string; toDate: string } {
  if (range === 'all') return { fromDate: '', toDate: '' };
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - RANGE_DAYS[range]);
  return { fromDate: localDateKey(from), toDate: localDateKey(now) };
}

function matchesStatus(status: number, filter: StatusFilter): boolean {
  if (filter === 'paid') return status === STATUS_PAID;
  if (filter === 'open') return status === STATUS_OPEN;
  if (filter === 'void') return status !== STATUS_PAID && status !== STATUS_OPEN;
  return true;
}

function matchesSearch(row: TransactionRow, term: string): boolean {
  if (term === '') return true;
  const texts = [row.receiptNumber, fiscalInvoiceNumber(row), row.id];
  for (const line of row.items) texts.push(line.productName, line.productId);
  return texts.some((text) => text.toLowerCase().includes(term));
}

function withinDates(row: TransactionRow, fromDate: string, toDate: string): boolean {
  if (fromDate === '' && toDate === '') return true;
  const date = new Date(row.createdAt);
  if (row.createdAt === '' || Number.isNaN(date.getTime())) return false;
  const day = localDateKey(date);
  return (fromDate === '' || day >= fromDate) && (toDate === '' || day <= toDate);
}

export function filterTransactions(rows: readonly TransactionRow[], filters: TransactionFilters): TransactionRow[] {
  const term = filters.search.trim().toLowerCase();
  return rows.filter(
    (row) => matchesStatus(row.status, filters.status) && matchesSearch(row, term) && withinDates(row, filters.fromDate, filters.toDate),
  );
}

export interface TransactionTotals {
  count: number;
  sales: number;
  // Paid back by returns ("Refd"), and the sales less it.
  refunded: number;
  net: number;
  tax: number;
  discount: number;
  paid: number;
  cash: number;
  average: number;
  paidCount: number;
  openCount: number;
  voidCount: number;
  refundedCount: number;
  // Some tender came without its amount (a blind count is open): the money figures that add
  // tenders up are not known until the count.
  amountsHidden: boolean;
}

// A voided sale is counted among the rows but in none of the money: its goods and its tenders went
// back. A return's refund is a payment of negative amount on its sale.
export function transactionTotals(rows: readonly TransactionRow[]): TransactionTotals {
  const live = rows.filter((row) => row.status !== STATUS_VOID);
  const sum = (pick: (row: TransactionRow) => number) => roundMoney(live.reduce((total, row) => total + pick(row), 0));
  const payments = (row: TransactionRow, keep: (method: number, amount: number) => boolean) =>
    row.payments.reduce((total, payment) => total + (keep(payment.method, payment.amount) ? payment.amount : 0), 0);
  const sales = sum((row) => row.totalAmount);
  const refunded = sum((row) => row.payments.reduce((total, payment) => total + (payment.amount < 0 ? -payment.amount : 0), 0));
  const byStatus = (status: number) => rows.filter((row) => row.status === status).length;
  return {
    count: rows.length,
    sales,
    refunded,
    net: roundMoney(sales - refunded),
    tax: sum((row) => row.taxAmount),
    discount: sum((row) => row.discountAmount),
    paid: sum((row) => row.amountPaid),
    cash: sum((row) => payments(row, (method, amount) => method === 1 && amount > 0)),
    average: live.length === 0 ? 0 : roundMoney(sales / live.length),
    paidCount: byStatus(STATUS_PAID),
    openCount: byStatus(STATUS_OPEN),
    voidCount: byStatus(STATUS_VOID),
    refundedCount: byStatus(STATUS_REFUNDED),
    amountsHidden: rows.some((row) => row.payments.some((payment) => payment.amountHidden === true)),
  };
}

// The summary request: the latest 200 without dates; with a date, 500 from the local start of the
// from date to the local end of the to date (of today while only a from date is set).
export function summaryQuery(fromDate: string, toDate: string, now: Date): RegisterSummaryQuery {
  if (fromDate === '' && toDate === '') return { limit: 200 };
  const query: RegisterSummaryQuery = { limit: 500 };
  const parts = (key: string) => key.split('-').map(Number) as [number, number, number];
  if (fromDate !== '') {
    const [year, month, day] = parts(fromDate);
    query.startDate = new Date(year, month - 1, day, 0, 0, 0, 0).toISOString();
  }
  const [year, month, day] = toDate !== '' ? parts(toDate) : [now.getFullYear(), now.getMonth() + 1, now.getDate()];
  query.endDate = new Date(year, month - 1, day, 23, 59, 59, 999).toISOString();
  return query;
}
