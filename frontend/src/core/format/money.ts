export const DEFAULT_CURRENCY = 'PKR';

// A value that is not a finite number counts as 0 wherever money is added up or shown.
export function finiteOr0(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

// Cents, halves upwards: the amount times 100 rounded to the nearest integer, divided by 100.
export function roundMoney(amount: number): number {
  return Math.round(finiteOr0(amount) * 100) / 100;
}

const formatters = new Map<string, Intl.NumberFormat | null>();

function formatterFor(currency: string): Intl.NumberFormat | null {
  if (!formatters.has(currency)) {
    let formatter: Intl.NumberFormat | null = null;
    try {
      formatter = new Intl.NumberFormat(undefined, {
        style: 'currency',
        currency,
        minimumFractionDigits: 2,
        maximumFractionDigits: 2,
      });
    } catch {
      // A code the locale data does not know: the plain form below.
    }
    formatters.set(currency, formatter);
  }
  return formatters.get(currency) ?? null;
}

// The locale's currency format with exactly two decimals, else "<code> <amount>".
export function formatMoney(value: unknown, currency: string = DEFAULT_CURRENCY): string {
  const amount = finiteOr0(value);
  const code = currency.trim() === '' ? DEFAULT_CURRENCY : currency.trim().toUpperCase();
  const formatter = formatterFor(code);
  return formatter ? formatter.format(amount) : `${code} ${amount.toFixed(2)}`;
}

// Shown in place of a money figure the till leaves out while the drawer is counted blind.
export const HIDDEN_UNTIL_COUNT = 'hidden until the count';
