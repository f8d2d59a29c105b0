import { describe, expect, it, vi } from 'vitest';
import type { TaxPolicy } from '../../src/core/checkout/taxPolicy';
import { catalogAccess } from '../../src/core/catalog/catalogAccess';
import { imageFileRefusal, IMAGE_TOO_LARGE, MAX_IMAGE_BYTES } from '../../src/core/catalog/imageFile';
import {
  emptyProductForm,
  NAME_AND_SKU_REQUIRED,
  PCT_CODE_TOO_LONG,
  QUANTITY_NOT_WHOLE,
  REORDER_POINT_NOT_WHOLE,
  productBody,
  productFormFromItem,
  type ProductForm,
} from '../../src/core/catalog/productForm';
import { COUNT_UPDATE_REASON, saveProduct } from '../../src/core/catalog/productSave';

const PER_PRODUCT: TaxPolicy = { mode: 'per_product', universalRate: 0.17 };

function newForm(fields: Partial<ProductForm>): ProductForm {
  return { ...emptyProductForm(PER_PRODUCT), ...fields };
}

const TYPED = newForm({
  name: ' Cola ',
  sku: 'C1',
  barcode: '',
  categoryId: '',
  pctCode: ' ',
  price: 'abc',
  costPrice: '-3',
  quantity: '7',
  reorderPoint: '',
});

describe('the product form', () => {
  it('fills from a listed item', () => {
    const form = productFormFromItem(
      { productId: 'p1', name: 'Panadol', price: 12.5, taxRate: 0.16, pctCode: null, form: 'Tablet', requiresPrescription: true },
      PER_PRODUCT,
    );
    expect([form.price, form.costPrice, form.taxRatePercent, form.priceInclTax, form.pctCode, form.dosageForm, form.requiresPrescription]).toEqual(
      ['12.50', '0.00', '16', '14.50', '00000000', 'Tablet', 'true'],
    );
    expect(form.isBatchTracked).toBe('');
    // Under universal_override the field shows the universal rate, not the item's own.
    expect(productFormFromItem({ productId: 'p1', price: 100, taxRate: 0 }, { mode: 'universal_override', universalRate: 0.17 }))
      .toMatchObject({ taxRatePercent: '17', priceInclTax: '117.00' });
  });

  it('starts a new product with its defaults', () => {
    expect(emptyProductForm(PER_PRODUCT, 'cat-1')).toMatchObject({
      categoryId: 'cat-1', pctCode: '00000000', quantity: '0', reorderPoint: '10', taxRatePercent: '',
    });
    expect(emptyProductForm({ mode: 'universal_override', universalRate: 0.17 }).taxRatePercent).toBe('17');
  });

  it('builds the body of a new product, leaving out an empty barcode and category', () => {
    const built = productBody(TYPED, PER_PRODUCT, { edit: false });
    expect(built.ok).toBe(true);
    const body = built.ok ? built.body : {};
    expect(body).toMatchObject({
      name: 'Cola', sku: 'C1', pctCode: '00000000', price: 0, costPrice: 0, initialStock: 7, reorderPoint: 0,
      taxRate: null, brand: null, imageUrl: null, form: null, requiresPrescription: false, isBatchTracked: false,
    });
    expect('barcode' in body).toBe(false);
    expect('categoryId' in body).toBe(false);
  });

  it('sends an emptied barcode and category of an edit as null', () => {
    const built = productBody(TYPED, PER_PRODUCT, { edit: true });
    expect(built.ok && [built.body.barcode, built.body.categoryId]).toEqual([null, null]);
  });

  it.each([
    [{ name: '  ' }, NAME_AND_SKU_REQUIRED],
    [{ sku: '' }, NAME_AND_SKU_REQUIRED],
    [{ pctCode: '123456789' }, PCT_CODE_TOO_LONG],
    // Stock is counted in whole units: a fraction is refused, never cut to fit.
    [{ quantity: '7.9' }, QUANTITY_NOT_WHOLE],
    [{ quantity: '10.5' }, QUANTITY_NOT_WHOLE],
    [{ reorderPoint: '2.5' }, REORDER_POINT_NOT_WHOLE],
  ])('refuses %o with its text', (fields, error) => {
    expect(productBody({ ...TYPED, ...fields }, PER_PRODUCT, { edit: false })).toEqual({ ok: false, error });
  });

  it('sends the universal rate under universal_override and the typed one otherwise', () => {
    const override = productBody({ ...TYPED, taxRatePercent: '5' }, { mode: 'universal_override', universalRate: 0.17 }, { edit: false });
    const typed = productBody({ ...TYPED, taxRatePercent: '16.5' }, PER_PRODUCT, { edit: false });
    expect([override.ok && override.body.taxRate, typed.ok && typed.body.taxRate]).toEqual([0.17, 0.165]);
  });

  it('refuses a picture over 512 KB before reading it', () => {
    expect(imageFileRefusal(new Blob([new Uint8Array(MAX_IMAGE_BYTES + 1)]))).toBe(IMAGE_TOO_LARGE);
    expect(imageFileRefusal(new Blob([new Uint8Array(MAX_IMAGE_BYTES)]))).toBeNull();
  });
});

