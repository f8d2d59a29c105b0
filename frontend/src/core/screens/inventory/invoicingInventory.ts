import type { ProductRecord, ProductsApi } from '../../api/resources/products';
import type { InventoryItem } from '../../catalog/inventoryLoader.svelte';
import { isLowStock } from '../../catalog/lowStock';
import { effectiveTaxRate, type TaxPolicy } from '../../checkout/taxPolicy';
import { finiteOr0 } from '../../format/money';

// The invoicing application's inventory screen: its items kept per location while the page lives,
// the search over the loaded items and the figures of its table.

export const INVOICING_HEADER_TEXT = 'Billable products and materials — optional if you only sell time-based services.';
export const LOADING_INVENTORY = 'Loading inventory...';
export const SAVE_ITEM_FAILED = 'Failed to save inventory item';

const cache = new Map<string, InventoryItem[]>();

export function cachedItems(locationId: string): InventoryItem[] | undefined {
  return cache.get(locationId);
}

export function keepItems(locationId: string, items: InventoryItem[]): void {
  cache.set(locationId, items);
}

export function forgetCachedItems(): void {
  cache.clear();
}

// The codes cell: the SKU, the barcode and the PCT code, each with its stand-in when missing.
export function codesText(item: ProductRecord): string {
  const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  return `${text(item.sku)} / ${text(item.barcode) || 'No barcode'} / PCT ${text(item.pctCode) || '00000000'}`;
}

export function deleteQuestion(name: string): { title: string; text: string } {
  return { title: `Delete ${name}?`, text: 'This removes the product from this catalog.' };
}

// The trimmed text in the name, SKU, barcode or PCT code, whatever the case of either.
export function matchesSearch(item: ProductRecord, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return true;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return (
    text(item.name).toLowerCase().includes(wanted) ||
    text(item.sku).toLowerCase().includes(wanted) ||
    text(item.barcode).toLowerCase().includes(wanted) ||
    text(item.pctCode).toLowerCase().includes(wanted)
  );
}

// The item's effective rate under the policy as a percentage rounded to 2 decimals, with "%".
export function taxPercentText(item: ProductRecord, policy: TaxPolicy): string {
  const own = typeof item.taxRate === 'number' && Number.isFinite(item.taxRate) ? item.taxRate : null;
  const percent = Math.round(effectiveTaxRate(policy, own) * 100 * 100) / 100;
  return `${percent}%`;
}

export interface InventoryFigures {
  units: number;
  low: number;
  value: number;
  cost: number;
}

export function inventoryFigures(items: readonly ProductRecord[]): InventoryFigures {
  const figures = { units: 0, low: 0, value: 0, cost: 0 };
  for (const item of items) {
    const quantity = finiteOr0(item.quantity);
    figures.units += quantity;
    if (isLowStock(item)) figures.low += 1;
    figures.value += quantity * finiteOr0(item.price);
    figures.cost += quantity * finiteOr0(item.costPrice);
  }
  return figures;
}

const LEFT_OUT = ['brand', 'imageUrl', 'genericName', 'strength', 'form', 'drugSchedule', 'drapRegistrationNo', 'requiresPrescription', 'isBatchTracked'];

function plainBody(body: ProductRecord): ProductRecord {
  const plain = { ...body };
  for (const key of LEFT_OUT) delete plain[key];
  return plain;
}

// The products client for the invoicing item: the catalog body without brand, image and pharmacy fields.
export function plainProducts(products: Pick<ProductsApi, 'create' | 'update'>): Pick<ProductsApi, 'create' | 'update'> {
  return {
    create: (locationId, body) => products.create(locationId, plainBody(body)),
    update: (id, body) => products.update(id, plainBody(body)),
  };
}
