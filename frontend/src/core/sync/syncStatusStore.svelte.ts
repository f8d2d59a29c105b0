import { isWebshell } from '../../webshell/webshell';
import { coreApi } from '../api/coreApi';
import { createSyncApi } from '../api/resources/sync';
import { session } from '../session/sessionStore.svelte';
import { terminalStore } from '../terminal/terminalStore.svelte';
import { repeatingTimer, type IntervalClock, type RepeatingTimer } from '../timers/repeatingTimer';
import {
  computeBadge,
  deriveFigures,
  EMPTY_FIGURES,
  CHECKING_BADGE,
  type QueuedCounts,
  type SyncBadge,
  type SyncFigures,
  type SyncStatus,
} from './syncFigures';

// The page's one sync status store: the till's status condensed into figures and a badge. The
// badge starts the polling while it is shown; the Sync screen keeps its own copy of the status.

export const SHELL_POLL_MS = 2000;
export const BROWSER_POLL_MS = 10_000;
export const STATUS_UNAVAILABLE = 'Sync status unavailable.';

export interface SyncStoreEnv extends IntervalClock {
  inShell(): boolean;
  signedIn(): boolean;
  visible(): boolean;
  branchId(): string;
  fetchStatus(branchId: string): Promise<SyncStatus>;
  // What the page itself still holds to send (outside the shell only).
  queued(): QueuedCounts;
  now(): number;
}

function pageEnv(): SyncStoreEnv {
  const sync = createSyncApi(coreApi);
  return {
    inShell: isWebshell,
    signedIn: () => !!session.token,
    visible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
    branchId: () => terminalStore.selectedLocationId,
    fetchStatus: (branchId) => sync.status(branchId),
    // The page queues no requests of its own while offline.
    queued: () => ({ pending: 0, dead: 0, rejected: 0 }),
    now: () => Date.now(),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
}

export class SyncStatusStore {
  status = $state.raw<SyncStatus | null>(null);
  loading = $state(false);
  error = $state<string | null>(null);
  lastRefreshAt = $state(0);
  figures = $state.raw<SyncFigures>(EMPTY_FIGURES);
  badge = $state.raw<SyncBadge>({ ...CHECKING_BADGE });

  readonly #env: () => SyncStoreEnv;
  #inFlight: Promise<void> | null = null;
  #pollers = 0;
  #timer: RepeatingTimer | null = null;

  constructor(env: () => SyncStoreEnv = pageEnv) {
    this.#env = env;
  }

  get outbox() {
    return this.figures.outbox;
  }
  get pull() {
    return this.figures.pull;
  }
  get leases() {
    return this.figures.leases;
  }
  get lan() {
    return this.figures.lan;
  }
  get review() {
    return this.figures.review;
  }
  get branch() {
    return this.figures.branch;
  }
  get witness() {
    return this.figures.witness;
  }

  // A call while a refresh runs joins it.
  refresh(): Promise<void> {
    this.#inFlight ??= this.#load().finally(() => {
      this.#inFlight = null;
    });
    return this.#inFlight;
  }

  async #load(): Promise<void> {
    const env = this.#env();
    this.loading = true;
    try {
      const status = await env.fetchStatus(env.branchId());
      this.status = status;
      this.figures = deriveFigures(status, env.inShell() ? undefined : env.queued());
      this.error = null;
    } catch {
      this.error = STATUS_UNAVAILABLE;
      // The last figures stay; only the cloud is now taken as out of reach.
      this.status = this.status
        ? { ...this.status, cloudReachable: false }
        : { ok: false, serverTime: '', cloudReachable: false };
    } finally {
      this.badge = computeBadge(this.status, this.figures);
      this.lastRefreshAt = env.now();
      this.loading = false;
    }
  }

  // One timer for the page however many badges are shown; the answer stops this badge's share.
  startPolling(): () => void {
    this.#pollers += 1;
    if (this.#pollers === 1) this.#begin();
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      this.#pollers -= 1;
      if (this.#pollers === 0) this.stopPolling();
    };
  }

  stopPolling(): void {
    this.#pollers = 0;
    this.#timer?.stop();
    this.#timer = null;
  }

  #begin(): void {
    const env = this.#env();
    const tick = () => {
      if (!env.signedIn() || !env.visible()) return;
      void this.refresh();
    };
    tick();
    this.#timer = repeatingTimer(env, tick, env.inShell() ? SHELL_POLL_MS : BROWSER_POLL_MS);
    this.#timer.restart();
  }
}

export const syncStatusStore = new SyncStatusStore();
