import type { ApiClient } from '../createApiClient';

// The order pad's open tabs as the till keeps them for one register and location.
export interface OrderPadStateApi {
  read(registerId: string, locationId: string): Promise<unknown>;
  write(registerId: string, locationId: string, state: unknown): Promise<void>;
}

export function createOrderPadStateApi(client: Pick<ApiClient, 'http'>): OrderPadStateApi {
  return {
    async read(registerId, locationId) {
      const answer = (await client.http.get('/orderpad/state', { params: { registerId, locationId } })).data as { state?: unknown } | null;
      return answer?.state ?? null;
    },
    async write(registerId, locationId, state) {
      await client.http.put('/orderpad/state', { registerId, locationId, state });
    },
  };
}
