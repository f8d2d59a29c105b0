import type { InventoryApi } from '../api/resources/inventory';
import type { ProductsApi } from '../api/resources/products';
import type { TaxPolicy } from '../checkout/taxPolicy';
import { finiteOr0 } from '../format/money';
import { answerText } from './answerText';
import { productBody, wholeCount, type ProductForm } from './productForm';

export const SAVE_PRODUCT_FAILED = 'Failed to save product';
export const COUNT_UPDATE_REASON = 'Inventory data-entry count update';

export interface ProductSave {
  products: Pick<ProductsApi, 'create' | 'update'>;
  inventory: Pick<InventoryApi, 'adjust'>;
  locationId: string;
  policy: TaxPolicy;
  form: ProductForm;
  // The listed item being edited; absent for a new product.
  editing?: { productId: string; quantity?: unknown } | null;
  // Without it an edit's quantity is left as listed and no adjustment goes out.
  adjustStock: boolean;
  failedText?: string;
}

export type SaveOutcome = { ok: true; id: string } | { ok: false; error: string };

function idOf(answer: Record<string, unknown>): string {
  const id = answer.id ?? answer.productId;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : '';
}

// A new product goes to the location; an edit is written and, when the quantity on hand was
// changed, the difference booked as a stock adjustment.
export async function saveProduct(save: ProductSave): Promise<SaveOutcome> {
  const editing = save.editing ?? null;
  const built = productBody(save.form, save.policy, { edit: editing !== null });
  if (!built.ok) return built;
  try {
    if (editing === null) {
      const created = await save.products.create(save.locationId, built.body);
      return { ok: true, id: idOf(created) };
    }
    const listed = Math.trunc(finiteOr0(editing.quantity));
    await save.products.update(editing.productId, built.body);
    const delta = wholeCount(save.form.quantity) - listed;
    if (save.adjustStock && delta !== 0) {
      await save.inventory.adjust(save.locationId, {
        productId: editing.productId,
        quantityDelta: delta,
        reason: COUNT_UPDATE_REASON,
      });
    }
    return { ok: true, id: editing.productId };
  } catch (error) {
    return { ok: false, error: answerText(error, save.failedText ?? SAVE_PRODUCT_FAILED) };
  }
}
