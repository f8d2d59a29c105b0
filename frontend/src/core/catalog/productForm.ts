import type { ProductRecord } from '../api/resources/products';
import type { TaxPolicy } from '../checkout/taxPolicy';
import { finiteOr0 } from '../format/money';
import { amountOf, moneyText, percentText, priceRate, typedRate, withTax, type PriceFields } from './priceMath';

// The product editor's form (texts as typed), filled from a listed item, and the body it saves.

export const DEFAULT_PCT_CODE = '00000000';
export const MAX_PCT_CODE_LENGTH = 8;
export const NAME_AND_SKU_REQUIRED = 'Name and SKU are required.';
export const PCT_CODE_TOO_LONG = 'PCT code must be 8 characters or fewer.';

export interface ProductForm extends PriceFields {
  name: string;
  sku: string;
  barcode: string;
  brand: string;
  categoryId: string;
  pctCode: string;
  costPrice: string;
  quantity: string;
  reorderPoint: string;
  imageUrl: string;
  genericName: string;
  strength: string;
  dosageForm: string;
  drugSchedule: string;
  drapRegistrationNo: string;
  // "true" when ticked, else empty.
  requiresPrescription: string;
  isBatchTracked: string;
}

function universalPercent(policy: TaxPolicy): string {
  return policy.mode === 'universal_override' ? percentText(typedRate('', policy) ?? 0) : '';
}

export function emptyProductForm(policy: TaxPolicy, categoryId = ''): ProductForm {
  return {
    name: '',
    sku: '',
    barcode: '',
    brand: '',
    categoryId,
    pctCode: DEFAULT_PCT_CODE,
    price: '',
    costPrice: '',
    priceInclTax: '',
    taxRatePercent: universalPercent(policy),
    lastTyped: 'price',
    quantity: '0',
    reorderPoint: '10',
    imageUrl: '',
    genericName: '',
    strength: '',
    dosageForm: '',
    drugSchedule: '',
    drapRegistrationNo: '',
    requiresPrescription: '',
    isBatchTracked: '',
  };
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function flag(value: unknown): string {
  return value === true || value === 1 || value === '1' || value === 'true' ? 'true' : '';
}

function wholeText(value: unknown): string {
  return String(Math.max(0, Math.trunc(finiteOr0(value))));
}

export function productFormFromItem(item: ProductRecord, policy: TaxPolicy): ProductForm {
  const rate = item.taxRate;
  const taxRatePercent =
    policy.mode === 'universal_override'
      ? universalPercent(policy)
      : typeof rate === 'number' && Number.isFinite(rate)
        ? percentText(rate)
        : '';
  const price = finiteOr0(item.price);
  const pct = text(item.pctCode).trim();
  return {
    name: text(item.name),
    sku: text(item.sku),
    barcode: text(item.barcode),
    brand: text(item.brand),
    categoryId: text(item.categoryId),
    pctCode: pct === '' ? DEFAULT_PCT_CODE : pct,
    price: moneyText(price),
    costPrice: moneyText(finiteOr0(item.costPrice)),
    priceInclTax: moneyText(withTax(price, priceRate(taxRatePercent, policy))),
    taxRatePercent,
    lastTyped: 'price',
    quantity: wholeText(item.quantity ?? item.stockQuantity),
    reorderPoint: wholeText(item.reorderPoint),
    imageUrl: text(item.imageUrl),
    genericName: text(item.genericName),
    strength: text(item.strength),
    dosageForm: text(item.form),
    drugSchedule: text(item.drugSchedule),
    drapRegistrationNo: text(item.drapRegistrationNo),
    requiresPrescription: flag(item.requiresPrescription),
    isBatchTracked: flag(item.isBatchTracked),
  };
}

// Quantities are whole numbers, not below 0.
export function wholeCount(value: string): number {
  return Math.trunc(amountOf(value));
}

function trimmedOrNull(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}

export const QUANTITY_NOT_WHOLE = 'Quantity on hand is counted in whole units: enter a whole number, such as 10 rather than 10.5.';
export const REORDER_POINT_NOT_WHOLE = 'Reorder point is counted in whole units: enter a whole number.';

export type ProductBodyResult = { ok: true; body: ProductRecord } | { ok: false; error: string };

// The body that saves the form. On an edit an emptied barcode or category goes out as null,
// since the till merges a product's fields and would keep the stored ones otherwise.
export function productBody(form: ProductForm, policy: TaxPolicy, { edit }: { edit: boolean }): ProductBodyResult {
  const name = form.name.trim();
  const sku = form.sku.trim();
  if (name === '' || sku === '') return { ok: false, error: NAME_AND_SKU_REQUIRED };
  const pctCode = form.pctCode.trim();
  if (pctCode.length > MAX_PCT_CODE_LENGTH) return { ok: false, error: PCT_CODE_TOO_LONG };
  const body: ProductRecord = { name, sku };
  const barcode = form.barcode.trim();
  if (barcode !== '') body.barcode = barcode;
  else if (edit) body.barcode = null;
  body.brand = trimmedOrNull(form.brand);
  body.pctCode = pctCode === '' ? DEFAULT_PCT_CODE : pctCode;
  if (form.categoryId !== '') body.categoryId = form.categoryId;
  else if (edit) body.categoryId = null;
  // Stock is counted in whole units: a fraction is refused in words, never cut to fit.
  if (!Number.isInteger(amountOf(form.quantity))) return { ok: false, error: QUANTITY_NOT_WHOLE };
  if (!Number.isInteger(amountOf(form.reorderPoint))) return { ok: false, error: REORDER_POINT_NOT_WHOLE };
  body.price = amountOf(form.price);
  body.costPrice = amountOf(form.costPrice);
  body.taxRate = typedRate(form.taxRatePercent, policy);
  body.initialStock = wholeCount(form.quantity);
  body.reorderPoint = wholeCount(form.reorderPoint);
  body.imageUrl = form.imageUrl === '' ? null : form.imageUrl;
  body.genericName = trimmedOrNull(form.genericName);
  body.strength = trimmedOrNull(form.strength);
  body.form = trimmedOrNull(form.dosageForm);
  body.drugSchedule = trimmedOrNull(form.drugSchedule);
  body.drapRegistrationNo = trimmedOrNull(form.drapRegistrationNo);
  body.requiresPrescription = form.requiresPrescription === 'true';
  body.isBatchTracked = form.isBatchTracked === 'true';
  return { ok: true, body };
}

export interface FormSummary {
  stockValue: number;
  costValue: number;
  taxAmount: number;
  customerPays: number;
}

export function formSummary(form: ProductForm): FormSummary {
  const quantity = wholeCount(form.quantity);
  const price = amountOf(form.price);
  const total = amountOf(form.priceInclTax);
  return {
    stockValue: price * quantity,
    costValue: amountOf(form.costPrice) * quantity,
    taxAmount: total - price,
    customerPays: total,
  };
}
