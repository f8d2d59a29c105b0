import { csvCell } from '../../files/csv';
import { finiteOr0 } from '../../format/money';

// The reports the till generates, the filters they take, and how their figures read on screen and
// in files.

export interface Choice {
  value: string;
  label: string;
}

export const REPORT_TYPES: readonly (Choice & { description: string })[] = [
  { value: 'sales-summary', label: 'Sales summary', description: 'Receipt-level sales, discounts, tax, totals, and fiscal status.' },
  { value: 'daily-closing', label: 'Daily closing / Z-report', description: 'Register closing totals by payment method.' },
  { value: 'tax-fbr-summary', label: 'Tax / FBR invoice summary', description: 'Fiscal invoice numbers, sync status, tax, and totals.' },
  {
    value: 'payment-method-breakdown',
    label: 'Payment method breakdown',
    description: 'Cash, card, wallet, store credit, refunds, and net payment totals.',
  },
  { value: 'product-sales', label: 'Product / item sales', description: 'Sold quantity, subtotal, tax, and total by item.' },
  { value: 'customer-party', label: 'Customer / party-wise', description: 'Sales grouped by customer or walk-in party.' },
];

export const PAYMENT_CHOICES: readonly Choice[] = [
  { value: '', label: 'All payment methods' },
  { value: '1', label: 'Cash' },
  { value: '2', label: 'Credit card' },
  { value: '3', label: 'Debit card' },
  { value: '4', label: 'JazzCash' },
  { value: '5', label: 'EasyPaisa' },
  { value: '6', label: 'Stripe' },
  { value: '7', label: 'Store credit' },
];

export const CHANNEL_CHOICES: readonly Choice[] = [
  { value: '', label: 'All channels' },
  { value: 'pos', label: 'POS' },
  { value: 'online', label: 'Online' },
  { value: 'delivery', label: 'Delivery' },
  { value: 'marketplace', label: 'Marketplace' },
];

export const EXCEPTION_CHOICES: readonly Choice[] = [
  { value: '', label: 'All exceptions' },
  { value: 'payment-reconciliation', label: 'Payment reconciliation' },
  { value: 'tax-fbr-health', label: 'Tax/FBR health' },
  { value: 'low-stock', label: 'Low stock' },
  { value: 'dead-stock', label: 'Dead stock' },
  { value: 'discount-exceptions', label: 'Discount exceptions' },
  { value: 'refund-exceptions', label: 'Refund exceptions' },
  { value: 'void-exceptions', label: 'Void exceptions' },
  { value: 'sync-fiscal-failures', label: 'Sync/fiscal failures' },
  { value: 'loyalty-liability', label: 'Loyalty liability' },
];

export const CANONICAL_EXPORTS: readonly Choice[] = [
  { value: 'sales-summary', label: 'Sales' },
  { value: 'settlements', label: 'Settlements' },
  { value: 'tax-fbr-summary', label: 'Tax/FBR' },
  { value: 'inventory-valuation', label: 'Inventory value' },
  { value: 'purchasing', label: 'Purchasing' },
  { value: 'accounts-receivable', label: 'AR' },
];

export const NO_ROWS_TEXT = 'No rows found for the selected filters.';
export const DEFAULT_BUSINESS_NAME = 'POS Business';

export interface ReportColumn {
  key: string;
  label: string;
  type?: string;
  align?: string;
  total?: boolean;
}

export interface Report {
  title: string;
  business: { name: string; address: string };
  generatedAt: unknown;
  columns: ReportColumn[];
  rows: Record<string, unknown>[];
  totals: Record<string, unknown>;
}

export type MoneyFormat = (value: number) => string;

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

// The till's answer in the shape the screen reads; missing parts are empty.
export function reportOf(data: unknown): Report {
  const answer = record(data);
  const business = record(answer.business);
  const columns = (Array.isArray(answer.columns) ? answer.columns : []).map((entry) => {
    const column = record(entry);
    return {
      key: text(column.key),
      label: text(column.label) || text(column.key),
      type: text(column.type),
      align: text(column.align),
      total: column.total === true,
    };
  });
  return {
    title: text(answer.title),
    business: { name: text(business.name), address: text(business.address) },
    generatedAt: answer.generatedAt,
    columns,
    rows: (Array.isArray(answer.rows) ? answer.rows : []).map(record),
    totals: record(answer.totals),
  };
}

// "grossRevenue" reads "gross Revenue".
export const splitName = (key: string) => key.replace(/([A-Z])/g, ' $1');

const capitalised = (words: string) => words.charAt(0).toUpperCase() + words.slice(1).toLowerCase();

