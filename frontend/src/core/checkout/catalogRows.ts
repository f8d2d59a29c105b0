import { keepsStock } from '../catalog/lowStock';
import { finiteOr0 } from '../format/money';

// One product of the checkout's catalog, from any product answer (list row or barcode look-up).
export interface CatalogRow {
  id: string;
  name: string;
  sku: string;
  barcode: string;
  pctCode: string;
  price: number;
  // Absent when the product has no rate of its own.
  taxRate?: number;
  stockQuantity: number;
  // False for an item the shop keeps no stock of (a dish made to order, a service): it is sold
  // whatever its level reads.
  keepsStock: boolean;
  // Sold only against a prescription: the row carries the "Rx" mark.
  requiresPrescription: boolean;
}

export const LOW_STOCK_LIMIT = 5;

// Rows of `more` not yet in `rows` are appended; a row seen again keeps its place and takes its
// newer form.
export function mergeByKey<T>(rows: readonly T[], more: readonly T[], key: (row: T) => string): T[] {
  const index = new Map(rows.map((row, position) => [key(row), position]));
  const merged = rows.slice();
  for (const row of more) {
    const position = index.get(key(row));
    if (position === undefined) {
      index.set(key(row), merged.length);
      merged.push(row);
    } else {
      merged[position] = row;
    }
  }
  return merged;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function firstText(...values: unknown[]): string {
  for (const value of values) {
    const found = text(value);
    if (found.trim() !== '') return found;
  }
  return '';
}

function firstPresent(...values: unknown[]): unknown {
  return values.find((value) => value !== undefined && value !== null);
}

// The till answers stored flags as 0 or 1; other programs send true or "true".
function isSet(flag: unknown): boolean {
  return flag === true || flag === 1;
}

export function needsPrescription(product: Record<string, unknown>): boolean {
  return isSet(product.requiresPrescription) || product.requiresPrescription === 'true' || isSet(product.requires_prescription);
}

export function catalogRowFrom(product: Record<string, unknown>): CatalogRow {
  const id = firstText(product.id, product.productId) || 'unknown-product';
  const row: CatalogRow = {
    id,
    name: firstText(product.name, product.productName) || `Unnamed product ${id.slice(0, 8)}`,
    sku: text(product.sku),
    barcode: text(product.barcode),
    pctCode: firstText(product.pctCode) || '00000000',
    price: finiteOr0(firstPresent(product.price, product.unitPrice)),
    stockQuantity: finiteOr0(firstPresent(product.stockQuantity, product.quantityOnHand, product.quantity)),
    keepsStock: keepsStock(product),
    requiresPrescription: needsPrescription(product),
  };
  const rate = product.taxRate;
  if (typeof rate === 'number' && Number.isFinite(rate)) row.taxRate = rate;
  return row;
}

export function inStock(row: CatalogRow): boolean {
  return !row.keepsStock || row.stockQuantity > 0;
}

export function lowStock(row: CatalogRow): boolean {
  return row.keepsStock && row.stockQuantity >= 1 && row.stockQuantity <= LOW_STOCK_LIMIT;
}

// How many units the row lets a quick entry add: all of them for an item kept in no stock.
export function unitsAvailable(row: CatalogRow, wanted: number): number {
  return row.keepsStock ? Math.min(wanted, Math.floor(row.stockQuantity)) : wanted;
}

// "<sku> · <barcode> · <pctCode>" without the blanks, "—" when none is left.
export function rowCodes(row: CatalogRow): string {
  const codes = [row.sku, row.barcode, row.pctCode].filter((code) => code.trim() !== '');
  return codes.length > 0 ? codes.join(' · ') : '—';
}

// The same row given to the cart: its code is the SKU.
export function cartProductOf(row: CatalogRow) {
  return { id: row.id, name: row.name, sku: row.sku, price: row.price, taxRate: row.taxRate };
}
