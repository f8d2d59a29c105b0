import { finiteOr0 } from '../format/money';
import { CSV_TYPE, inertCellText } from '../files/csv';

// How the payments screen reads and shows payment rows, settlement batches and providers, and the
// pieces of its requests that follow from them.

export type PaymentRow = Record<string, unknown>;
export type SettlementBatch = Record<string, unknown>;

export interface ProviderEntry {
  providerKey: string;
  label: string;
  isActive: boolean;
}

export const REPORT_TYPES = [
  ['unsettled', 'Unsettled'],
  ['failed', 'Failed'],
  ['reversed-refunded', 'Reversed/refunded'],
  ['settlement-variance', 'Settlement variance'],
] as const;

export type ReportType = (typeof REPORT_TYPES)[number][0];

export const NO_PROVIDER_NOTICE = 'No active provider is available for a new batch.';

export const textOf = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

// A number field that is missing or not a finite number counts as 0.
export const amountOf = (value: unknown): number => finiteOr0(value);

// "reversed-refunded" → "Reversed Refunded"; a missing status shows "-".
export function titleCase(value: unknown): string {
  const text = textOf(value).trim();
  if (text === '') return '-';
  return text
    .split(/[._-]+/)
    .filter((word) => word !== '')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

export type BadgeTone = 'green' | 'blue' | 'red' | 'amber' | 'grey';

export function badgeTone(status: unknown): BadgeTone {
  switch (textOf(status).trim().toLowerCase()) {
    case 'captured':
    case 'matched':
    case 'reconciled':
      return 'green';
    case 'open':
    case 'pending':
      return 'blue';
    case 'failed':
    case 'variance':
      return 'red';
    case 'refunded':
    case 'reversed':
      return 'amber';
    default:
      return 'grey';
  }
}

// Long ids keep their first 8 and last 4 characters.
export function shortId(value: unknown): string {
  const text = textOf(value);
  return text.length > 10 ? `${text.slice(0, 8)}...${text.slice(-4)}` : text;
}

export function providerLabel(providers: readonly ProviderEntry[], key: unknown): string {
  const text = textOf(key);
  if (text === '') return 'No provider';
  return providers.find((provider) => provider.providerKey === text)?.label || text;
}

// Epoch milliseconds (a number, or a text of digits only) or a date text, in the local date and
// time form; an unreadable time as it came, none as "-".
export function timeText(value: unknown): string {
  if (value === null || value === undefined || value === '') return '-';
  const text = textOf(value);
  if (text === '') return '-';
  const date = typeof value === 'number' || /^\d+$/.test(text) ? new Date(Number(text)) : new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString();
}

// A provider counts as active unless `isActive` is false.
export function providerEntries(rows: readonly Record<string, unknown>[]): ProviderEntry[] {
  return rows
    .map((row) => ({ providerKey: textOf(row.providerKey), label: textOf(row.label), isActive: row.isActive !== false }))
    .filter((provider) => provider.providerKey !== '');
}

export const activeProviders = (providers: readonly ProviderEntry[]) => providers.filter((provider) => provider.isActive);

// The provider to settle, else the filter, else the first payment row's provider, else the first
// active provider; '' when none is known.
export function newBatchProvider(
  settle: string,
  filter: string,
  rows: readonly PaymentRow[],
  providers: readonly ProviderEntry[],
): string {
  if (settle !== '') return settle;
  if (filter !== '') return filter;
  const fromRow = rows.map((row) => textOf(row.providerKey)).find((key) => key !== '');
  if (fromRow) return fromRow;
  return activeProviders(providers)[0]?.providerKey ?? '';
}

// Blank or only white space is sent as null.
export const trimmedOrNull = (text: string): string | null => (text.trim() === '' ? null : text.trim());

// The settled amount field as a number; text that is not one closes with 0.
export function settledAmountOf(field: string): number {
  const number = Number(field.trim());
  return field.trim() !== '' && Number.isFinite(number) ? number : 0;
}

export interface ReconcileLine {
  status: 'matched' | 'variance';
  expectedAmount: number;
  settledAmount: number;
  notes: string | null;
}

export function reconcileBody(batch: SettlementBatch, notes: string): { lines: ReconcileLine[]; varianceNotes: string | null } {
  const trimmed = trimmedOrNull(notes);
  const line: ReconcileLine = {
    status: amountOf(batch.varianceAmount) === 0 ? 'matched' : 'variance',
    expectedAmount: amountOf(batch.expectedAmount),
    settledAmount: amountOf(batch.settledAmount),
    notes: trimmed,
  };
  return { lines: [line], varianceNotes: trimmed };
}

// Today's date in UTC, as YYYY-MM-DD.
export const utcDate = (now: Date) => now.toISOString().slice(0, 10);

export { CSV_TYPE };
const CSV_HEAD = ['Receipt', 'Provider', 'Status', 'Amount', 'Reference', 'Failure reason', 'Created'];

function csvField(value: unknown, text: boolean): string {
  const raw = value === null || value === undefined ? '' : typeof value === 'string' ? value : String(value);
  // Receipts, references and reasons come from terminals, providers and other tills: a text a
  // spreadsheet would run as a formula gets a leading apostrophe.
  const cell = text ? inertCellText(raw) : raw;
  return /[",\r\n]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

export function paymentCsv(rows: readonly PaymentRow[]): string {
  const lines = [CSV_HEAD.join(',')];
  for (const row of rows) {
    lines.push(
      [
        csvField(row.receiptNumber, true),
        csvField(row.providerKey, true),
        csvField(row.status, true),
        csvField(row.amount, false),
        csvField(row.referenceNumber, true),
        csvField(row.failureReason, true),
        csvField(row.createdAt, false),
      ].join(','),
    );
  }
  return lines.map((line) => `${line}\r\n`).join('');
}

export const paymentCsvName = (reportType: string, now: Date) => `payment-${reportType}-${utcDate(now)}.csv`;
