import type { ApiClient } from '../createApiClient';

// The till's own state: cloud sync health and the factory reset.
export interface SyncHealth {
  ok?: unknown;
  cloudReachable?: unknown;
  runtime?: unknown;
  branchId?: unknown;
  terminalId?: unknown;
  serverTime?: unknown;
  cloudError?: unknown;
  // false on a till not linked to the cloud (a tenant created on it and never bound).
  cloudLinked?: unknown;
}

export interface SystemApi {
  syncHealth(): Promise<SyncHealth>;
  // Wipes the till back to first-run set-up.
  factoryReset(): Promise<unknown>;
}

export const RESET_CONFIRMATION = 'RESET';

export function createSystemApi(client: ApiClient): SystemApi {
  return {
    async syncHealth() {
      const data = (await client.http.get('/sync/health')).data;
      return data !== null && typeof data === 'object' ? (data as SyncHealth) : {};
    },
    factoryReset: async () =>
      (await client.http.post('/system/factory-reset', { confirmation: RESET_CONFIRMATION })).data,
  };
}
