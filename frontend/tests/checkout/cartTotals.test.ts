import { describe, expect, it } from 'vitest';
import {
  cartTotal,
  effectiveDiscount,
  lineSums,
  revenueAuthorityFee,
  type CartAmounts,
  type CartLine,
  type FeeSettings,
} from '../../src/core/checkout/cartTotals';
import { effectiveTaxRate, taxColumnText, type TaxMode } from '../../src/core/checkout/taxPolicy';

function line(lineTotal: number, taxRate: number): CartLine {
  return {
    id: `p-${lineTotal}`,
    productId: `p-${lineTotal}`,
    itemCode: null,
    productName: 'Line',
    unitPrice: lineTotal,
    quantity: 1,
    taxRate,
    productTaxRate: taxRate,
    lineTotal,
  };
}

function cart(items: CartLine[], extra: Partial<CartAmounts> = {}): CartAmounts {
  return {
    items,
    discountAmount: 0,
    discountPercent: 0,
    orderType: 1,
    serviceChargeAmount: 0,
    deliveryChargeAmount: 0,
    ...extra,
  };
}

describe('cart totals', () => {
  const cases: Array<{ name: string; cart: CartAmounts; tax: number; discount: number; total: number }> = [
    {
      name: '10 % off 99.99 at 17 %: the discount comes off after tax',
      cart: cart([line(99.99, 0.17)], { discountPercent: 10 }),
      tax: 17,
      discount: 10,
      total: 106.99,
    },
    {
      name: '150 % never takes the total below 0',
      cart: cart([line(99.99, 0.17)], { discountPercent: 150 }),
      tax: 17,
      discount: 149.99,
      total: 0,
    },
    {
      name: 'an amount discount larger than the basket',
      cart: cart([line(10, 0)], { discountAmount: 25 }),
      tax: 0,
      discount: 25,
      total: 0,
    },
    {
      name: 'takeaway ignores a stored service and delivery charge',
      cart: cart([line(100, 0)], { orderType: 1, serviceChargeAmount: 5, deliveryChargeAmount: 7 }),
      tax: 0,
      discount: 0,
      total: 100,
    },
    {
      name: 'dine-in counts the service charge only',
      cart: cart([line(100, 0)], { orderType: 2, serviceChargeAmount: 5, deliveryChargeAmount: 7 }),
      tax: 0,
      discount: 0,
      total: 105,
    },
    {
      name: 'delivery counts the delivery charge only',
      cart: cart([line(100, 0)], { orderType: 3, serviceChargeAmount: 5, deliveryChargeAmount: 7 }),
      tax: 0,
      discount: 0,
      total: 107,
    },
    {
      name: 'tax is rounded per line before it is added up',
      // 0.125 and 0.125 each round up to 0.13: 0.26, not round(0.25) = 0.25.
      cart: cart([line(2.5, 0.05), line(2.5, 0.05)]),
      tax: 0.26,
      discount: 0,
      total: 5.26,
    },
    {
      name: 'a line whose numbers are not finite counts as 0',
      cart: cart([line(Number.NaN, 0.17), line(10, Number.POSITIVE_INFINITY)]),
      tax: 0,
      discount: 0,
      total: 10,
    },
  ];

  it.each(cases)('$name', ({ cart: amounts, tax, discount, total }) => {
    const sums = lineSums(amounts.items);
    expect(sums.tax).toBe(tax);
    expect(effectiveDiscount(amounts, sums.subtotal)).toBe(discount);
    expect(cartTotal(amounts)).toBe(total);
  });
});

describe('tax policy', () => {
  const u = 0.17;
  const table: Array<[TaxMode | 'unknown', number | null, number]> = [
    ['per_product', null, 0],
    ['per_product', 0, 0],
    ['per_product', 0.05, 0.05],
    ['universal_override', null, u],
    ['universal_override', 0, u],
    ['universal_override', 0.05, u],
    ['universal_fallback', null, u],
    ['universal_fallback', 0, 0],
    ['universal_fallback', 0.05, 0.05],
    ['universal_exempt', null, u],
    ['universal_exempt', 0, 0],
    ['universal_exempt', 0.05, u],
    ['unknown', null, 0],
    ['unknown', 0.05, 0.05],
  ];

  it.each(table)('%s with product rate %s gives %s', (mode, product, expected) => {
    expect(effectiveTaxRate({ mode, universalRate: u }, product)).toBe(expected);
  });

  it('counts a negative or unreadable universal rate as 0', () => {
    expect(effectiveTaxRate({ mode: 'universal_override', universalRate: -0.1 }, 0.05)).toBe(0);
    expect(effectiveTaxRate({ mode: 'universal_fallback', universalRate: Number.NaN }, null)).toBe(0);
  });

  it.each([
    [0.17, '17%'],
    [0.175, '17.5%'],
    [0.05, '5%'],
    [0, '0%'],
  ])('shows the rate %s as %s', (rate, text) => {
    expect(taxColumnText(rate)).toBe(text);
  });
});

describe('revenue authority fee', () => {
  const usable: FeeSettings = { enabled: true, posId: 'POS-1', mode: 'LocalIms', posFeeAmount: 2.5 };
  const table: Array<[string, FeeSettings | null, number]> = [
    ['enabled with a POS id', usable, 2.5],
    ['no amount: 1', { ...usable, posFeeAmount: undefined }, 1],
    ['a negative amount: 0', { ...usable, posFeeAmount: -3 }, 0],
    ['disabled', { ...usable, enabled: false }, 0],
    ['a blank POS id', { ...usable, posId: '  ' }, 0],
    ['cloud without a token', { ...usable, mode: 'Cloud', cloudToken: '', cloudTokenConfigured: false }, 0],
    ['cloud with a stored token', { ...usable, mode: 'Cloud', cloudToken: '', cloudTokenConfigured: true }, 2.5],
    ['cloud with a token given', { ...usable, mode: 'Cloud', cloudToken: '********' }, 2.5],
    ['no fiscal block', null, 0],
  ];

  it.each(table)('%s', (_name, fbr, fee) => {
    expect(revenueAuthorityFee(fbr)).toBe(fee);
  });
});
