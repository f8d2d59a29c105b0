import type { ApiClient } from '../createApiClient';

export interface TerminalsApi {
  // The tenant's stores and registers, as the till knows them.
  context(): Promise<unknown>;
}

export function createTerminalsApi(client: ApiClient): TerminalsApi {
  return {
    context: async () => (await client.http.get('/terminals/context')).data,
  };
}
