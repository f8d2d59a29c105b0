import { describe, expect, it } from 'vitest';
import type { ProductRecord } from '../../src/core/api/resources/products';
import { inventoryFigures, matchesSearch, plainProducts, taxPercentText } from '../../src/core/screens/inventory/invoicingInventory';

const COLA = { productId: 'c', name: 'Cola', sku: 'COL-1', barcode: 'AB12', pctCode: '2202', quantity: 5, reorderPoint: 10, price: 100, costPrice: 60 };

describe('the invoicing inventory screen', () => {
  it.each([
    [' COL ', true],
    ['cola', true],
    ['ab12', true],
    ['AB12', true],
    ['2202', true],
    ['water', false],
    ['', true],
  ])('search %j matches Cola: %s', (search, matched) => expect(matchesSearch(COLA, search)).toBe(matched));

  it.each([
    [{ mode: 'universal_fallback', universalRate: 0.17 }, {}, '17%'],
    [{ mode: 'universal_fallback', universalRate: 0.17 }, { taxRate: 0.05 }, '5%'],
    [{ mode: 'per_product', universalRate: 0 }, { taxRate: 0.12345 }, '12.35%'],
  ])('under %j an item %j is taxed at %s', (policy, item, text) => expect(taxPercentText(item as ProductRecord, policy)).toBe(text));

  it('sums units, low stock, value and cost', () => {
    expect(inventoryFigures([COLA, { quantity: 20, reorderPoint: 10, price: 'x', costPrice: 1 }])).toEqual({ units: 25, low: 1, value: 500, cost: 320 });
  });

  it('sends the item without brand, image and pharmacy fields', async () => {
    const sent: ProductRecord[] = [];
    const plain = plainProducts({
      create: async (_location, body) => (sent.push(body), body),
      update: async (_id, body) => (sent.push(body), body),
    });
    await plain.create('L1', { name: 'Cola', brand: null, imageUrl: null, genericName: null, requiresPrescription: false, price: 1 });
    expect(sent).toEqual([{ name: 'Cola', price: 1 }]);
  });
});
