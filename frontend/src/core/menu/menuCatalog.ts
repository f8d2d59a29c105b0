import type { TaxPolicy } from '../checkout/taxPolicy';
import { effectiveTaxRate } from '../checkout/taxPolicy';
import { amountOf, moneyText, percentText, priceRate, typedRate, withTax, type PriceFields } from '../catalog/priceMath';
import { DEFAULT_PCT_CODE } from '../catalog/productForm';
import { finiteOr0, roundMoney } from '../format/money';

// The menu screen's catalog: the location's products and the categories (the menu's sections),
// as read from the till, and the bodies its writes send.

export interface MenuProduct {
  productId: string;
  name: string;
  price: number;
  costPrice: number;
  categoryId: string | null;
  categoryName: string;
  sku: string;
  pctCode: string;
  taxRate: number | null;
  kitchenStation: number | null;
  imageUrl: string;
  sortOrder: number | null;
}

export interface MenuCategory {
  id: string;
  name: string;
  sortOrder: number | null;
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function nonBlank(...values: unknown[]): string {
  for (const value of values) if (typeof value === 'string' && value.trim() !== '') return value;
  return '';
}

export function menuProductFrom(raw: unknown): MenuProduct | null {
  if (raw === null || typeof raw !== 'object') return null;
  const row = raw as Record<string, unknown>;
  const productId = idText(row.productId) || idText(row.id);
  if (productId === '') return null;
  const categoryId = idText(row.categoryId);
  const pct = textOf(row.pctCode).trim();
  return {
    productId,
    name: nonBlank(row.name, row.productName) || `Unnamed product ${productId.slice(0, 8)}`,
    price: finiteOr0(row.price ?? row.unitPrice),
    costPrice: finiteOr0(row.costPrice),
    categoryId: categoryId === '' ? null : categoryId,
    categoryName: textOf(row.categoryName),
    sku: textOf(row.sku).trim(),
    pctCode: pct === '' ? DEFAULT_PCT_CODE : pct,
    taxRate: numberOrNull(row.taxRate),
    kitchenStation: numberOrNull(row.kitchenStation),
    imageUrl: textOf(row.imageUrl),
    sortOrder: numberOrNull(row.sortOrder),
  };
}

function listOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  const items = (data as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? items : [];
}

export function menuProductsFrom(data: unknown): MenuProduct[] {
  return listOf(data)
    .map(menuProductFrom)
    .filter((product): product is MenuProduct => product !== null);
}

export function menuCategoriesFrom(data: unknown): MenuCategory[] {
  const categories: MenuCategory[] = [];
  for (const raw of listOf(data)) {
    if (raw === null || typeof raw !== 'object') continue;
    const row = raw as Record<string, unknown>;
    const id = idText(row.id);
    if (id === '') continue;
    categories.push({ id, name: nonBlank(row.name).trim() || 'Unnamed category', sortOrder: numberOrNull(row.sortOrder) });
  }
  return categories;
}

// The tax column and the price with tax of a listed product under the cart's policy.
export function taxPercentOf(product: Pick<MenuProduct, 'taxRate'>, policy: TaxPolicy): number {
  return Math.round(effectiveTaxRate(policy, product.taxRate) * 10000) / 100;
}

export function priceWithTaxOf(product: Pick<MenuProduct, 'price' | 'taxRate'>, policy: TaxPolicy): number {
  return roundMoney(product.price * (1 + effectiveTaxRate(policy, product.taxRate)));
}

// "Rs 1,200" or "Rs 117.5": the local number format with up to two decimals.
export function rupees(amount: number): string {
  return `Rs ${finiteOr0(amount).toLocaleString(undefined, { maximumFractionDigits: 2 })}`;
}

// The name or the item code holds the search text, in any case.
export function matchesSearch(product: Pick<MenuProduct, 'name' | 'sku'>, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  return wanted === '' || product.name.toLowerCase().includes(wanted) || product.sku.toLowerCase().includes(wanted);
}

export interface MenuForm extends PriceFields {
  name: string;
  sku: string;
  categoryId: string;
  imageUrl: string;
}

// The tax-rate text of a form: the universal rate under "universal_override", else the rate of
// the product (none for a new one).
export function formRateText(policy: TaxPolicy, rate: number | null): string {
  if (policy.mode === 'universal_override') return percentText(typedRate('', policy) ?? 0);
  return rate === null ? '' : percentText(rate);
}

export function emptyMenuForm(policy: TaxPolicy, categoryId = ''): MenuForm {
  return { name: '', sku: '', categoryId, imageUrl: '', price: '', priceInclTax: '', taxRatePercent: formRateText(policy, null), lastTyped: 'price' };
}

export function menuFormFrom(product: MenuProduct, policy: TaxPolicy): MenuForm {
  const taxRatePercent = formRateText(policy, product.taxRate);
  return {
    name: product.name,
    sku: product.sku,
    categoryId: product.categoryId ?? '',
    imageUrl: product.imageUrl,
    price: moneyText(product.price),
    priceInclTax: moneyText(withTax(product.price, priceRate(taxRatePercent, policy))),
    taxRatePercent,
    lastTyped: 'price',
  };
}

export function canSaveForm(form: MenuForm): boolean {
  return form.name.trim() !== '' && form.price.trim() !== '';
}

export type MenuProductBody = Record<string, unknown>;

// The body of a new menu item (the sample menu's and a deal's too), keys in the till's order.
export function productBody(fields: {
  name: string;
  sku: string;
  price: number;
  categoryId: string | null;
  taxRate: number | null;
  costPrice?: number;
  pctCode?: string;
}): MenuProductBody {
  const sku = fields.sku.trim();
  return {
    name: fields.name.trim(),
    sku: sku === '' ? null : sku,
    price: fields.price,
    costPrice: fields.costPrice ?? 0,
    categoryId: fields.categoryId || null,
    pctCode: fields.pctCode ?? DEFAULT_PCT_CODE,
    taxRate: fields.taxRate,
    initialStock: 0,
    reorderPoint: null,
    requiresPrescription: false,
    isBatchTracked: false,
  };
}

// The form's body. The till merges an edit into the stored product, so an edit carries the cost
// price and PCT code it was loaded with: the form does not show them and must not reset them.
export function formBody(form: MenuForm, policy: TaxPolicy, loaded: MenuProduct | null): MenuProductBody {
  return {
    ...productBody({
      name: form.name,
      sku: form.sku,
      price: amountOf(form.price),
      categoryId: form.categoryId,
      taxRate: typedRate(form.taxRatePercent, policy),
      costPrice: loaded?.costPrice,
      pctCode: loaded?.pctCode,
    }),
    imageUrl: form.imageUrl === '' ? null : form.imageUrl,
  };
}

// A product moved to another section keeps everything else it has.
export function categoryMoveBody(product: MenuProduct, categoryId: string | null): MenuProductBody {
  return {
    ...productBody({
      name: product.name,
      sku: product.sku,
      price: product.price,
      categoryId,
      taxRate: product.taxRate,
      costPrice: product.costPrice,
      pctCode: product.pctCode,
    }),
    imageUrl: product.imageUrl === '' ? null : product.imageUrl,
    kitchenStation: product.kitchenStation,
  };
}
