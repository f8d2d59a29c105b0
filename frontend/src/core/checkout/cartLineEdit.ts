import { finiteOr0, roundMoney } from '../format/money';
import type { CartLine } from './cartTotals';

// What the cashier types into the cart grid and the totals, read the way the checkout applies it.

// A typed quantity: whole units, at least 1; an empty field counts as 1.
export function typedQuantity(text: string): number {
  const value = Math.floor(Number(text.trim() === '' ? 1 : text));
  return Number.isFinite(value) ? Math.max(1, value) : 1;
}

// The order discount percentage, held to 0–100; anything unreadable is 0.
export function clampDiscountPercent(text: string): number {
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

// The key the cart store knows a line by.
export function lineKeyOf(line: CartLine): string {
  return line.id ?? line.productId;
}

// The tax of one line, as the totals count it.
export function lineTax(line: CartLine): number {
  return roundMoney(finiteOr0(line.lineTotal) * finiteOr0(line.taxRate));
}

export function ratePercent(rate: unknown): number {
  return Math.round(finiteOr0(rate) * 1000) / 10;
}
