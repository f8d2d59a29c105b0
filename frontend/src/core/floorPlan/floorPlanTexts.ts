import { screenMessage } from '../api/errorMessages';

// The floor plan's failure texts: the shared rule with the screen's own fallbacks, and the
// till's own sentences for the table services it cannot perform yet.

export const NO_LOCATION = 'Choose a store and register in the top bar before opening the floor plan.';
export const LOAD_FAILED = 'Failed to load table plan.';
export const SAVE_FAILED = 'Could not save floor plan changes. Only owner or manager users can change the layout.';
export const STATUS_FAILED = 'Could not update table status.';
export const MOVE_FAILED = 'Could not move order.';
export const MERGE_FAILED = 'Could not merge orders.';

// The client words every 5xx alike, so these are known by the answer's code; the sentences are
// the till's.
export const NOT_BUILT_SENTENCES: Readonly<Record<string, string>> = {
  table_move_not_built: 'Moving a check to another table is not available on this till yet.',
  table_merge_not_built: 'Merging checks is not available on this till yet.',
};

export function tableServiceMessage(error: unknown, fallback: string): string {
  const response = (error as { response?: { status?: unknown; data?: unknown } } | null)?.response;
  const data = response?.data;
  const code = data !== null && typeof data === 'object' ? (data as { error?: unknown }).error : undefined;
  if (response?.status === 501 && typeof code === 'string' && NOT_BUILT_SENTENCES[code]) return NOT_BUILT_SENTENCES[code];
  return screenMessage(error, fallback);
}

// A failed save keeps the draft and says who may change the layout.
export function saveFailureMessage(error: unknown): string {
  const message = screenMessage(error, SAVE_FAILED);
  return message === SAVE_FAILED ? message : `${message} ${SAVE_FAILED}`;
}
