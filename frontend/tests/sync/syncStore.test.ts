import { afterEach, describe, expect, it, vi } from 'vitest';
import { LiveRevision, SIGNAL_WINDOW_MS } from '../../src/core/sync/liveRevision.svelte';
import { announcedTypes, LiveSocket, PING_MS, socketUrl, type SocketLike } from '../../src/core/sync/liveSocket';
import { followLiveUpdates } from '../../src/core/sync/liveUpdates';
import { BROWSER_POLL_MS, SHELL_POLL_MS, SyncStatusStore, type SyncStoreEnv } from '../../src/core/sync/syncStatusStore.svelte';

afterEach(() => {
  vi.useRealTimers();
});

function storeWith(overrides: Partial<SyncStoreEnv> = {}) {
  vi.useFakeTimers();
  const page = { signedIn: true, visible: true };
  const fetchStatus = vi.fn(async (_branchId: string) => ({ outbox: { pending: 2 } }) as Record<string, unknown>);
  const env: SyncStoreEnv = {
    inShell: () => true,
    signedIn: () => page.signedIn,
    visible: () => page.visible,
    branchId: () => 'loc-1',
    fetchStatus,
    queued: () => ({ pending: 5, dead: 0, rejected: 0 }),
    now: () => Date.now(),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    ...overrides,
  };
  return { store: new SyncStatusStore(() => env), fetchStatus, page, env };
}

describe('the sync status store', () => {
  it('sends one GET for two refreshes in flight and derives the badge', async () => {
    const { store, fetchStatus } = storeWith();
    await Promise.all([store.refresh(), store.refresh()]);
    expect(fetchStatus).toHaveBeenCalledTimes(1);
    expect(fetchStatus).toHaveBeenCalledWith('loc-1');
    expect(store.outbox.pending).toBe(2);
    expect(store.badge.label).toBe('Uploading');
    expect(store.loading).toBe(false);
    expect(store.lastRefreshAt).toBeGreaterThan(0);
    await store.refresh();
    expect(fetchStatus).toHaveBeenCalledTimes(2);
  });

  it('keeps the figures on a failure and shows the till as selling offline', async () => {
    const { store, fetchStatus } = storeWith();
    await store.refresh();
    fetchStatus.mockRejectedValueOnce(new Error('connection refused'));
    await store.refresh();
    expect(store.error).toBe('Sync status unavailable.');
    expect(store.outbox.pending).toBe(2);
    expect(store.status?.cloudReachable).toBe(false);
    expect(store.badge).toMatchObject({ level: 'amber', label: 'Selling offline', reason: 'Cloud unreachable — 2 changes queued to upload.' });

    const fresh = storeWith({ fetchStatus: async () => Promise.reject(new Error('down')) }).store;
    await fresh.refresh();
    expect(fresh.status).toEqual({ ok: false, serverTime: '', cloudReachable: false });
    expect(fresh.badge.label).toBe('Selling offline');
  });

  it('adds the page’s own queue only outside the shell', async () => {
    const { store } = storeWith({ inShell: () => false });
    await store.refresh();
    expect(store.outbox.pending).toBe(7);
  });

  it.each([
    ['in the shell', true, SHELL_POLL_MS],
    ['in a browser', false, BROWSER_POLL_MS],
  ])('polls %s every interval, skips ticks while hidden or signed out, and stops with the last badge', async (_where, shell, ms) => {
    const { store, fetchStatus, page } = storeWith({ inShell: () => shell });
    const stopFooter = store.startPolling();
    const stopScreen = store.startPolling();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(ms);
    expect(fetchStatus).toHaveBeenCalledTimes(2);
    page.visible = false;
    await vi.advanceTimersByTimeAsync(ms * 3);
    expect(fetchStatus).toHaveBeenCalledTimes(2);
    page.visible = true;
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(fetchStatus).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchStatus).toHaveBeenCalledTimes(3);
    page.signedIn = false;
    await vi.advanceTimersByTimeAsync(ms * 2);
    expect(fetchStatus).toHaveBeenCalledTimes(3);
    page.signedIn = true;
    stopScreen();
    await vi.advanceTimersByTimeAsync(ms);
    expect(fetchStatus).toHaveBeenCalledTimes(4);
    stopFooter();
    await vi.advanceTimersByTimeAsync(ms * 3);
    expect(fetchStatus).toHaveBeenCalledTimes(4);
  });
});

