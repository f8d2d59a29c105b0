import type { ApiClient } from '../createApiClient';

// The revenue-authority routes of one sale and one return; answers as the till gives them.
export interface FiscalApi {
  // Submits the order's fiscal invoice again; the answer is the invoice as it now stands.
  retryOrder(orderId: string): Promise<Record<string, unknown>>;
  creditNote(returnId: string): Promise<Record<string, unknown>>;
}

function recordOf(data: unknown): Record<string, unknown> {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
}

export function createFiscalApi(client: ApiClient): FiscalApi {
  return {
    retryOrder: async (orderId) => recordOf((await client.http.post(`/fbr/orders/${encodeURIComponent(orderId)}/retry`, {})).data),
    creditNote: async (returnId) =>
      recordOf((await client.http.post(`/fbr/returns/${encodeURIComponent(returnId)}/credit-note`, {})).data),
  };
}
