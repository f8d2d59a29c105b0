import type { ConflictAction, OversellResolution, SyncApi } from '../../api/resources/sync';
import { deriveFigures, readableName, recordOf, type SyncFigures, type SyncStatus } from '../../sync/syncFigures';

// The Sync screen's own copy of the till's sync state (its loads are not tied to the badge's
// polling): the status, the conflicts, the branch's oversold sales and branches, and the lines
// its actions leave.

export type Row = Record<string, unknown>;

export const RECENT_EVENTS = 25;
export const LOAD_FAILED = 'Could not load sync status';
export const SYNC_FAILED = 'Could not sync';
export const RESOLVE_FAILED = 'Could not resolve conflict';
export const OVERSELL_FAILED = 'Could not record that decision';
export const SYNC_COMPLETE = 'Sync complete.';
export const CONFLICT_RESOLVED = 'Conflict resolved.';

export interface SyncScreenDeps {
  api: SyncApi;
  // The page's sync status store, refreshed after each load so the badge follows.
  refreshStore(): Promise<void>;
  readError(error: unknown, fallback: string): string;
}

const rows = (value: unknown): Row[] => (Array.isArray(value) ? value.filter((entry) => entry !== null && typeof entry === 'object') as Row[] : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// The 25 newest events by `syncedAt`, else `createdAt`, compared as text; equal times keep the
// till's order.
export function recentEvents(status: SyncStatus | null): Row[] {
  const events = rows(status?.events).map((event, index) => ({ event, index, at: text(event.syncedAt) || text(event.createdAt) }));
  events.sort((a, b) => (a.at === b.at ? a.index - b.index : a.at < b.at ? 1 : -1));
  return events.slice(0, RECENT_EVENTS).map((entry) => entry.event);
}

export function unreviewed(conflicts: readonly Row[]): Row[] {
  return conflicts.filter((conflict) => conflict.reviewed !== true);
}

const EVENT_STATUS_WORDS: Readonly<Record<string, string>> = {
  pending: 'Waiting',
  done: 'Sent',
  failed: 'Failed',
  dead: 'Failed',
  rejected: 'Refused',
};

// An event's state in words; one the page does not know, as the till wrote it.
export function eventStatus(event: Row): string {
  const status = text(event.status).trim();
  return EVENT_STATUS_WORDS[status.toLowerCase()] ?? status;
}

// A change as the owner knows the record: its kind and its name, never its id (which stays in
// the line's title for support).
export function eventLine(event: Row): string {
  const type = readableName(text(event.entityType)) || 'Record';
  const name = text(event.recordName).trim();
  return name === '' ? type : `${type} · ${name}`;
}

export class SyncScreenState {
  status = $state.raw<SyncStatus | null>(null);
  conflicts = $state.raw<Row[]>([]);
  oversells = $state.raw<Row[]>([]);
  branches = $state.raw<Row[]>([]);
  loading = $state(false);
  loaded = $state(false);
  syncing = $state(false);
  error = $state('');
  success = $state('');
  sending = $state.raw<ReadonlySet<string>>(new Set());

  readonly #deps: SyncScreenDeps;
  #branchId = '';

  constructor(deps: SyncScreenDeps) {
    this.#deps = deps;
  }

  get figures(): SyncFigures {
    return deriveFigures(this.status ?? {});
  }

  get openConflicts(): Row[] {
    return unreviewed(this.conflicts);
  }

  get openConflictCount(): number {
    const counted = this.status?.unreviewedConflictCount;
    return typeof counted === 'number' && Number.isFinite(counted) ? counted : this.openConflicts.length;
  }

  get openOversells(): Row[] {
    return this.oversells.filter((sale) => sale.resolvedAt === undefined || sale.resolvedAt === null || sale.resolvedAt === '');
  }

  get events(): Row[] {
    return recentEvents(this.status);
  }

  async load(branchId: string, showLoading: boolean): Promise<void> {
    this.#branchId = branchId;
    const { api } = this.#deps;
    if (showLoading) this.loading = true;
    try {
      let status: SyncStatus;
      let conflicts: unknown[];
      try {
        [status, conflicts] = await Promise.all([api.status(branchId), api.conflicts(branchId)]);
      } catch (error) {
        this.error = this.#deps.readError(error, LOAD_FAILED);
        return;
      }
      this.status = status;
      this.conflicts = conflicts.length > 0 ? rows(conflicts) : rows(recordOf(status).recentConflicts);
      this.error = '';
      await this.#deps.refreshStore().catch(() => undefined);
      // The till refuses the branch requests; their failure only leaves the lists empty.
      this.oversells = rows(await api.oversells().catch(() => []));
      this.branches = rows(await api.branches().catch(() => []));
    } finally {
      this.loaded = true;
      if (showLoading) this.loading = false;
    }
  }

  async syncNow(): Promise<void> {
    if (this.syncing) return;
    this.syncing = true;
    this.error = '';
    this.success = '';
    try {
      const answer = await this.#deps.api.force(this.#branchId);
      const status = recordOf(answer.status);
      if (answer.status !== undefined && answer.status !== null && typeof answer.status === 'object') this.status = status;
      const message = text(answer.message);
      // A till without its cloud answers ok false with the reason: that is no success, and the
      // answer already carries the status a reload would show.
      if (answer.ok === false) {
        this.error = message || SYNC_FAILED;
        return;
      }
      this.success = message || SYNC_COMPLETE;
    } catch (error) {
      this.error = this.#deps.readError(error, SYNC_FAILED);
      return;
    } finally {
      this.syncing = false;
    }
    await this.load(this.#branchId, false);
  }

  async resolveConflict(conflictId: string, action: ConflictAction): Promise<void> {
    this.error = '';
    this.success = '';
    try {
      await this.#deps.api.resolveConflict(conflictId, action, this.#branchId);
    } catch (error) {
      this.error = this.#deps.readError(error, RESOLVE_FAILED);
      return;
    }
    this.success = CONFLICT_RESOLVED;
    await this.load(this.#branchId, false);
  }

  async resolveOversell(sale: Row, resolution: OversellResolution): Promise<void> {
    const id = text(sale.id);
    if (!id || this.sending.has(id)) return;
    this.sending = new Set([...this.sending, id]);
    this.error = '';
    this.success = '';
    try {
      await this.#deps.api.resolveOversell(id, resolution);
      this.success = `Reviewed ${text(sale.productName) || 'the item'}.`;
    } catch (error) {
      this.error = this.#deps.readError(error, OVERSELL_FAILED);
      return;
    } finally {
      const rest = new Set(this.sending);
      rest.delete(id);
      this.sending = rest;
    }
    await this.load(this.#branchId, false);
  }
}
