import { describe, expect, it } from 'vitest';
import { typePrice, typePriceInclTax, typeTaxPercent } from '../../src/core/catalog/priceMath';
import type { TaxPolicy } from '../../src/core/checkout/taxPolicy';
import { categoryMoveBody, emptyMenuForm, formBody, menuFormFrom, menuProductFrom, taxPercentOf } from '../../src/core/menu/menuCatalog';
import { dropSide, moveId, refillSlots, sampleItemCode } from '../../src/core/menu/menuOrder';

const perProduct: TaxPolicy = { mode: 'per_product', universalRate: 0 };
const override: TaxPolicy = { mode: 'universal_override', universalRate: 0.16 };

const stored = menuProductFrom({
  id: 'p1',
  name: 'Chicken Biryani',
  price: 450,
  costPrice: 55,
  pctCode: '12345678',
  categoryId: 'c1',
  taxRate: 0.17,
  kitchenStation: 2,
  sku: ' RI-1234 ',
})!;

describe('menu item prices', () => {
  it('keeps the price before tax and the total in step at 17 %', () => {
    let form = typeTaxPercent(emptyMenuForm(perProduct), '17', perProduct);
    expect(typePrice(form, '100', perProduct).priceInclTax).toBe('117.00');
    form = typePriceInclTax(form, '117', perProduct);
    expect(form.price).toBe('100.00');
    // The total was typed last: a new rate works the price back from it.
    expect(typeTaxPercent(form, '5', perProduct).price).toBe('111.43');
  });

  it.each([
    ['a typed rate', perProduct, '17', 0.17],
    ['a blank rate', perProduct, '', null],
    ['the universal override, whatever was typed', override, '5', 0.16],
  ])('sends %s as the taxRate', (_, policy, percent, rate) => {
    const form = { ...emptyMenuForm(policy), name: 'Tea', price: '80', taxRatePercent: percent };
    expect(formBody(form, policy, null).taxRate).toBe(rate);
  });

  it('shows the universal rate locked under the override, and the product rate otherwise', () => {
    expect(emptyMenuForm(override).taxRatePercent).toBe('16');
    expect(menuFormFrom(stored, override).taxRatePercent).toBe('16');
    expect(menuFormFrom(stored, perProduct).taxRatePercent).toBe('17');
    expect(taxPercentOf(stored, perProduct)).toBe(17);
    expect(taxPercentOf({ taxRate: null }, perProduct)).toBe(0);
  });
});

describe('menu item bodies', () => {
  it('sends a new item with the defaults, keys in order', () => {
    const form = { ...emptyMenuForm(perProduct, 'c1'), name: ' Naan ', sku: '  ', price: '30' };
    const body = formBody(form, perProduct, null);
    expect(Object.keys(body)).toEqual([
      'name', 'sku', 'price', 'costPrice', 'categoryId', 'pctCode', 'taxRate',
      'initialStock', 'reorderPoint', 'requiresPrescription', 'isBatchTracked', 'imageUrl',
    ]);
    expect(body).toMatchObject({ name: 'Naan', sku: null, price: 30, costPrice: 0, categoryId: 'c1', pctCode: '00000000', imageUrl: null });
  });

  it('keeps the stored cost price and PCT code on an edit, which the form does not show', () => {
    const form = { ...menuFormFrom(stored, perProduct), price: '130' };
    expect(formBody(form, perProduct, stored)).toMatchObject({ price: 130, costPrice: 55, pctCode: '12345678', sku: 'RI-1234' });
  });

  it('moves an item to another section with everything else it has', () => {
    expect(categoryMoveBody(stored, null)).toMatchObject({ categoryId: null, costPrice: 55, pctCode: '12345678', taxRate: 0.17, kitchenStation: 2 });
  });

  it.each([
    [{ productId: 'a', productName: 'Lassi', unitPrice: 200 }, { productId: 'a', name: 'Lassi', price: 200, pctCode: '00000000' }],
    [{ id: 'abcdefghij' }, { productId: 'abcdefghij', name: 'Unnamed product abcdefgh', price: 0 }],
  ])('reads a listed product %#', (raw, expected) => {
    expect(menuProductFrom(raw)).toMatchObject(expected);
  });
});

describe('drags', () => {
  it.each([
    ['before', 0.6, 'before'],
    ['before', 0.7, 'after'],
    ['after', 0.4, 'after'],
    ['after', 0.3, 'before'],
    [null, 0.49, 'before'],
    [null, 0.51, 'after'],
  ] as const)('a line %s at %s of the row is %s', (current, fraction, side) => {
    expect(dropSide(current, fraction)).toBe(side);
  });

  it('moves an id and changes nothing when it stays in place', () => {
    expect(moveId(['a', 'b', 'c'], 'c', 'a', 'before')).toEqual(['c', 'a', 'b']);
    expect(moveId(['a', 'b', 'c'], 'a', 'b', 'before')).toBeNull();
    expect(moveId(['a', 'b', 'c'], 'a', 'a', 'after')).toBeNull();
  });

  it('refills the slots of the shown items and leaves the others in place', () => {
    expect(refillSlots(['a', 'x', 'b', 'y', 'c'], ['c', 'a', 'b'])).toEqual(['c', 'x', 'a', 'y', 'b']);
  });
});

describe('sample item codes', () => {
  it.each([
    ['Rice & Biryani', /^RI-\d{4}$/],
    ['Q', /^QX-\d{4}$/],
    ['& 9', /^XX-\d{4}$/],
  ])('"%s" gives a code like %s', (section, pattern) => {
    expect(sampleItemCode(section, new Set())).toMatch(pattern);
  });

  it('draws again while the code is taken, and takes the new one', () => {
    const draws = [1234, 1234, 5678];
    const taken = new Set(['RI-1234']);
    expect(sampleItemCode('Rice', taken, () => draws.shift()!)).toBe('RI-5678');
    expect(taken.has('RI-5678')).toBe(true);
  });
});
