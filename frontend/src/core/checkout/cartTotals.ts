import { finiteOr0, roundMoney } from '../format/money';

export interface CartModifier {
  priceDelta: number;
  [key: string]: unknown;
}

export interface CartLine {
  id: string;
  productId: string;
  itemCode: string | null;
  productName: string;
  unitPrice: number;
  quantity: number;
  taxRate: number;
  productTaxRate: number | null;
  lineTotal: number;
  modifiers?: CartModifier[];
  modifierTotal?: number;
}

export const ORDER_TYPE_TAKEAWAY = 1;
export const ORDER_TYPE_DINE_IN = 2;
export const ORDER_TYPE_DELIVERY = 3;

// What the totals read of a cart.
export interface CartAmounts {
  items: readonly CartLine[];
  discountAmount: number;
  discountPercent: number;
  orderType: number;
  serviceChargeAmount: number;
  deliveryChargeAmount: number;
}

export interface LineSums {
  subtotal: number;
  tax: number;
}

export function lineSums(items: readonly CartLine[]): LineSums {
  let subtotal = 0;
  let tax = 0;
  for (const line of items) {
    const total = finiteOr0(line.lineTotal);
    subtotal += total;
    tax += roundMoney(total * finiteOr0(line.taxRate));
  }
  return { subtotal: roundMoney(subtotal), tax: roundMoney(tax) };
}

export function effectiveDiscount(cart: CartAmounts, subtotal: number): number {
  const percent = finiteOr0(cart.discountPercent);
  if (percent > 0) return roundMoney((subtotal * percent) / 100);
  return finiteOr0(cart.discountAmount);
}

export function serviceCharge(cart: CartAmounts): number {
  const amount = finiteOr0(cart.serviceChargeAmount);
  return cart.orderType === ORDER_TYPE_DINE_IN && amount > 0 ? amount : 0;
}

export function deliveryCharge(cart: CartAmounts): number {
  return cart.orderType === ORDER_TYPE_DELIVERY ? finiteOr0(cart.deliveryChargeAmount) : 0;
}

// The discount comes off after tax; the total never goes below 0.
export function cartTotal(cart: CartAmounts, sums: LineSums = lineSums(cart.items)): number {
  const discount = effectiveDiscount(cart, sums.subtotal);
  return roundMoney(Math.max(0, sums.subtotal + sums.tax - discount + serviceCharge(cart) + deliveryCharge(cart)));
}

// The fiscal block of the register settings, as far as the fee needs it.
export interface FeeSettings {
  enabled?: unknown;
  posId?: unknown;
  mode?: unknown;
  cloudToken?: unknown;
  cloudTokenConfigured?: unknown;
  posFeeAmount?: unknown;
}

// Fiscal reporting can run: switched on, a POS id, and for the cloud mode a token.
export function fiscalReportingUsable(fbr: FeeSettings | null | undefined): boolean {
  if (!fbr || fbr.enabled !== true) return false;
  if (typeof fbr.posId !== 'string' || fbr.posId.trim() === '') return false;
  const hasToken = typeof fbr.cloudToken === 'string' && fbr.cloudToken !== '';
  if (fbr.mode === 'Cloud' && fbr.cloudTokenConfigured !== true && !hasToken) return false;
  return true;
}

// The revenue authority's fee per sale: `posFeeAmount` (1 when absent, never negative) while
// fiscal reporting is usable, else nothing.
export function revenueAuthorityFee(fbr: FeeSettings | null | undefined): number {
  if (!fiscalReportingUsable(fbr)) return 0;
  const amount = fbr!.posFeeAmount;
  const fee = typeof amount === 'number' && Number.isFinite(amount) ? amount : 1;
  return fee > 0 ? fee : 0;
}

// What the cashier is charged: the cart total and the fee.
export function grandTotal(total: number, fee: number): number {
  return roundMoney(total + fee);
}
