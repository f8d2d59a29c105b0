import type { CartStore } from './cartStore.svelte';
import { cartProductOf, catalogRowFrom, type CatalogRow } from './catalogRows';

const STOCK_FIELDS = ['stockQuantity', 'quantityOnHand', 'quantity'] as const;

// The till answers a barcode with the product record, which holds no stock of its own (stock is
// per store, in the product list). Such an answer takes the stock of the loaded catalog row of the
// same product; with neither, the stock is not known here and the sale's own stock check decides.
export function scannedStock(product: Record<string, unknown>, row: CatalogRow, loaded: readonly CatalogRow[]): number | null {
  if (!row.keepsStock) return null;
  if (STOCK_FIELDS.some((field) => product[field] !== undefined && product[field] !== null)) return row.stockQuantity;
  return loaded.find((entry) => entry.id === row.id)?.stockQuantity ?? null;
}

export interface ScanLookupDeps {
  byBarcode(code: string): Promise<Record<string, unknown>>;
  loadedRows(): readonly CatalogRow[];
  cart: CartStore;
}

// Looks a scanned code up and adds one unit: the status text, and whether a unit was added.
export async function lookUpScannedCode(code: string, deps: ScanLookupDeps): Promise<{ status: string; added: boolean }> {
  let product: Record<string, unknown>;
  try {
    product = await deps.byBarcode(code);
  } catch {
    return { status: `No product found for ${code}`, added: false };
  }
  const row = catalogRowFrom(product);
  const stock = scannedStock(product, row, deps.loadedRows());
  if (stock !== null && stock <= 0) return { status: `${row.name} is out of stock`, added: false };
  deps.cart.addItem(cartProductOf(row));
  return { status: `Added ${row.name}`, added: true };
}
