import type { ApiClient } from '../createApiClient';

// The till's sync state and the actions on it: status, a forced cycle, the conflicts, and the
// branch's oversell review and branch list (which the till refuses; callers treat those as empty).

export type SyncRecord = Record<string, unknown>;

export type ConflictAction = 'keep-local' | 'keep-cloud' | 'ignore';

export type OversellResolution = 'stock_corrected' | 'accepted_loss' | 'not_an_oversell';

export interface SyncApi {
  status(branchId: string): Promise<SyncRecord>;
  force(branchId: string): Promise<SyncRecord>;
  conflicts(branchId: string): Promise<unknown[]>;
  resolveConflict(conflictId: string, action: ConflictAction, branchId: string): Promise<SyncRecord>;
  oversells(): Promise<unknown[]>;
  resolveOversell(id: string, resolution: OversellResolution): Promise<SyncRecord>;
  branches(): Promise<unknown[]>;
}

export const CONFLICT_LIMIT = 25;
export const OVERSELL_LIMIT = 25;

function recordOf(data: unknown): SyncRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as SyncRecord) : {};
}

// A list answer, or the list under `key` of an object answer.
function listOf(data: unknown, key: string): unknown[] {
  if (Array.isArray(data)) return data;
  const inner = recordOf(data)[key];
  return Array.isArray(inner) ? inner : [];
}

const branchBody = (branchId: string) => (branchId ? { branchId } : {});
const branchParams = (branchId: string) => (branchId ? { branchId } : {});

export function createSyncApi(client: ApiClient): SyncApi {
  const http = client.http;
  return {
    status: async (branchId) => recordOf((await http.get('/sync/status', { params: branchParams(branchId) })).data),
    force: async (branchId) => recordOf((await http.post('/sync/force', branchBody(branchId))).data),
    conflicts: async (branchId) =>
      listOf((await http.get('/sync/conflicts', { params: { ...branchParams(branchId), limit: CONFLICT_LIMIT } })).data, 'conflicts'),
    // The id is one path segment whatever it holds (local ids carry a colon); the till decodes it.
    resolveConflict: async (conflictId, action, branchId) =>
      recordOf((await http.post(`/sync/conflicts/${encodeURIComponent(conflictId)}/${action}`, branchBody(branchId))).data),
    oversells: async () =>
      listOf((await http.get('/branch-lan/oversells', { params: { limit: OVERSELL_LIMIT } })).data, 'oversells'),
    resolveOversell: async (id, resolution) =>
      recordOf((await http.post(`/branch-lan/oversells/${encodeURIComponent(id)}/resolve`, { resolution })).data),
    branches: async () => listOf((await http.get('/branch-lan/branches')).data, 'branches'),
  };
}
