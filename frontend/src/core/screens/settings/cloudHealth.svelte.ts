import { screenMessage } from '../../api/errorMessages';
import type { SyncHealth, SystemApi } from '../../api/resources/system';

export const HEALTH_FAILED = 'Could not reach sync health.';
export const DRIFT_WARNING_SECONDS = 300;

// Whole seconds between the local clock and the server's, or null when the server gave no time.
export function clockDriftSeconds(serverTime: unknown, now: number): number | null {
  if (typeof serverTime !== 'string' && typeof serverTime !== 'number') return null;
  const at = new Date(serverTime).getTime();
  return Number.isFinite(at) ? Math.round(Math.abs(now - at) / 1000) : null;
}

// The cloud tab's health card.
export class CloudHealth {
  health = $state.raw<SyncHealth | null>(null);
  loading = $state(false);
  error = $state('');
  readonly #api: Pick<SystemApi, 'syncHealth'>;

  constructor(api: Pick<SystemApi, 'syncHealth'>) {
    this.#api = api;
  }

  get reachable(): boolean {
    const health = this.health;
    if (!health) return false;
    return typeof health.cloudReachable === 'boolean' ? health.cloudReachable : health.ok === true;
  }

  async load(): Promise<void> {
    this.loading = true;
    this.error = '';
    try {
      this.health = await this.#api.syncHealth();
    } catch (failure) {
      this.health = null;
      this.error = screenMessage(failure, HEALTH_FAILED);
    } finally {
      this.loading = false;
    }
  }
}
