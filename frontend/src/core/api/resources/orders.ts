import type { ApiClient } from '../createApiClient';

// One tender of an order or of a payment recorded later, as the till takes it.
export interface OrderPaymentBody {
  method: number;
  amount: number;
  amountPaid?: number;
  changeAmount?: number;
  cardLast4?: string;
  referenceNumber?: string;
}

export interface RecordPaymentsBody {
  payments: OrderPaymentBody[];
  idempotencyKey?: string;
}

// The order routes the selling screens use; answers are the till's order views and receipt
// documents as they come.
export interface OrdersApi {
  get(orderId: string, signal?: AbortSignal): Promise<Record<string, unknown>>;
  // The body goes as built by the caller: member order and absent members are the caller's.
  create(registerId: string, body: Record<string, unknown>): Promise<Record<string, unknown>>;
  // An open order's new details; lines only when the body carries `items`.
  update(orderId: string, body: Record<string, unknown>): Promise<Record<string, unknown>>;
  recordPayments(orderId: string, body: RecordPaymentsBody): Promise<Record<string, unknown>>;
  receipt(orderId: string, signal?: AbortSignal): Promise<Record<string, unknown>>;
  // The register's orders as order views, newest first; `range` bounds their creation times.
  registerSummary(registerId: string, query: RegisterSummaryQuery, signal?: AbortSignal): Promise<unknown[]>;
  // The register's open orders with their lines, newest first, at most `limit`.
  openForRegister(registerId: string, limit: number, signal?: AbortSignal): Promise<unknown[]>;
  void(orderId: string, reason: string): Promise<Record<string, unknown>>;
  createReturn(orderId: string, body: ReturnBody): Promise<Record<string, unknown>>;
  // The returns already recorded against an order.
  returnsOf(orderId: string): Promise<unknown[]>;
}

export interface RegisterSummaryQuery {
  limit: number;
  startDate?: string;
  endDate?: string;
}

export interface ReturnLineBody {
  productId: string;
  quantity: number;
  restock: boolean;
  reason: string;
}

// Lines coming back, or, once none can, an amount of what the sale took.
export interface ReturnBody {
  reason: string;
  refundMethod: number;
  issueStoreCredit: boolean;
  items?: ReturnLineBody[];
  amount?: number;
}

function recordOf(data: unknown): Record<string, unknown> {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
}

function listOf(data: unknown): unknown[] {
  return Array.isArray(data) ? data : [];
}

const orderPath = (orderId: string) => `/orders/${encodeURIComponent(orderId)}`;

export function createOrdersApi(client: ApiClient): OrdersApi {
  return {
    get: async (orderId, signal) => recordOf((await client.http.get(orderPath(orderId), { signal })).data),
    create: async (registerId, body) =>
      recordOf((await client.http.post('/orders', body, { params: { registerId } })).data),
    update: async (orderId, body) => recordOf((await client.http.put(orderPath(orderId), body)).data),
    recordPayments: async (orderId, body) =>
      recordOf((await client.http.post(`${orderPath(orderId)}/payments`, body)).data),
    receipt: async (orderId, signal) =>
      recordOf((await client.http.get(`${orderPath(orderId)}/receipt`, { signal })).data),
    registerSummary: async (registerId, query, signal) =>
      listOf((await client.http.get(`/orders/register/${encodeURIComponent(registerId)}/summary`, { params: query, signal })).data),
    openForRegister: async (registerId, limit, signal) =>
      listOf((await client.http.get(`/orders/register/${encodeURIComponent(registerId)}/open`, { params: { limit }, signal })).data),
    void: async (orderId, reason) =>
      recordOf((await client.http.post(`${orderPath(orderId)}/void`, {}, { params: { reason } })).data),
    createReturn: async (orderId, body) =>
      recordOf((await client.http.post(`/returns/orders/${encodeURIComponent(orderId)}`, body)).data),
    returnsOf: async (orderId) => listOf((await client.http.get(`/returns/orders/${encodeURIComponent(orderId)}`)).data),
  };
}
