import { describe, expect, it } from 'vitest';
import type { TaxPolicy } from '../../src/core/checkout/taxPolicy';
import { applyPolicy, typePrice, typePriceInclTax, typeTaxPercent } from '../../src/core/catalog/priceMath';
import { emptyProductForm, type ProductForm } from '../../src/core/catalog/productForm';

const policy = (mode: string, universalRate = 0.17): TaxPolicy => ({ mode, universalRate });

// A new form with the tax field as typed, then the price before tax typed.
function priced(mode: string, percent: string, price = '100'): ProductForm {
  const rules = policy(mode);
  let form = emptyProductForm(rules);
  if (mode !== 'universal_override') form = typeTaxPercent(form, percent, rules);
  return typePrice(form, price, rules);
}

describe('product editor prices', () => {
  it.each([
    ['universal_exempt', '0', '100.00'],
    ['universal_exempt', '5', '117.00'],
    ['universal_fallback', '', '117.00'],
    ['universal_fallback', '5', '105.00'],
    ['per_product', '', '100.00'],
    ['per_product', 'abc', '100.00'],
    ['per_product', '-5', '100.00'],
    ['per_product', '17', '117.00'],
  ])('%s with Tax %% "%s" shows a total of %s for 100 before tax', (mode, percent, total) => {
    expect(priced(mode, percent).priceInclTax).toBe(total);
  });

  it('takes the universal rate under universal_override, whatever was in the field', () => {
    const form = priced('universal_override', '');
    expect(form.taxRatePercent).toBe('17');
    expect(form.priceInclTax).toBe('117.00');
  });

  it('works back from a typed total, and keeps the total when the rate changes after it', () => {
    const rules = policy('per_product');
    let form = typeTaxPercent(emptyProductForm(rules), '17', rules);
    expect(typePriceInclTax(form, '100', rules).price).toBe('85.47');

    form = typePriceInclTax(form, '117', rules);
    expect(form.price).toBe('100.00');
    form = typeTaxPercent(form, '0', rules);
    expect(form.price).toBe('117.00');
    expect(form.priceInclTax).toBe('117');
  });

  it('follows a new universal rate while the editor is open', () => {
    let form = priced('universal_override', '');
    form = applyPolicy(form, policy('universal_override', 0.16));
    expect(form.taxRatePercent).toBe('16');
    expect(form.priceInclTax).toBe('116.00');
    // Other modes keep the form as typed.
    const typed = priced('per_product', '17');
    expect(applyPolicy(typed, policy('per_product', 0.2))).toEqual(typed);
  });

  it('leaves the other price empty when one is emptied, and a zero total at 1 + rate of 0 as it is', () => {
    const rules = policy('per_product');
    const form = typePrice(priced('per_product', '17'), '', rules);
    expect(form.priceInclTax).toBe('');
    expect(typePriceInclTax(typeTaxPercent(emptyProductForm(rules), '0', rules), '50', rules).price).toBe('50.00');
  });
});
