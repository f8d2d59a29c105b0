import type { Category } from '../api/resources/categories';
import { finiteOr0, roundMoney } from '../format/money';
import type { MenuBoard } from '../menu/menuBoards.svelte';

// The order pad's menu as tiles: the products a board offers, their category tabs and colours,
// and what a tile says about its price.

export interface MenuItem {
  id: string;
  itemCode: string;
  name: string;
  price: number;
  // Null when the product has no rate of its own: the tax policy decides.
  taxRate: number | null;
  categoryId: string | null;
  categoryName: string | null;
  imageUrl: string | null;
}

export const ALL_TAB = 'all';
export const UNNAMED_CATEGORY = 'Unnamed category';

function text(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function firstText(...values: unknown[]): string {
  for (const value of values) {
    const found = text(value);
    if (found !== '') return found;
  }
  return '';
}

// One tile from a product of the list; null without an id.
export function menuItemFrom(raw: unknown): MenuItem | null {
  if (raw === null || typeof raw !== 'object') return null;
  const product = raw as Record<string, unknown>;
  const id = firstText(product.id, product.productId);
  if (id === '') return null;
  const rate = product.taxRate;
  return {
    id,
    itemCode: firstText(product.itemCode, product.sku, product.code),
    name: firstText(product.name, product.productName) || `Unnamed item ${id.slice(0, 8)}`,
    price: finiteOr0(product.price ?? product.unitPrice),
    taxRate: typeof rate === 'number' && Number.isFinite(rate) ? rate : null,
    categoryId: firstText(product.categoryId) || null,
    categoryName: firstText(product.categoryName) || null,
    imageUrl: firstText(product.imageUrl) || null,
  };
}

export function menuItemsFrom(rows: readonly unknown[]): MenuItem[] {
  return rows.map(menuItemFrom).filter((item): item is MenuItem => item !== null);
}

// A page merged into the loaded items: a repeated id takes the earlier item's place.
export function mergeItems(items: readonly MenuItem[], more: readonly MenuItem[]): MenuItem[] {
  const position = new Map(items.map((item, index) => [item.id, index]));
  const merged = items.slice();
  for (const item of more) {
    const at = position.get(item.id);
    if (at === undefined) {
      position.set(item.id, merged.length);
      merged.push(item);
    } else {
      merged[at] = item;
    }
  }
  return merged;
}

// What the active board offers: its listed products in its order, then the other items of its
// sections in list order. A board with neither list offers everything.
export function offeredItems(items: readonly MenuItem[], board: Pick<MenuBoard, 'productIds' | 'categoryIds'> | null): MenuItem[] {
  if (!board || (board.productIds.length === 0 && board.categoryIds.length === 0)) return items.slice();
  const listed = new Map(board.productIds.map((id, index) => [id, index]));
  const sections = new Set(board.categoryIds);
  const direct = items.filter((item) => listed.has(item.id)).sort((a, b) => listed.get(a.id)! - listed.get(b.id)!);
  const bySection = items.filter((item) => !listed.has(item.id) && item.categoryId !== null && sections.has(item.categoryId));
  return [...direct, ...bySection];
}

export interface CategoryTab {
  key: string;
  name: string;
}

// The tab an item belongs to: its category id, else its category name; null when uncategorised.
export function categoryKeyOf(item: Pick<MenuItem, 'categoryId' | 'categoryName'>): string | null {
  if (item.categoryId !== null) return item.categoryId;
  return item.categoryName !== null ? `name:${item.categoryName}` : null;
}

// The categories of the offered items in the category list's order, then those known only from
// the items. "All" is not among them.
export function categoryTabs(items: readonly MenuItem[], categories: readonly Category[]): CategoryTab[] {
  const used = new Map<string, string>();
  for (const item of items) {
    const key = categoryKeyOf(item);
    if (key !== null && !used.has(key)) used.set(key, item.categoryName?.trim() || UNNAMED_CATEGORY);
  }
  const tabs: CategoryTab[] = [];
  for (const category of categories) {
    if (!used.has(category.id)) continue;
    tabs.push({ key: category.id, name: category.name.trim() || UNNAMED_CATEGORY });
    used.delete(category.id);
  }
  for (const [key, name] of used) tabs.push({ key, name });
  return tabs;
}

// The items of one tab; "All" orders them by their tab's position, uncategorised ones last.
export function itemsForTab(items: readonly MenuItem[], tabs: readonly CategoryTab[], tab: string): MenuItem[] {
  if (tab !== ALL_TAB) return items.filter((item) => categoryKeyOf(item) === tab);
  const position = new Map(tabs.map((entry, index) => [entry.key, index]));
  const rank = (item: MenuItem) => {
    const key = categoryKeyOf(item);
    return key !== null && position.has(key) ? position.get(key)! : tabs.length;
  };
  // Array sort is stable: ties keep their order.
  return items.slice().sort((a, b) => rank(a) - rank(b));
}

export const THEMES = ['gold', 'jade', 'blue', 'violet', 'rose', 'copper', 'teal', 'navy'] as const;
export type Theme = (typeof THEMES)[number];

// A category's colours by its tab position; items without a category take the first.
export function themeAt(position: number | null): Theme {
  if (position === null || position < 0) return THEMES[0];
  return THEMES[position % THEMES.length];
}

export function themeOf(item: MenuItem, tabs: readonly CategoryTab[]): Theme {
  const key = categoryKeyOf(item);
  const position = key === null ? -1 : tabs.findIndex((tab) => tab.key === key);
  return themeAt(position);
}

// Tiles to a row for the grid's width in pixels.
export function columnsFor(width: number): number {
  if (width >= 1120) return 4;
  if (width >= 840) return 3;
  if (width >= 560) return 2;
  return 1;
}

// Items sold as a meal: an item code beginning with COMBO or MEAL, or the word combo, deal or meal
// in the name.
export function isMealItem(item: Pick<MenuItem, 'itemCode' | 'name'>): boolean {
  return /^(combo|meal)/i.test(item.itemCode) || /\b(combo|deal|meal)\b/i.test(item.name);
}

export interface TilePrice {
  // The price without tax and the rate in percent, shown only with the tax spelled out.
  net: number | null;
  percentText: string | null;
  gross: number;
}

// `rate` is the effective tax rate as a fraction.
export function tilePrice(price: number, rate: number, showWithTax: boolean): TilePrice {
  const gross = roundMoney(price * (1 + rate));
  if (!showWithTax) return { net: null, percentText: null, gross };
  return { net: roundMoney(price), percentText: `${Math.round(rate * 100 * 100) / 100}% tax`, gross };
}

// Kitchen status of an order line.
export const KITCHEN_LABELS: Readonly<Record<number, string>> = { 0: 'Not fired', 1: 'New', 2: 'Cooking', 3: 'Ready', 4: 'Served' };

export interface SubmittedProduct {
  // The product and its add-ons: a dish sent plain and the same dish with add-ons are two chips.
  key: string;
  productId: string;
  name: string;
  // The add-ons' names, as the line carries them.
  addOns: string[];
  unitPrice: number;
  taxRate: number | null;
  quantity: number;
  kitchenStatus: number;
}

function addOnNames(line: Record<string, unknown>): string[] {
  const modifiers = Array.isArray(line.modifiers) ? line.modifiers : [];
  return modifiers
    .map((modifier) =>
      typeof modifier === 'string' ? modifier.trim() : modifier !== null && typeof modifier === 'object' ? firstText((modifier as Record<string, unknown>).name) : '',
    )
    .filter((name) => name !== '');
}

// What the tab has sent: each product with the same add-ons once, its quantities summed and its
// furthest status.
export function submittedProducts(lines: readonly Record<string, unknown>[]): SubmittedProduct[] {
  const byProduct = new Map<string, SubmittedProduct>();
  for (const line of lines) {
    const productId = firstText(line.productId) || 'unknown-product';
    const status = finiteOr0(line.kitchenStatus ?? line.status);
    const quantity = Math.max(1, finiteOr0(line.quantity));
    const addOns = addOnNames(line);
    const key = JSON.stringify([productId, [...addOns].sort()]);
    const known = byProduct.get(key);
    if (known) {
      known.quantity += quantity;
      known.kitchenStatus = Math.max(known.kitchenStatus, status);
      continue;
    }
    const rate = line.taxRate;
    byProduct.set(key, {
      key,
      productId,
      name: firstText(line.productName, line.name) || 'Unnamed product',
      addOns,
      unitPrice: finiteOr0(line.unitPrice ?? line.price) + finiteOr0(line.modifierTotal),
      taxRate: typeof rate === 'number' && Number.isFinite(rate) ? rate : null,
      quantity,
      kitchenStatus: status,
    });
  }
  return [...byProduct.values()];
}
