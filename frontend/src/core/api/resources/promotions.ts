import type { ApiClient } from '../createApiClient';

export interface PromotionLine {
  productId: string;
  unitPrice: number;
  quantity: number;
}

// Members without a value are left out.
export interface PromotionRequest {
  couponCode?: string;
  subtotalAmount: number;
  items: PromotionLine[];
  isMember: boolean;
  customerSegment?: string;
}

export interface AppliedPromotion {
  promotionId?: string;
  name?: string;
  description?: string;
  discountAmount?: number;
  explanation?: string;
}

export interface PromotionAnswer {
  discountAmount: number;
  explanationLines: string[];
  appliedPromotions: AppliedPromotion[];
}

export interface PromotionsApi {
  calculate(body: PromotionRequest, signal?: AbortSignal): Promise<PromotionAnswer>;
}

export function promotionAnswerOf(data: unknown): PromotionAnswer {
  const record = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const amount = typeof record.discountAmount === 'number' && Number.isFinite(record.discountAmount) ? record.discountAmount : 0;
  const lines = Array.isArray(record.explanationLines)
    ? record.explanationLines.filter((line): line is string => typeof line === 'string')
    : [];
  const applied = Array.isArray(record.appliedPromotions)
    ? (record.appliedPromotions.filter((entry) => entry !== null && typeof entry === 'object') as AppliedPromotion[])
    : [];
  return { discountAmount: Math.max(0, amount), explanationLines: lines, appliedPromotions: applied };
}

export function createPromotionsApi(client: ApiClient): PromotionsApi {
  return {
    calculate: async (body, signal) =>
      promotionAnswerOf((await client.http.post('/promotions/calculate', body, { signal })).data),
  };
}
