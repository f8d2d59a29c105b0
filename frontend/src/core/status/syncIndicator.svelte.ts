import { coreApi } from '../api/coreApi';
import { createSyncApi } from '../api/resources/sync';
import { addNotification, type NewNotification } from '../stores/notifications.svelte';
import { recordOf, type SyncStatus } from '../sync/syncFigures';
import { repeatingTimer, type IntervalClock, type RepeatingTimer } from '../timers/repeatingTimer';
import { cloudReachability } from './cloudReachability';

// The footer's sync line: the till's sync status polled every 8000 ms while the page is visible
// (at once again when it becomes visible or the window gains the focus), read into one message
// with its tone. An unchanged answer keeps the old object, so the footer does not redraw.

export const SYNC_POLL_MS = 8000;
export const STATUS_UNAVAILABLE_TEXT = 'Sync status unavailable';

export const SYNC_STATUS_UNAVAILABLE: NewNotification = Object.freeze({
  id: 'system-sync-status-unavailable',
  title: 'Sync status unavailable',
  message: 'POS could not load cloud sync status. Local selling can continue; review Sync when connectivity returns.',
  severity: 'warning',
  category: 'sync',
  actionable: true,
  actionLabel: 'Open sync',
  actionPath: '/dashboard/sync',
});

export const FALLBACK_STATUS: SyncStatus = Object.freeze({
  ok: false,
  cloudReachable: false,
  syncDirection: 'failed',
  syncMessage: STATUS_UNAVAILABLE_TEXT,
});

export type IndicatorTone = 'idle' | 'error' | 'busy' | 'live';

export interface SyncIndicator {
  isBusy: boolean;
  message: string;
  // A sentence for the cashier.
  detail?: string;
  // The till's own words about the failure, for the details line only.
  technical?: string;
  tone: IndicatorTone;
}

export const LOCAL_ONLY_TEXT = 'Local only — not connected to the cloud';
export const CLOUD_UNREACHABLE_TEXT =
  'The cloud cannot be reached. Sales are kept on this till and sent when it is back; check the internet connection.';
export const SYNC_FAILED_TEXT = 'Sync with the cloud did not finish. Sales are kept on this till; open Sync for details.';
export const STATUS_UNREADABLE_TEXT = 'The till could not read its sync status. Selling goes on; it is asked again shortly.';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const plural = (n: number) => (n === 1 ? '' : 's');

// Two-digit local hour and minute of the first valid time of the three.
function syncedAt(status: SyncStatus): string | null {
  for (const value of [status.lastPullAt, status.lastPushAt, status.syncUpdatedAt]) {
    if (typeof value !== 'string' && typeof value !== 'number') continue;
    if (value === '') continue;
    const when = new Date(value);
    if (Number.isNaN(when.getTime())) continue;
    const two = (n: number) => String(n).padStart(2, '0');
    return `${two(when.getHours())}:${two(when.getMinutes())}`;
  }
  return null;
}

export function syncIndicator(status: SyncStatus | null): SyncIndicator {
  if (!status) return { isBusy: false, message: 'Checking cloud sync', tone: 'idle' };
  const message = text(status.syncMessage);
  // A tenant made on this till and never linked has no cloud to sync with: nothing needs attention.
  if (status.cloudLinked === false) return { isBusy: false, message: LOCAL_ONLY_TEXT, tone: 'idle' };
  if (
    status.cloudReachable === false ||
    status.ok === false ||
    status.syncDirection === 'failed' ||
    /\bfailed\b/i.test(message)
  ) {
    const technical = message || text(status.cloudError);
    let detail = status.cloudReachable === false ? CLOUD_UNREACHABLE_TEXT : SYNC_FAILED_TEXT;
    if (message === STATUS_UNAVAILABLE_TEXT) detail = STATUS_UNREADABLE_TEXT;
    const indicator: SyncIndicator = { isBusy: false, message: 'Sync needs attention', detail, tone: 'error' };
    if (technical !== '' && technical !== STATUS_UNAVAILABLE_TEXT) indicator.technical = technical;
    return indicator;
  }
  const pulls = count(status.pendingPullCount);
  const pushes = count(status.pendingPushCount);
  if (status.syncInProgress === true || pulls > 0 || pushes > 0) {
    let busy = message;
    if (!busy && status.syncDirection === 'download') busy = 'Downloading cloud updates...';
    else if (!busy && status.syncDirection === 'upload') busy = 'Uploading local changes...';
    else if (!busy && pulls > 0) busy = `Pulling ${pulls} cloud update${plural(pulls)}...`;
    else if (!busy && pushes > 0) busy = `Pushing ${pushes} local change${plural(pushes)}...`;
    else if (!busy) busy = 'Syncing data...';
    return { isBusy: true, message: busy, tone: 'busy' };
  }
  if (status.runtime === 'cloud-worker') return { isBusy: false, message: 'Cloud live', tone: 'live' };
  const time = syncedAt(status);
  return { isBusy: false, message: time ? `Synced ${time}` : 'Sync ready', tone: 'live' };
}

