import { isWebshell } from '../../webshell/webshell';
import { coreApi } from '../api/coreApi';
import { createSystemApi, type SyncHealth } from '../api/resources/system';
import { repeatingTimer, type IntervalClock, type RepeatingTimer } from '../timers/repeatingTimer';
import { cloudReachability } from './cloudReachability';

// Whether the cloud answers, for the screens that may only change tenant-wide things online: one
// watcher for the page, checking while any of its users is open (every 8000 ms while the page is
// visible, and again when it becomes visible or the window gains the focus).

export const CLOUD_CHECK_MS = 8000;

export interface CloudWatcherEnv extends IntervalClock {
  inShell(): boolean;
  health(): Promise<SyncHealth>;
  visible(): boolean;
  listen(target: 'document' | 'window', type: string, handler: () => void): () => void;
  record(reachable: boolean): void;
}

export function isReachable(health: SyncHealth): boolean {
  return health.cloudReachable !== false && health.ok !== false;
}

function pageEnv(): CloudWatcherEnv {
  const system = createSystemApi(coreApi);
  return {
    inShell: isWebshell,
    health: () => system.syncHealth(),
    visible: () => document.visibilityState !== 'hidden',
    listen(target, type, handler) {
      const node = target === 'document' ? document : window;
      node.addEventListener(type, handler);
      return () => node.removeEventListener(type, handler);
    },
    record: (reachable) => cloudReachability.set(reachable),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
}

export class CloudWatcher {
  // null until the first answer inside the shell.
  reachable = $state<boolean | null>(null);
  // false when the till is not linked to the cloud: its tenant-wide changes are its own to make.
  linked = $state<boolean | null>(null);
  checking = $state(false);
  readonly #env: () => CloudWatcherEnv;
  #users = 0;
  #timer: RepeatingTimer | null = null;
  #unlisten: Array<() => void> = [];

  constructor(env: () => CloudWatcherEnv = pageEnv) {
    this.#env = env;
  }

  // Editing tenant-wide things is allowed outside the shell, with the cloud known reachable (an
  // unknown state does not close it), or on a till not linked to any cloud, which keeps them itself.
  get editingAllowed(): boolean {
    return this.reachable !== false || this.linked === false;
  }

  // A user of the watcher opens; the returned function closes it again.
  start(): () => void {
    this.#users += 1;
    if (this.#users === 1) this.#begin();
    let closed = false;
    return () => {
      if (closed) return;
      closed = true;
      this.#users -= 1;
      if (this.#users === 0) this.#end();
    };
  }

  async check(): Promise<void> {
    const env = this.#env();
    if (!env.inShell()) {
      this.reachable = true;
      env.record(true);
      return;
    }
    this.checking = true;
    let reachable = false;
    try {
      const health = await env.health();
      reachable = isReachable(health);
      this.linked = health.cloudLinked === false ? false : health.cloudLinked === true ? true : null;
    } catch {
      reachable = false;
    } finally {
      this.checking = false;
    }
    this.reachable = reachable;
    env.record(reachable);
  }

  #begin(): void {
    const env = this.#env();
    void this.check();
    if (!env.inShell()) return;
    this.#timer = repeatingTimer(env, () => void this.check(), CLOUD_CHECK_MS);
    if (env.visible()) this.#timer.restart();
    this.#unlisten = [
      env.listen('document', 'visibilitychange', () => {
        if (env.visible()) {
          this.#timer?.restart();
          void this.check();
        } else this.#timer?.stop();
      }),
      env.listen('window', 'focus', () => void this.check()),
    ];
  }

  #end(): void {
    this.#timer?.stop();
    this.#timer = null;
    for (const unlisten of this.#unlisten) unlisten();
    this.#unlisten = [];
  }
}

export const cloudWatcher = new CloudWatcher();
