import type { ApiClient } from '../createApiClient';

export interface OpenSessionRequest {
  registerId: string;
  openingFloat: number;
}

// The register session routes; the answers are the till's session objects as they come (the
// current one is JSON null while the register has no open session).
export interface RegisterSessionsApi {
  current(registerId: string, signal?: AbortSignal): Promise<unknown>;
  open(request: OpenSessionRequest): Promise<unknown>;
}

export function createRegisterSessionsApi(client: ApiClient): RegisterSessionsApi {
  return {
    current: async (registerId, signal) =>
      (await client.http.get('/registersessions/current', { params: { registerId }, signal })).data,
    open: async ({ registerId, openingFloat }) =>
      (await client.http.post('/registersessions/open', { registerId, openingFloat })).data,
  };
}