// What a reader calls a total: the label of its column ("discountAmount" under "Discount"), else
// its name in words: a count as the things counted ("orderCount" reads "Orders"), an amount as
// what it is of ("subtotalAmount" reads "Subtotal"), any other as words ("grossRevenue" reads
// "Gross revenue").
export function totalLabel(report: Pick<Report, 'columns'>, key: string): string {
  const column = report.columns.find((candidate) => candidate.key === key);
  if (column && column.label) return column.label;
  const count = /^(.+)Count$/.exec(key);
  if (count) return `${capitalised(splitName(count[1]))}s`;
  const amount = /^(.+)Amount$/.exec(key);
  if (amount) return capitalised(splitName(amount[1]));
  return capitalised(splitName(key));
}

const numberOf = (value: unknown): number => {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : NaN;
};
const moneyOf = (value: unknown, money: MoneyFormat) => money(finiteOr0(value));

// A time as the till sends it: epoch milliseconds (a number or a text of digits) or a date text.
export function dateText(value: unknown): string {
  if (value === null || value === undefined || value === '') return '-';
  const date =
    typeof value === 'number' ? new Date(value) : /^\d+$/.test(String(value)) ? new Date(Number(value)) : new Date(String(value));
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}

export function cellText(value: unknown, type: string | undefined, money: MoneyFormat): string {
  if (type === 'money') return moneyOf(value, money);
  if (type === 'number') {
    const number = numberOf(value);
    return Number.isNaN(number) ? text(value) || '-' : number.toLocaleString();
  }
  if (type === 'date') return dateText(value);
  if (value === null || value === undefined || value === '') return '-';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

const MONEY_TOTAL = /amount|sales|tax|net|refund/;

export function totalText(key: string, value: unknown, money: MoneyFormat): string {
  if (MONEY_TOTAL.test(key.toLowerCase())) return moneyOf(value, money);
  return finiteOr0(value).toLocaleString();
}

export function reportSlug(title: string): string {
  return (
    title
      .replace(/[^A-Za-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .toLowerCase() || 'report'
  );
}

export const reportFileName = (title: string, from: string, to: string, extension: 'csv' | 'pdf') =>
  `${reportSlug(title)}-${from}-${to}.${extension}`;

const rawCell = (value: unknown) => (value !== null && typeof value === 'object' ? JSON.stringify(value) : value);

// The shown report as CSV: the labels, the raw cells, and a totals line when there are totals.
export function reportCsv(report: Report): string {
  const lines = [report.columns.map((column) => csvCell(column.label)).join(',')];
  for (const row of report.rows) lines.push(report.columns.map((column) => csvCell(rawCell(row[column.key]))).join(','));
  // Each total under its own column and the other cells empty, but for the first free one, which
  // says what the line is and carries the totals that have no column ("Totals (Orders: 2)").
  const totals = Object.entries(report.totals);
  if (totals.length > 0) {
    const cells: unknown[] = report.columns.map((column) => (column.key in report.totals ? rawCell(report.totals[column.key]) : ''));
    const columnKeys = new Set(report.columns.map((column) => column.key));
    const loose = totals.filter(([key]) => !columnKeys.has(key)).map(([key, value]) => `${totalLabel(report, key)}: ${text(rawCell(value))}`);
    const labelAt = report.columns.findIndex((column) => !(column.key in report.totals));
    if (labelAt >= 0) cells[labelAt] = loose.length > 0 ? `Totals (${loose.join(', ')})` : 'Totals';
    lines.push(cells.map(csvCell).join(','));
  }
  return `${lines.join('\n')}\n`;
}

export interface DescribedFilters {
  from: string;
  to: string;
  locationName: string;
  registerName: string;
  cashierLabel: string;
  paymentLabel: string;
  channelLabel: string;
  exceptionLabel: string;
}

// What the report covers, in one line: empty names stand for "all".
export function filterDescription(filters: DescribedFilters): string {
  const parts = [
    `${filters.from} to ${filters.to}`,
    filters.locationName ? `Location: ${filters.locationName}` : 'All locations',
    filters.registerName ? `Register: ${filters.registerName}` : 'All registers',
  ];
  if (filters.cashierLabel) parts.push(`Cashier: ${filters.cashierLabel}`);
  if (filters.paymentLabel) parts.push(`Payment: ${filters.paymentLabel}`);
  if (filters.channelLabel) parts.push(`Channel: ${filters.channelLabel}`);
  if (filters.exceptionLabel) parts.push(`Exception: ${filters.exceptionLabel}`);
  return parts.join(' | ');
}

const firstText = (...values: unknown[]) => {
  for (const value of values) {
    const found = text(value);
    if (found !== '') return found;
  }
  return '';
};

// The users of the till as cashier choices; the answer is a list or an object with `items`.
export function cashierChoices(answer: unknown): Choice[] {
  const list = Array.isArray(answer) ? answer : record(answer).items;
  if (!Array.isArray(list)) return [];
  return list.map((entry, index) => {
    const user = record(entry);
    return {
      value: firstText(user.id, user.userId) || `user-${index}`,
      label: firstText(user.displayName, user.fullName, user.username, user.email, user.id) || `User ${index + 1}`,
    };
  });
}
