import { terminalStore } from '../terminal/terminalStore.svelte';
import type { ApiClient } from './createApiClient';
import type { RequestLog, RequestLogEntry } from './requestLog';

export const NO_TERMINAL_SELECTED = 'Select a store and register before running the benchmark.';

export interface TerminalSelection {
  locationId: string;
  registerId: string;
}

// The page's terminal selection, as the top bar's Store and Register selectors hold it.
export function storedTerminalSelection(): TerminalSelection {
  return { locationId: terminalStore.selectedLocationId, registerId: terminalStore.selectedRegisterId };
}

// Saves the order pad's own state back n times and answers the log entries of those requests.
export function orderPadWriteBenchmark(
  api: ApiClient,
  log: RequestLog,
  selection: () => TerminalSelection = storedTerminalSelection,
): (n?: number) => Promise<RequestLogEntry[]> {
  return async (n = 5) => {
    const { locationId, registerId } = selection();
    if (!locationId || !registerId) throw new Error(NO_TERMINAL_SELECTED);
    const lastId = log.entries.at(-1)?.id ?? 0;
    const read = await api.http.get<{ state?: unknown }>('/orderpad/state', { params: { locationId, registerId } });
    for (let i = 0; i < n; i += 1) {
      await api.http.put('/orderpad/state', { locationId, registerId, state: read.data?.state });
    }
    return log.entries.filter((entry) => entry.id > lastId);
  };
}
