import type { ApiClient } from '../createApiClient';

export interface OpenSessionRequest {
  registerId: string;
  openingFloat: number;
}

// 1 cash in, 2 cash out, 3 payout, 4 safe drop.
export interface CashMovementRequest {
  type: number;
  amount: number;
  reason: string;
}

export interface CloseSessionRequest {
  countedCash: number;
  notes: string | null;
}

export const RECENT_SESSIONS_LIMIT = 5;

// The register session routes; the answers are the till's session objects as they come (the
// current one is JSON null while the register has no open session).
export interface RegisterSessionsApi {
  current(registerId: string, signal?: AbortSignal): Promise<unknown>;
  // The register's most recently closed sessions, newest first.
  recent(registerId: string, limit?: number): Promise<unknown>;
  open(request: OpenSessionRequest): Promise<unknown>;
  cashMovement(sessionId: string, request: CashMovementRequest): Promise<unknown>;
  close(sessionId: string, request: CloseSessionRequest): Promise<unknown>;
  // The closing note of a closed session that has none: a blind count is closed before the till
  // asks for it (the close answers `noteRequired`).
  note(sessionId: string, notes: string): Promise<unknown>;
}

const sessionPath = (sessionId: string) => `/registersessions/${encodeURIComponent(sessionId)}`;

export function createRegisterSessionsApi(client: ApiClient): RegisterSessionsApi {
  return {
    current: async (registerId, signal) =>
      (await client.http.get('/registersessions/current', { params: { registerId }, signal })).data,
    recent: async (registerId, limit = RECENT_SESSIONS_LIMIT) =>
      (await client.http.get('/registersessions/recent', { params: { registerId, limit } })).data,
    open: async ({ registerId, openingFloat }) =>
      (await client.http.post('/registersessions/open', { registerId, openingFloat })).data,
    cashMovement: async (sessionId, { type, amount, reason }) =>
      (await client.http.post(`${sessionPath(sessionId)}/cash-movements`, { type, amount, reason })).data,
    close: async (sessionId, { countedCash, notes }) =>
      (await client.http.post(`${sessionPath(sessionId)}/close`, { countedCash, notes })).data,
    note: async (sessionId, notes) => (await client.http.post(`${sessionPath(sessionId)}/note`, { notes })).data,
  };
}
