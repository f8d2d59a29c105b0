import type { ApiClient } from '../createApiClient';

export interface SettingsApi {
  // The effective settings of one register, as the till answers them.
  forRegister(registerId: string, signal?: AbortSignal): Promise<Record<string, unknown>>;
}

export function createSettingsApi(client: ApiClient): SettingsApi {
  return {
    async forRegister(registerId, signal) {
      const answer = await client.http.get('/settings', { params: { registerId }, signal });
      const data = answer.data;
      return data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
    },
  };
}