describe('saving a product', () => {
  function apis() {
    return {
      products: { create: vi.fn(async () => ({ id: 'new-1' })), update: vi.fn(async () => ({})) },
      inventory: { adjust: vi.fn(async () => {}) },
    };
  }
  const edited = (quantity: string) => newForm({ name: 'Cola', sku: 'C1', price: '100', quantity });

  it.each([
    ['8', true, [{ productId: 'p1', quantityDelta: 3, reason: COUNT_UPDATE_REASON }]],
    ['5', true, []],
    ['8', false, []],
  ])('books an edit from 5 to %s on hand (adjustment key %s) as %o', async (quantity, adjustStock, adjustments) => {
    const { products, inventory } = apis();
    const outcome = await saveProduct({
      products, inventory, locationId: 'L1', policy: PER_PRODUCT, form: edited(quantity),
      editing: { productId: 'p1', quantity: 5 }, adjustStock,
    });
    expect(outcome).toEqual({ ok: true, id: 'p1' });
    expect(products.update).toHaveBeenCalledTimes(1);
    expect(inventory.adjust.mock.calls.map((call) => (call as unknown[])[1])).toEqual(adjustments);
  });

  it('creates a new product at the location and shows the till\'s refusal', async () => {
    const { products, inventory } = apis();
    const save = { products, inventory, locationId: 'L1', policy: PER_PRODUCT, form: edited('0'), adjustStock: true };
    expect(await saveProduct(save)).toEqual({ ok: true, id: 'new-1' });
    expect(products.create).toHaveBeenCalledWith('L1', expect.objectContaining({ name: 'Cola', initialStock: 0 }));

    products.create.mockRejectedValueOnce({ response: { status: 403, data: { error: 'permission_required', message: 'You need inventory.manage.' } } });
    expect(await saveProduct(save)).toEqual({ ok: false, error: 'You need inventory.manage.' });
    products.create.mockRejectedValueOnce(new Error('Network Error'));
    expect(await saveProduct(save)).toEqual({ ok: false, error: 'Failed to save product' });
    // A form the checks refuse sends nothing.
    expect(await saveProduct({ ...save, form: { ...save.form, name: '' } })).toEqual({ ok: false, error: NAME_AND_SKU_REQUIRED });
    expect(products.create).toHaveBeenCalledTimes(3);
  });
});

describe('catalog keys', () => {
  it.each([
    [{ role: 1 }, { manage: true, adjustStock: true }],
    [{ role: 2, permissions: ['inventory.manage', 'inventory.stock_adjustment.approve'] }, { manage: true, adjustStock: true }],
    [{ role: 2, permissions: ['inventory.manage'] }, { manage: true, adjustStock: false }],
    [{ role: 3, permissions: [] }, { manage: false, adjustStock: false }],
    [null, { manage: false, adjustStock: false }],
  ])('%o may %o', (user, access) => {
    expect(catalogAccess(user)).toEqual(access);
  });
});
