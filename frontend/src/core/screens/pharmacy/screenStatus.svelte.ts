import { liveRevision } from '../../sync/liveRevision.svelte';

// The entity types whose remote changes touch the pharmacy screen's lists.
export const PHARMACY_ENTITY_TYPES = [
  'batch',
  'prescription',
  'pharmacyFormularyEntry',
  'pharmacyClaim',
  'pharmacyControlledApproval',
  'pharmacyBatchRecall',
  'pharmacyRefillReminder',
  'pharmacyColdChainLog',
] as const;

// Rises when the cloud announces a change of one of these types.
export function pharmacyRevision(): number {
  return liveRevision.revisionOf(PHARMACY_ENTITY_TYPES);
}

// The screen's one busy flag and its red banner: every load and save but the batch save runs
// through `run`, which clears the banner when it starts and fills it when it fails.
export class ScreenStatus {
  busy = $state(false);
  error = $state<string | null>(null);
  readonly #readError: (error: unknown, fallback: string) => string;

  constructor(readError: (error: unknown, fallback: string) => string) {
    this.#readError = readError;
  }

  // The action's result, or undefined when it failed.
  async run<T>(fallback: string, action: () => Promise<T>): Promise<T | undefined> {
    this.busy = true;
    this.error = null;
    try {
      return await action();
    } catch (error) {
      this.fail(error, fallback);
      return undefined;
    } finally {
      this.busy = false;
    }
  }

  fail(error: unknown, fallback: string): void {
    this.error = this.#readError(error, fallback);
  }
}
