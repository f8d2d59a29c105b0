import type { CartStore } from './cartStore.svelte';
import { cartProductOf, catalogRowFrom, inStock, unitsAvailable, type CatalogRow } from './catalogRows';
import { scannedStock } from './scanLookup';

// "5*SKU", "5 x 123", "5×SKU1": a quantity and a term typed in one entry of the search box.
const QUANTITY_FORM = /^(\d+)\s*[*xX×]\s*(.+)$/u;

export interface QuickAddEntry {
  quantity: number;
  term: string;
}

export function parseQuickAdd(text: string): QuickAddEntry {
  const entry = text.trim();
  const found = QUANTITY_FORM.exec(entry);
  if (!found) return { quantity: 1, term: entry };
  return { quantity: Math.max(1, Number.parseInt(found[1], 10) || 1), term: found[2].trim() };
}

// The first loaded row with stock whose barcode, SKU, PCT code or name is the term.
export function findQuickAddRow(rows: readonly CatalogRow[], term: string): CatalogRow | undefined {
  const wanted = term.toLowerCase();
  if (wanted === '') return undefined;
  return rows.find(
    (row) => inStock(row) && [row.barcode, row.sku, row.pctCode, row.name].some((code) => code.toLowerCase() === wanted),
  );
}

// Whether the entry names a quantity ("2*EGGS-12"): a code typed on purpose, not a search.
export function isQuantityEntry(text: string): boolean {
  return QUANTITY_FORM.test(text.trim());
}

export interface QuickAddLookup {
  bySku(code: string): Promise<Record<string, unknown>>;
  byBarcode(code: string): Promise<Record<string, unknown>>;
}

// A quantity entry whose code is not among the loaded rows: the till is asked for the SKU, then
// the barcode. The status text, and whether the units were added.
export async function lookUpQuickAdd(
  cart: CartStore,
  rows: readonly CatalogRow[],
  text: string,
  lookup: QuickAddLookup,
): Promise<{ status: string; added: boolean }> {
  const { quantity, term } = parseQuickAdd(text);
  let product: Record<string, unknown> | null = null;
  for (const find of [lookup.bySku, lookup.byBarcode]) {
    product = await find(term).catch(() => null);
    if (product) break;
  }
  if (!product) return { status: `No product with SKU ${term}.`, added: false };
  const row = catalogRowFrom(product);
  const stock = scannedStock(product, row, rows);
  if (stock !== null && stock <= 0) return { status: `${row.name} is out of stock`, added: false };
  const held = cart.items.find((line) => line.productId === row.id && !line.modifiers)?.quantity ?? 0;
  cart.addItem(cartProductOf(row));
  cart.updateQty(row.id, held + (stock === null ? quantity : Math.min(quantity, Math.floor(stock))));
  return { status: addedText(quantity, row.name), added: true };
}

export function addedText(quantity: number, name: string): string {
  return quantity === 1 ? `Added ${name}` : `Added ${quantity} × ${name}`;
}

// Adds the entry to the cart: never more units than the row has in stock on top of what the line
// already held. The status text, or null when no row matches.
export function applyQuickAdd(cart: CartStore, rows: readonly CatalogRow[], text: string): string | null {
  const { quantity, term } = parseQuickAdd(text);
  const row = findQuickAddRow(rows, term);
  if (!row) return null;
  const held = cart.items.find((line) => line.productId === row.id && !line.modifiers)?.quantity ?? 0;
  cart.addItem(cartProductOf(row));
  cart.updateQty(row.id, held + unitsAvailable(row, quantity));
  return addedText(quantity, row.name);
}
