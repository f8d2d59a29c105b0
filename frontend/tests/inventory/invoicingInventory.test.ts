import { describe, expect, it } from 'vitest';
import type { ProductRecord } from '../../src/core/api/resources/products';
import { codesText, deleteQuestion, inventoryFigures, matchesSearch, plainProducts, taxPercentText } from '../../src/core/screens/inventory/invoicingInventory';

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

  it('finds the same items for a text in capitals and in lower case, by barcode and by PCT code', () => {
    const items = [
      { productId: 'b', name: 'Paper', sku: 'P-1', barcode: 'xcol-9', pctCode: '4802' },
      { productId: 'p', name: 'Ink', sku: 'I-1', barcode: '', pctCode: 'Col77' },
      { productId: 'n', name: 'Pens', sku: 'N-1', barcode: '1234', pctCode: '9608' },
    ];
    const found = (search: string) => items.filter((item) => matchesSearch(item, search)).map((item) => item.productId);
    expect(found('COL')).toEqual(['b', 'p']);
    expect(found('col')).toEqual(found('COL'));
  });

  it('shows the codes with their stand-ins and asks before a delete', () => {
    expect(codesText(COLA)).toBe('COL-1 / AB12 / PCT 2202');
    expect(codesText({ sku: 'S-1', barcode: ' ', pctCode: null })).toBe('S-1 / No barcode / PCT 00000000');
    expect(deleteQuestion('Cola')).toEqual({ title: 'Delete Cola?', text: 'This removes the product from this catalog.' });
  });

  it.each([
    [{ mode: 'universal_fallback', universalRate: 0.17 }, {}, '17%'],
    [{ mode: 'universal_fallback', universalRate: 0.17 }, { taxRate: 0.05 }, '5%'],
    [{ mode: 'per_product', universalRate: 0 }, { taxRate: 0.12345 }, '12.35%'],
  ])('under %j an item %j is taxed at %s', (policy, item, text) => expect(taxPercentText(item as ProductRecord, policy)).toBe(text));

  it('sums units, low stock, value and cost', () => {
    expect(inventoryFigures([COLA, { quantity: 20, reorderPoint: 10, price: 'x', costPrice: 1 }])).toEqual({ units: 25, low: 1, value: 500, cost: 320 });
    // A dish made to order keeps no stock, so it is never low.
    const dish = { quantity: 0, reorderPoint: 10, price: 5, costPrice: 0, trackInventory: 0 };
    expect(inventoryFigures([COLA, dish]).low).toBe(1);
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
