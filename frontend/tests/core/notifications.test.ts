import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NOTIFICATIONS_STORAGE_KEY,
  NotificationsStore,
  type NewNotification,
} from '../../src/core/stores/notifications.svelte';

const KEY = NOTIFICATIONS_STORAGE_KEY;

function note(id: string, createdAt?: string, extra: Partial<NewNotification> = {}): NewNotification {
  return { id, title: id, message: '', severity: 'info', category: 'system', actionable: false, createdAt, ...extra };
}

// A clock the test moves by hand.
function clockAt(iso: string) {
  let now = new Date(iso);
  return {
    now: () => now,
    set: (next: string) => {
      now = new Date(next);
    },
  };
}

const stored = () => JSON.parse(window.localStorage.getItem(KEY)!);
const ids = (store: NotificationsStore) => store.notifications.map((entry) => entry.id);

beforeEach(() => window.localStorage.clear());

describe('notifications store', () => {
  it('keeps the newest 100: the 101st drops the oldest by its time, not by its place', () => {
    const store = new NotificationsStore();
    // The oldest is added last, so only the sort by time can find it.
    for (let i = 1; i <= 100; i++) store.addNotification(note(`n${i}`, new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString()));
    store.addNotification(note('oldest', '2025-12-31T00:00:00.000Z'));
    expect(store.notifications).toHaveLength(100);
    expect(ids(store)).not.toContain('oldest');
    expect(ids(store)).toContain('n1');
    store.addNotification(note('n101', '2026-01-02T00:00:00.000Z'));
    expect(ids(store)[0]).toBe('n101');
    expect(ids(store)).not.toContain('n1');
    expect(stored().state.notifications).toHaveLength(100);
  });

  it('keeps a re-added notice read and moves it to its new time\'s place; an unread one stays unread', () => {
    const clock = clockAt('2026-03-01T10:00:00.000Z');
    const store = new NotificationsStore({ now: clock.now });
    store.addNotification(note('update', '2026-03-01T08:00:00.000Z'));
    store.addNotification(note('sync', '2026-03-01T09:00:00.000Z'));
    store.markRead('update');
    const readAt = store.notifications.find((entry) => entry.id === 'update')!.readAt;
    expect(readAt).toBe('2026-03-01T10:00:00.000Z');

    store.addNotification(note('update', '2026-03-01T11:00:00.000Z', { message: 'again' }));
    store.addNotification(note('sync', '2026-03-01T09:30:00.000Z', { readAt: '2026-03-01T09:31:00.000Z' }));
    expect(ids(store)).toEqual(['update', 'sync']);
    expect(store.notifications[0]).toMatchObject({ message: 'again', readAt });
    expect(store.notifications[1].readAt).toBeUndefined();
  });

  it('places a notice with a past time below newer ones', () => {
    const store = new NotificationsStore({ now: () => new Date('2026-03-01T10:00:00.000Z') });
    store.addNotification(note('new'));
    store.addNotification(note('past', '2026-02-01T00:00:00.000Z'));
    expect(ids(store)).toEqual(['new', 'past']);
  });

  it('completes a notice with a "pos-note-" id and the time in ISO 8601 UTC with milliseconds', () => {
    const store = new NotificationsStore({ now: () => new Date('2026-03-01T10:00:00.123Z') });
    const added = store.addNotification({ title: 't', message: 'm', severity: 'warning', category: 'sync', actionable: true });
    expect(added.id).toMatch(/^pos-note-\d+-[0-9a-z]{6}$/);
    expect(added.id.startsWith(`pos-note-${Date.parse('2026-03-01T10:00:00.123Z')}-`)).toBe(true);
    expect(added.createdAt).toBe('2026-03-01T10:00:00.123Z');
    // Ids from the real random source differ.
    const other = store.addNotification({ title: 't', message: 'm', severity: 'info', category: 'sync', actionable: false });
    expect(other.id).toMatch(/^pos-note-\d+-[0-9a-z]{6}$/);
    expect(other.id).not.toBe(added.id);
  });

  it('gives every unread entry the same read time and keeps the older read time', () => {
    const clock = clockAt('2026-03-01T10:00:00.000Z');
    const store = new NotificationsStore({ now: clock.now });
    for (const id of ['a', 'b', 'c']) store.addNotification(note(id));
    store.markRead('b');
    clock.set('2026-03-01T11:00:00.000Z');
    store.markRead('b');
    store.markAllRead();
    const readTimes = Object.fromEntries(store.notifications.map((entry) => [entry.id, entry.readAt]));
    expect(readTimes).toEqual({
      a: '2026-03-01T11:00:00.000Z',
      b: '2026-03-01T10:00:00.000Z',
      c: '2026-03-01T11:00:00.000Z',
    });
  });

  it('removes one notice, and clears the read ones', () => {
    const store = new NotificationsStore();
    for (const id of ['a', 'b', 'c']) store.addNotification(note(id));
    store.markRead('a');
    store.removeNotification('c');
    store.clearRead();
    expect(ids(store)).toEqual(['b']);
    expect(stored().state.notifications.map((entry: { id: string }) => entry.id)).toEqual(['b']);
  });

  it.each([
    { name: 'not JSON', raw: '{"state":' },
    { name: 'a list that is not one', raw: '{"state":{"notifications":{}},"version":0}' },
    { name: 'without its state', raw: '[1,2]' },
  ])('starts empty from a stored value that is $name and replaces it at the next change', ({ raw }) => {
    window.localStorage.setItem(KEY, raw);
    const store = new NotificationsStore();
    expect(store.notifications).toEqual([]);
    store.addNotification(note('a', '2026-01-01T00:00:00.000Z'));
    expect(stored()).toEqual({ state: { notifications: [store.notifications[0]] }, version: 0 });
  });

  it('takes stored entries as they are and saves the list once at start', () => {
    const entries = [{ id: 'x', title: 'kept', extra: 1 }];
    window.localStorage.setItem(KEY, JSON.stringify({ state: { notifications: entries }, version: 3 }));
    const store = new NotificationsStore();
    expect(store.notifications).toEqual(entries);
    expect(stored()).toEqual({ state: { notifications: entries }, version: 0 });
  });

  it('clearAll removes the key; the next save writes the empty list', () => {
    const store = new NotificationsStore();
    store.addNotification(note('a'));
    store.clearAll();
    expect(store.notifications).toEqual([]);
    expect(window.localStorage.getItem(KEY)).toBeNull();
    store.clearRead();
    expect(stored()).toEqual({ state: { notifications: [] }, version: 0 });
  });

  it('keeps working in memory when the storage refuses', () => {
    const refusing = {
      getItem: vi.fn(() => {
        throw new Error('denied');
      }),
      setItem: vi.fn(() => {
        throw new Error('quota');
      }),
      removeItem: vi.fn(() => {
        throw new Error('denied');
      }),
    } as unknown as Storage;
    const store = new NotificationsStore({ storage: () => refusing });
    store.addNotification(note('a'));
    store.clearAll();
    store.addNotification(note('b'));
    expect(ids(store)).toEqual(['b']);
  });
});