describe('the live-update revision', () => {
  it('bumps at once, then gathers the signals of the next 300 ms into one bump', () => {
    vi.useFakeTimers();
    const live = new LiveRevision();
    live.signal(['product']);
    expect(live.revision).toBe(1);
    vi.advanceTimersByTime(50);
    live.signal(['category']);
    vi.advanceTimersByTime(100);
    live.signal(['customer']);
    expect(live.revision).toBe(1);
    vi.advanceTimersByTime(SIGNAL_WINDOW_MS - 150);
    expect(live.revision).toBe(2);
    expect(live.entityRevisions).toEqual({ product: 1, category: 1, customer: 1 });
    // The gathered bump opened a new window; a quiet window ends it.
    live.signal([]);
    expect(live.revision).toBe(2);
    vi.advanceTimersByTime(SIGNAL_WINDOW_MS);
    expect(live.entityRevisions['*']).toBe(1);
    vi.advanceTimersByTime(SIGNAL_WINDOW_MS);
    live.signal(['product']);
    expect(live.revision).toBe(4);
    expect(live.revisionOf(['product'])).toBe(2);
    expect(live.revisionOf(['category'])).toBe(1);
    expect(live.revisionOf(['order'])).toBe(1);
  });
});

class FakeSocket implements SocketLike {
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  sent: string[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
}

describe('the page’s own socket', () => {
  const target = { base: 'https://shop.example/api', branchId: 'loc 1', registerId: '', platform: 'web', appVersion: '1.0.16' };

  function socketWith(fetchToken = vi.fn(async () => 'tok-1')) {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const live = new LiveRevision();
    const tenantSettingsChanged = vi.fn();
    const socket = new LiveSocket(live, {
      fetchToken,
      open: (url) => {
        const made = new FakeSocket(url);
        sockets.push(made);
        return made;
      },
      setTimeout: (handler, ms) => setTimeout(handler, ms),
      clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      setInterval: (handler, ms) => setInterval(handler, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
      tenantSettingsChanged,
    });
    return { socket, sockets, live, fetchToken, tenantSettingsChanged };
  }

  it('connects with the seven keys on the socket scheme', () => {
    const url = new URL(socketUrl(target, 't/k'));
    expect(url.protocol).toBe('wss:');
    expect(url.pathname).toBe('/api/sync/socket');
    expect(Object.fromEntries(url.searchParams)).toEqual({
      branchId: 'loc 1',
      terminalId: 'online-pos',
      token: 't/k',
      runtime: 'online',
      platform: 'web',
      appVersion: '1.0.16',
      monitor: 'true',
    });
    expect(socketUrl({ ...target, base: 'http://127.0.0.1:5000/api', registerId: 'reg-1' }, 't')).toMatch(
      /^ws:\/\/127\.0\.0\.1:5000\/api\/sync\/socket\?branchId=loc\+1&terminalId=reg-1&/,
    );
  });

  it('pings, turns sync messages into signals, and asks for the settings on a tenant setting', async () => {
    const { socket, sockets, live, tenantSettingsChanged } = socketWith();
    socket.start(target);
    await vi.advanceTimersByTimeAsync(0);
    const [first] = sockets;
    first.onopen?.({});
    expect(live.connected).toBe(true);
    await vi.advanceTimersByTimeAsync(PING_MS * 2);
    expect(first.sent).toEqual(['{"type":"ping"}', '{"type":"ping"}']);
    first.onmessage?.({ data: JSON.stringify({ type: 'sync', entityTypes: ['product', 7, 'tenantSetting'] }) });
    first.onmessage?.({ data: JSON.stringify({ type: 'pong' }) });
    first.onmessage?.({ data: 'not json' });
    expect(live.entityRevisions).toEqual({ product: 1, tenantSetting: 1 });
    expect(tenantSettingsChanged).toHaveBeenCalledTimes(1);
    socket.stop();
    expect(first.closed).toBe(true);
    expect(live.connected).toBe(false);
    await vi.advanceTimersByTimeAsync(PING_MS);
    expect(first.sent).toHaveLength(2);
    expect(announcedTypes('{"type":"sync"}')).toEqual([]);
  });

  it('waits 1, 2, 4 … 30 s between attempts and starts again at 1 s after a connection', async () => {
    const fetchToken = vi.fn(async (): Promise<string> => Promise.reject(new Error('offline')));
    const { socket, sockets } = socketWith(fetchToken);
    socket.start(target);
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    let last = 0;
    for (let attempt = 0; attempt < 7; attempt++) {
      const before = fetchToken.mock.calls.length;
      while (fetchToken.mock.calls.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        last += 100;
      }
      waits.push(last);
      last = 0;
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16_000, 30_000, 30_000]);

    fetchToken.mockResolvedValue('tok-2');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sockets).toHaveLength(1);
    sockets[0].onopen?.({});
    expect(socket.retryDelay).toBe(1000);
    sockets[0].onclose?.({});
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    socket.stop();
  });

  it('opens nothing in the shell, nor without a user or a store', () => {
    const open = vi.fn();
    vi.stubGlobal('WebSocket', open);
    followLiveUpdates({ id: 'u1' }, 'loc-1', 'reg-1', () => true)();
    followLiveUpdates(null, 'loc-1', 'reg-1', () => false)();
    followLiveUpdates({ id: 'u1' }, '', 'reg-1', () => false)();
    expect(open).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
