import type { NewPromotion, PromotionRecord } from '../../api/resources/promotions';
import { finiteOr0 } from '../../format/money';

// The new-promotion form and what the till is sent for it.

export interface PromotionForm {
  name: string;
  couponCode: string;
  type: number;
  value: string;
  minimumSubtotal: string;
  productIds: string;
  buyQuantity: string;
  getQuantity: string;
  bundleQuantity: string;
  customerSegment: string;
}

export const emptyPromotionForm = (): PromotionForm => ({
  name: '',
  couponCode: '',
  type: 2,
  value: '10',
  minimumSubtotal: '0',
  productIds: '',
  buyQuantity: '1',
  getQuantity: '1',
  bundleQuantity: '2',
  customerSegment: '',
});

export const PROMOTION_TYPES: ReadonlyArray<readonly [number, string]> = [
  [1, 'Order amount off'],
  [2, 'Order percent off'],
  [3, 'Item amount off'],
  [4, 'Item percent off'],
  [5, 'Coupon percent off'],
  [6, 'BOGO'],
  [7, 'Mix-and-match bundle'],
  [8, 'Threshold amount off'],
  [9, 'Threshold percent off'],
  [10, 'Member pricing'],
];

export const RULE_NOTE = 'Advanced rule metadata stored for checkout evaluation';

export function promotionTypeLabel(type: unknown): string {
  const number = finiteOr0(type);
  return PROMOTION_TYPES.find(([value]) => value === number)?.[1] ?? `Type ${String(type ?? '')}`;
}

// Which types name the products they apply to.
export const TYPES_WITH_PRODUCTS: readonly number[] = [3, 4, 6, 7, 10];

export function eligibleIds(form: Pick<PromotionForm, 'productIds'>): string[] {
  return form.productIds
    .split(',')
    .map((id) => id.trim())
    .filter((id) => id !== '');
}

// A typed number; an empty text gives `empty`.
function numberOr(textValue: string, empty: number): number {
  return textValue.trim() === '' ? empty : finiteOr0(textValue);
}

function withIds(config: Record<string, unknown>, ids: string[]): Record<string, unknown> {
  return ids.length > 0 ? { ...config, eligibleProductIds: ids } : config;
}

export function ruleConfigOf(form: PromotionForm): Record<string, unknown> | undefined {
  const ids = eligibleIds(form);
  const value = finiteOr0(form.value);
  const minimumSubtotal = finiteOr0(form.minimumSubtotal);
  switch (form.type) {
    case 6:
      return withIds({ buyQuantity: numberOr(form.buyQuantity, 1), getQuantity: numberOr(form.getQuantity, 1) }, ids);
    case 7:
      return withIds({ bundleQuantity: numberOr(form.bundleQuantity, 2) }, ids);
    case 8:
      return { thresholdTiers: [{ minimumSubtotal, discountAmount: value }] };
    case 9:
      return { thresholdTiers: [{ minimumSubtotal, discountPercent: value }] };
    case 10: {
      const config = withIds({ memberDiscountPercent: value }, ids);
      const segment = form.customerSegment.trim();
      return segment === '' ? config : { ...config, customerSegment: segment };
    }
    default:
      return ids.length > 0 ? { eligibleProductIds: ids } : undefined;
  }
}

export function promotionBody(form: PromotionForm): NewPromotion {
  const body: NewPromotion = {
    name: form.name,
    type: form.type,
    value: finiteOr0(form.value),
    minimumSubtotal: finiteOr0(form.minimumSubtotal),
    isActive: true,
  };
  const coupon = form.couponCode.trim();
  if (coupon !== '') body.couponCode = coupon;
  const ids = eligibleIds(form);
  if (ids.length > 0) body.productId = ids[0];
  const ruleConfig = ruleConfigOf(form);
  if (ruleConfig) body.ruleConfig = ruleConfig;
  return body;
}

function shown(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

// "SAVE10 · Order amount off · Value 10 · Active"
export function promotionLine(promotion: PromotionRecord): string {
  const coupon = shown(promotion.couponCode).trim() || 'No coupon';
  const state = promotion.isActive === false || promotion.isActive === 0 ? 'Inactive' : 'Active';
  return `${coupon} · ${promotionTypeLabel(promotion.type)} · Value ${shown(promotion.value)} · ${state}`;
}

// The list answers the stored text: any non-empty value is a rule configuration.
export function hasRuleConfig(promotion: PromotionRecord): boolean {
  const config = promotion.ruleConfig;
  if (config === null || config === undefined) return false;
  if (typeof config === 'string') return config.trim() !== '';
  return true;
}

export { shown as promotionText };
