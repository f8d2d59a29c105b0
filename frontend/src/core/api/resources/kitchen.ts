import type { ApiClient } from '../createApiClient';

// The kitchen display's routes: the tickets of the open orders and the status of their lines.
export interface KitchenApi {
  // The tickets as the till answers them; `station` narrows them to that station's lines.
  tickets(station?: number, signal?: AbortSignal): Promise<unknown>;
  setItemStatus(orderItemId: string, status: number): Promise<void>;
  // Every line of the order takes `status`.
  bump(orderId: string, status: number): Promise<void>;
}

export function createKitchenApi(client: Pick<ApiClient, 'http'>): KitchenApi {
  return {
    tickets: async (station, signal) =>
      (await client.http.get('/kitchen/tickets', { params: station === undefined ? {} : { station }, signal })).data,
    async setItemStatus(orderItemId, status) {
      await client.http.post(`/kitchen/items/${encodeURIComponent(orderItemId)}/status`, { status });
    },
    async bump(orderId, status) {
      await client.http.post(`/kitchen/orders/${encodeURIComponent(orderId)}/bump`, { status });
    },
  };
}
