import { registerSessionStore } from '../../registerSession/registerSessionStore.svelte';
import type { ApiClient } from '../createApiClient';

export interface SettingsApi {
  // The effective settings of one register, as the till answers them.
  forRegister(registerId: string, signal?: AbortSignal): Promise<Record<string, unknown>>;
}

// Every read of a register's settings also carries the till's register-session policy
// (`session.requireOpenSession`) to the page's session store, so the gate follows the settings.
export function createSettingsApi(
  client: ApiClient,
  afterRead: (answer: Record<string, unknown>) => void = (answer) => registerSessionStore.takePolicyFrom(answer),
): SettingsApi {
  return {
    async forRegister(registerId, signal) {
      const answer = await client.http.get('/settings', { params: { registerId }, signal });
      const data = answer.data;
      const settings = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
      afterRead(settings);
      return settings;
    },
  };
}
