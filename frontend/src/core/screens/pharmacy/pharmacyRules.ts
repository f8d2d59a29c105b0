import { finiteOr0 } from '../../format/money';

// The pharmacy screen's rules for what it reads from its fields and from the till's answers.

export const DEFAULT_WINDOW_DAYS = 30;
export const MAX_WINDOW_DAYS = 365;

// The cold-chain range of a stored medicine, in degrees Celsius.
export const COLD_CHAIN_MIN = 2;
export const COLD_CHAIN_MAX = 8;

// Days ahead for the expiring list: a whole number 1..365; no number or 0 is 30.
export function windowDays(entry: unknown): number {
  const days = Math.trunc(finiteOr0(typeof entry === 'number' ? entry : String(entry ?? '')));
  if (days === 0) return DEFAULT_WINDOW_DAYS;
  return Math.min(MAX_WINDOW_DAYS, Math.max(1, days));
}

// A batch quantity: whole, toward zero, never below 0; no number is 0.
export function batchQuantity(entry: unknown): number {
  return Math.max(0, Math.trunc(finiteOr0(typeof entry === 'number' ? entry : String(entry ?? ''))));
}

// A date field's "YYYY-MM-DD" as UTC midnight in ISO text; null when unset or not a date.
export function utcMidnight(date: string): string | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date.trim())) return null;
  const time = Date.parse(`${date.trim()}T00:00:00.000Z`);
  return Number.isFinite(time) ? new Date(time).toISOString() : null;
}

export function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

// "a, ,b " → ["a", "b"].
export function commaList(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function claimAmounts(gross: string, covered: string) {
  const grossAmount = finiteOr0(gross);
  const coveredAmount = finiteOr0(covered);
  return { grossAmount, coveredAmount, copayAmount: Math.max(0, grossAmount - coveredAmount) };
}

// The body of a cold-chain reading, or null while the temperature is not a number: a reading
// nobody took is never stored. The status says whether it left the range.
export function coldChainBody(productId: string, temperature: string) {
  const text = temperature.trim();
  const celsius = text === '' ? NaN : Number(text);
  if (!Number.isFinite(celsius)) return null;
  return {
    productId: trimmedOrNull(productId),
    temperatureCelsius: celsius,
    minAllowedCelsius: COLD_CHAIN_MIN,
    maxAllowedCelsius: COLD_CHAIN_MAX,
    status: celsius < COLD_CHAIN_MIN || celsius > COLD_CHAIN_MAX ? 'excursion' : 'in-range',
  };
}

// The record engine's batch states.
const BATCH_STATUS: Readonly<Record<number, string>> = {
  1: 'Active',
  2: 'Quarantine',
  3: 'Expired',
  4: 'Recalled',
  5: 'Depleted',
};

export function batchStatusLabel(status: unknown): string {
  return (typeof status === 'number' && BATCH_STATUS[status]) || String(status ?? '');
}

const PRESCRIPTION_STATUS: Readonly<Record<number, string>> = { 1: 'Open', 2: 'Filled', 3: 'Partially Filled' };

export function prescriptionStatusLabel(status: unknown): string {
  return (typeof status === 'number' && PRESCRIPTION_STATUS[status]) || 'Cancelled';
}

// A time as the till answers it (milliseconds, or a date-time text) in the user's date format.
export function localDate(time: unknown): string {
  const value = typeof time === 'number' || typeof time === 'string' ? new Date(time) : null;
  return value && Number.isFinite(value.getTime()) ? value.toLocaleDateString() : '';
}

export interface ProductOption {
  id: string;
  name: string;
  sku: string | null;
}

export function productOptionsFrom(rows: ReadonlyArray<Record<string, unknown>>): ProductOption[] {
  const options: ProductOption[] = [];
  for (const row of rows) {
    const raw = row.id ?? row.productId;
    const id = raw === undefined || raw === null ? '' : String(raw);
    if (id === '') continue;
    const sku = typeof row.sku === 'string' && row.sku !== '' ? row.sku : null;
    options.push({ id, name: typeof row.name === 'string' ? row.name : '', sku });
  }
  return options;
}

export function optionLabel(option: ProductOption): string {
  return option.sku ? `${option.name} (${option.sku})` : option.name;
}
