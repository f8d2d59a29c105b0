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

// A stored promotion as the till lists it; `ruleConfig` is the stored text.
export type PromotionRecord = Record<string, unknown>;

// What a new promotion is made of. Members without a value are left out.
export interface NewPromotion {
  name: string;
  type: number;
  value: number;
  minimumSubtotal: number;
  couponCode?: string;
  productId?: string;
  ruleConfig?: Record<string, unknown>;
  isActive: boolean;
}

export interface PromotionsApi {
  calculate(body: PromotionRequest, signal?: AbortSignal): Promise<PromotionAnswer>;
  list(query?: { includeInactive?: boolean }): Promise<PromotionRecord[]>;
  create(body: NewPromotion): Promise<PromotionRecord>;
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
    async list(query = {}) {
      const params = query.includeInactive === undefined ? {} : { includeInactive: query.includeInactive };
      const data: unknown = (await client.http.get('/promotions', { params })).data;
      const rows = Array.isArray(data) ? data : Array.isArray((data as { items?: unknown } | null)?.items) ? (data as { items: unknown[] }).items : [];
      return rows.filter((row): row is PromotionRecord => row !== null && typeof row === 'object');
    },
    async create(body) {
      const data: unknown = (await client.http.post('/promotions', body)).data;
      return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as PromotionRecord) : {};
    },
  };
}
