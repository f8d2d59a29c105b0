import * as z from 'zod/mini';
import { randomBase36 } from '../ids/randomBase36';

// The till's short list of notices about itself (a receipt that did not print, an update that is
// ready), shared by every screen of the page and kept in local storage across restarts.

export type NotificationSeverity = 'info' | 'success' | 'warning' | 'error';
export type NotificationCategory = 'system' | 'sync' | 'register' | 'fiscal-printer';

export interface PosNotification {
  id: string;
  title: string;
  message: string;
  severity: NotificationSeverity;
  // Any other value is shown as a system notice.
  category: NotificationCategory | (string & {});
  actionable: boolean;
  actionLabel?: string;
  actionPath?: string;
  createdAt: string;
  readAt?: string;
}

export type NewNotification = Omit<PosNotification, 'id' | 'createdAt' | 'readAt'> &
  Partial<Pick<PosNotification, 'id' | 'createdAt' | 'readAt'>>;

export const NOTIFICATIONS_STORAGE_KEY = 'pos-notifications-v1';
export const MAX_NOTIFICATIONS = 100;

// Only the container is checked: the entries are the till's own, taken as stored.
const storedShape = z.object({ state: z.object({ notifications: z.array(z.unknown()) }) });

export interface NotificationsStoreDeps {
  storage(): Storage | undefined;
  now(): Date;
  randomBase36(length: number): string;
}

function pageStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

const defaultDeps: NotificationsStoreDeps = { storage: pageStorage, now: () => new Date(), randomBase36 };

// Newest first; a time that does not parse counts as the oldest.
function timeOf(notification: PosNotification): number {
  const time = Date.parse(notification.createdAt);
  return Number.isNaN(time) ? -Infinity : time;
}

export class NotificationsStore {
  notifications = $state.raw<PosNotification[]>([]);
  readonly #deps: NotificationsStoreDeps;

  constructor(deps: Partial<NotificationsStoreDeps> = {}) {
    this.#deps = { ...defaultDeps, ...deps };
    this.notifications = this.#load();
    this.#save();
  }

  addNotification(notification: NewNotification): PosNotification {
    const now = this.#deps.now();
    const complete = {
      ...notification,
      id: notification.id ?? `pos-note-${now.getTime()}-${this.#deps.randomBase36(6)}`,
      createdAt: notification.createdAt ?? now.toISOString(),
    } as PosNotification;
    const existing = this.notifications.find((entry) => entry.id === complete.id);
    let list: PosNotification[];
    if (existing) {
      // A notice read once stays read, an unread one stays unread.
      const kept = { ...complete };
      if (existing.readAt === undefined) delete kept.readAt;
      else kept.readAt = existing.readAt;
      list = this.notifications.map((entry) => (entry === existing ? kept : entry));
    } else {
      list = [complete, ...this.notifications];
    }
    // The sort is stable: a new notice stays ahead of older ones of the same millisecond.
    this.#set(list.sort((a, b) => timeOf(b) - timeOf(a)).slice(0, MAX_NOTIFICATIONS));
    return complete;
  }

  markRead(id: string): void {
    const readAt = this.#deps.now().toISOString();
    this.#set(this.notifications.map((entry) => (entry.id === id && !entry.readAt ? { ...entry, readAt } : entry)));
  }

  markAllRead(): void {
    const readAt = this.#deps.now().toISOString();
    this.#set(this.notifications.map((entry) => (entry.readAt ? entry : { ...entry, readAt })));
  }

  removeNotification(id: string): void {
    this.#set(this.notifications.filter((entry) => entry.id !== id));
  }

  clearRead(): void {
    this.#set(this.notifications.filter((entry) => !entry.readAt));
  }

  // Empties the list and drops the key; the next save writes the empty list back.
  clearAll(): void {
    this.notifications = [];
    try {
      this.#deps.storage()?.removeItem(NOTIFICATIONS_STORAGE_KEY);
    } catch {
      // The list in memory is what counts.
    }
  }

  #set(list: PosNotification[]): void {
    this.notifications = list;
    this.#save();
  }

  #load(): PosNotification[] {
    try {
      const raw = this.#deps.storage()?.getItem(NOTIFICATIONS_STORAGE_KEY);
      if (raw === null || raw === undefined) return [];
      const parsed = storedShape.safeParse(JSON.parse(raw));
      return parsed.success ? (parsed.data.state.notifications as PosNotification[]) : [];
    } catch {
      return [];
    }
  }

  #save(): void {
    try {
      this.#deps
        .storage()
        ?.setItem(NOTIFICATIONS_STORAGE_KEY, JSON.stringify({ state: { notifications: this.notifications }, version: 0 }));
    } catch {
      // A full or refused storage loses the notices at the next start only.
    }
  }
}

// The page's one store; the screens read `notificationsStore.notifications`.
export const notificationsStore = new NotificationsStore();

export const addNotification = (notification: NewNotification) => notificationsStore.addNotification(notification);
export const markRead = (id: string) => notificationsStore.markRead(id);
export const markAllRead = () => notificationsStore.markAllRead();
export const removeNotification = (id: string) => notificationsStore.removeNotification(id);
export const clearRead = () => notificationsStore.clearRead();
export const clearAll = () => notificationsStore.clearAll();