export interface SyncPollEnv extends IntervalClock {
  fetchStatus(branchId: string): Promise<SyncStatus>;
  visible(): boolean;
  listen(target: 'document' | 'window', type: string, handler: () => void): () => void;
  setReachable(value: unknown): void;
  notify(notice: NewNotification): void;
  warn(message: string): void;
}

function pageEnv(): SyncPollEnv {
  const sync = createSyncApi(coreApi);
  return {
    fetchStatus: (branchId) => sync.status(branchId),
    visible: () => document.visibilityState !== 'hidden',
    listen(target, type, handler) {
      const node = target === 'document' ? document : window;
      node.addEventListener(type, handler);
      return () => node.removeEventListener(type, handler);
    },
    setReachable: (value) => cloudReachability.set(value),
    notify: (notice) => void addNotification(notice),
    warn: (message) => console.warn(message),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
}

export class SyncStatusPoll {
  status = $state.raw<SyncStatus | null>(null);
  #json = '';
  #branchId = '';
  readonly #env: SyncPollEnv;
  // Each start takes a new number; an answer for an earlier start is dropped.
  #round = 0;
  #active = false;

  constructor(env: Partial<SyncPollEnv> = {}) {
    this.#env = { ...pageEnv(), ...env };
  }

  get indicator(): SyncIndicator {
    return syncIndicator(this.status);
  }

  async poll(): Promise<void> {
    if (!this.#active) return;
    const round = this.#round;
    const env = this.#env;
    try {
      const answer = recordOf(await env.fetchStatus(this.#branchId));
      if (round !== this.#round) return;
      const json = JSON.stringify(answer);
      if (json !== this.#json) {
        this.#json = json;
        this.status = answer;
      }
      env.setReachable(typeof answer.cloudReachable === 'boolean' ? answer.cloudReachable : answer.ok);
    } catch {
      if (round !== this.#round) return;
      env.warn(STATUS_UNAVAILABLE_TEXT);
      this.#json = '';
      this.status = { ...FALLBACK_STATUS };
      env.setReachable(false);
      env.notify(SYNC_STATUS_UNAVAILABLE);
    }
  }

  // Polls for `token` and `branchId` until the answered stop; without a token the status clears.
  start(token: string | null, branchId: string): () => void {
    this.#round += 1;
    this.#branchId = branchId;
    this.#active = !!token;
    if (!token) {
      this.#json = '';
      this.status = null;
      return () => {};
    }
    const env = this.#env;
    const timer: RepeatingTimer = repeatingTimer(env, () => void this.poll(), SYNC_POLL_MS);
    const pollNow = () => {
      void this.poll();
      timer.restart();
    };
    if (env.visible()) pollNow();
    const unlisten = [
      env.listen('document', 'visibilitychange', () => (env.visible() ? pollNow() : timer.stop())),
      env.listen('window', 'focus', pollNow),
    ];
    const round = this.#round;
    return () => {
      if (round === this.#round) this.#active = false;
      timer.stop();
      unlisten.forEach((stop) => stop());
    };
  }
}
