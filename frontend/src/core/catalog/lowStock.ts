import { finiteOr0 } from '../format/money';

// The one rule every screen counts low stock by, the till's own: a level at or below its reorder
// point, of an item the shop keeps stock of. A dish made to order keeps none, so it never runs low.

export interface StockLevel {
  quantity?: unknown;
  reorderPoint?: unknown;
  // False (or 0) for an item the shop keeps no stock of; absent means kept.
  trackInventory?: unknown;
}

// Any product answer reads as a level: the members it lacks are absent.
type StockRecord = StockLevel | Record<string, unknown>;

export function keepsStock(row: StockRecord): boolean {
  const { trackInventory } = row as StockLevel;
  return trackInventory !== false && trackInventory !== 0;
}

export function isLowStock(row: StockRecord): boolean {
  const level = row as StockLevel;
  return keepsStock(level) && finiteOr0(level.quantity) <= finiteOr0(level.reorderPoint);
}
