import { effectiveTaxRate, type TaxPolicy } from '../checkout/taxPolicy';
import { roundMoney } from '../format/money';

// The two prices of the product editor kept in step: the price before tax and the total the
// customer pays, through the rate the register's tax policy gives the typed percentage.

export type TypedPrice = 'price' | 'priceInclTax';

export interface PriceFields {
  price: string;
  priceInclTax: string;
  taxRatePercent: string;
  // The price typed last; a change of the rate recomputes the other one from it.
  lastTyped: TypedPrice;
}

// A typed amount; blank, negative and non-numeric entries count as 0.
export function amountOf(text: string): number {
  const value = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(value) && value > 0 ? value : 0;
}

function universalRate(policy: TaxPolicy): number {
  const rate = policy.universalRate;
  return Number.isFinite(rate) && rate > 0 ? rate : 0;
}

// The rate, as a fraction, that a blank percentage field leaves unset (null).
export function typedRate(percentText: string, policy: TaxPolicy): number | null {
  if (policy.mode === 'universal_override') return universalRate(policy);
  if (percentText.trim() === '') return null;
  return amountOf(percentText) / 100;
}

// The rate the product is sold at under the policy.
export function priceRate(percentText: string, policy: TaxPolicy): number {
  return effectiveTaxRate(policy, typedRate(percentText, policy));
}

// A fraction as the percentage field shows it: "17", "16.5".
export function percentText(rate: number): string {
  return String(Math.round(rate * 10000) / 100);
}

export function moneyText(amount: number): string {
  return roundMoney(amount).toFixed(2);
}

export function withTax(price: number, rate: number): number {
  return roundMoney(price * (1 + rate));
}

// The amount itself when 1 + rate is not above 0.
export function beforeTax(total: number, rate: number): number {
  return 1 + rate > 0 ? roundMoney(total / (1 + rate)) : roundMoney(total);
}

function fromLastTyped<T extends PriceFields>(fields: T, policy: TaxPolicy): T {
  const rate = priceRate(fields.taxRatePercent, policy);
  // An emptied price empties the other one rather than showing 0.00 for it.
  if (fields.lastTyped === 'priceInclTax') {
    const total = fields.priceInclTax.trim();
    return { ...fields, price: total === '' ? '' : moneyText(beforeTax(amountOf(total), rate)) };
  }
  const price = fields.price.trim();
  return { ...fields, priceInclTax: price === '' ? '' : moneyText(withTax(amountOf(price), rate)) };
}

export function typePrice<T extends PriceFields>(fields: T, text: string, policy: TaxPolicy): T {
  return fromLastTyped({ ...fields, price: text, lastTyped: 'price' }, policy);
}

export function typePriceInclTax<T extends PriceFields>(fields: T, text: string, policy: TaxPolicy): T {
  return fromLastTyped({ ...fields, priceInclTax: text, lastTyped: 'priceInclTax' }, policy);
}

export function typeTaxPercent<T extends PriceFields>(fields: T, text: string, policy: TaxPolicy): T {
  return fromLastTyped({ ...fields, taxRatePercent: text }, policy);
}

// A new policy while the editor is open: under "universal_override" the field shows its rate and
// the prices follow it; other modes leave the form as typed.
export function applyPolicy<T extends PriceFields>(fields: T, policy: TaxPolicy): T {
  if (policy.mode !== 'universal_override') return fields;
  return fromLastTyped({ ...fields, taxRatePercent: percentText(universalRate(policy)) }, policy);
}
