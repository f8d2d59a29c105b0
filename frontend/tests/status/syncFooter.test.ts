import { afterEach, describe, expect, it, vi } from 'vitest';
import { authorityLabel, RevenueAuthority } from '../../src/core/status/revenueAuthority.svelte';
import {
  CLOUD_UNREACHABLE_TEXT,
  STATUS_UNREADABLE_TEXT,
  SYNC_FAILED_TEXT,
  SYNC_POLL_MS,
  SyncStatusPoll,
  syncIndicator,
  type SyncPollEnv,
} from '../../src/core/status/syncIndicator.svelte';

afterEach(() => {
  vi.useRealTimers();
});

describe('the sync indicator', () => {
  const at = (hours: number, minutes: number) => new Date(2026, 0, 2, hours, minutes).toISOString();

  it.each([
    { status: null, message: 'Checking cloud sync', tone: 'idle' },
    { status: { ok: true, cloudReachable: true, pendingPullCount: 1 }, message: 'Pulling 1 cloud update...', tone: 'busy' },
    { status: { pendingPushCount: 3 }, message: 'Pushing 3 local changes...', tone: 'busy' },
    { status: { pendingPushCount: 1, pendingPullCount: 2 }, message: 'Pulling 2 cloud updates...', tone: 'busy' },
    { status: { syncInProgress: true, syncDirection: 'download', pendingPushCount: 2 }, message: 'Downloading cloud updates...', tone: 'busy' },
    { status: { syncInProgress: true, syncDirection: 'upload' }, message: 'Uploading local changes...', tone: 'busy' },
    { status: { syncInProgress: true }, message: 'Syncing data...', tone: 'busy' },
    { status: { syncInProgress: true, syncMessage: 'Pushing orders' }, message: 'Pushing orders', tone: 'busy' },
    { status: { cloudReachable: true, syncMessage: 'Pull Failed: timeout' }, message: 'Sync needs attention', detail: SYNC_FAILED_TEXT, technical: 'Pull Failed: timeout', tone: 'error' },
    { status: { cloudReachable: false, cloudError: 'refused' }, message: 'Sync needs attention', detail: CLOUD_UNREACHABLE_TEXT, technical: 'refused', tone: 'error' },
    { status: { syncDirection: 'failed' }, message: 'Sync needs attention', detail: SYNC_FAILED_TEXT, tone: 'error' },
    {
      status: { cloudLinked: false, cloudReachable: false, syncDirection: 'failed', syncMessage: 'sync credential request failed: Failed to connect to 127.0.0.1 port 9' },
      message: 'Local only — not connected to the cloud',
      tone: 'idle',
    },
    { status: { cloudLinked: true, cloudReachable: false }, message: 'Sync needs attention', detail: CLOUD_UNREACHABLE_TEXT, tone: 'error' },
    { status: { runtime: 'cloud-worker' }, message: 'Cloud live', tone: 'live' },
    { status: { lastPushAt: at(9, 5), syncUpdatedAt: at(10, 0) }, message: 'Synced 09:05', tone: 'live' },
    { status: { lastPullAt: 'soon', lastPushAt: null, syncUpdatedAt: at(23, 59) }, message: 'Synced 23:59', tone: 'live' },
    { status: { syncMessage: 'Sync idle' }, message: 'Sync ready', tone: 'live' },
  ])('$message for $status', ({ status, message, tone, detail, technical }) => {
    const indicator = syncIndicator(status);
    expect(indicator).toMatchObject({ message, tone });
    expect(indicator.detail).toBe(detail);
    expect(indicator.technical).toBe(technical);
  });
});

describe('the sync status poll', () => {
  function pollWith(fetchStatus: SyncPollEnv['fetchStatus']) {
    vi.useFakeTimers();
    const listeners = new Map<string, () => void>();
    const page = { visible: true };
    const env: Partial<SyncPollEnv> = {
      fetchStatus: vi.fn(fetchStatus),
      visible: () => page.visible,
      listen: (target, type, handler) => {
        listeners.set(`${target}:${type}`, handler);
        return () => listeners.delete(`${target}:${type}`);
      },
      setReachable: vi.fn(),
      notify: vi.fn(),
      warn: vi.fn(),
      setInterval: (handler, ms) => setInterval(handler, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    };
    return { poll: new SyncStatusPoll(env), env, page, fire: (key: string) => listeners.get(key)?.() };
  }

  it('polls every 8000 ms while visible, at once when shown or focused, and keeps an unchanged answer', async () => {
    const { poll, env, page, fire } = pollWith(async () => ({ ok: true, cloudReachable: null, pendingPushCount: 0 }));
    const stop = poll.start('token-1', 'loc-1');
    await vi.advanceTimersByTimeAsync(0);
    const first = poll.status;
    expect(env.fetchStatus).toHaveBeenCalledWith('loc-1');
    expect(env.setReachable).toHaveBeenLastCalledWith(true);
    await vi.advanceTimersByTimeAsync(SYNC_POLL_MS);
    expect(env.fetchStatus).toHaveBeenCalledTimes(2);
    expect(poll.status).toBe(first);

    page.visible = false;
    fire('document:visibilitychange');
    await vi.advanceTimersByTimeAsync(SYNC_POLL_MS * 3);
    expect(env.fetchStatus).toHaveBeenCalledTimes(2);
    page.visible = true;
    fire('document:visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    expect(env.fetchStatus).toHaveBeenCalledTimes(3);
    fire('window:focus');
    await vi.advanceTimersByTimeAsync(SYNC_POLL_MS - 1);
    expect(env.fetchStatus).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(env.fetchStatus).toHaveBeenCalledTimes(5);

    stop();
    await vi.advanceTimersByTimeAsync(SYNC_POLL_MS * 2);
    expect(env.fetchStatus).toHaveBeenCalledTimes(5);
  });

  it('falls back on a failure, marks the cloud unreachable and raises the notice', async () => {
    const { poll, env } = pollWith(async () => Promise.reject(new Error('501')));
    poll.start('token-1', '');
    await vi.advanceTimersByTimeAsync(0);
    expect(poll.status).toEqual({ ok: false, cloudReachable: false, syncDirection: 'failed', syncMessage: 'Sync status unavailable' });
    expect(poll.indicator).toMatchObject({ message: 'Sync needs attention', detail: STATUS_UNREADABLE_TEXT, tone: 'error' });
    expect(env.setReachable).toHaveBeenLastCalledWith(false);
    expect(env.warn).toHaveBeenCalledWith('Sync status unavailable');
    expect(env.notify).toHaveBeenCalledWith({
      id: 'system-sync-status-unavailable',
      title: 'Sync status unavailable',
      message: 'POS could not load cloud sync status. Local selling can continue; review Sync when connectivity returns.',
      severity: 'warning',
      category: 'sync',
      actionable: true,
      actionLabel: 'Open sync',
      actionPath: '/dashboard/sync',
    });
  });

  it('clears the status and asks nothing without a token', async () => {
    const { poll, env } = pollWith(async () => ({ ok: true }));
    poll.start('token-1', '');
    await vi.advanceTimersByTimeAsync(0);
    poll.start(null, '');
    await poll.poll();
    await vi.advanceTimersByTimeAsync(SYNC_POLL_MS * 2);
    expect(poll.status).toBeNull();
    expect(env.fetchStatus).toHaveBeenCalledTimes(1);
  });
});

describe('the revenue-authority line', () => {
  it.each([
    [1, 'FBR'],
    [2, 'BRA'],
    [3, 'SRB'],
    [4, 'KPRA'],
    [5, 'PRA'],
    [9, 'FBR'],
  ])('labels authority %i as %s', (code, label) => {
    expect(authorityLabel(code)).toBe(label);
  });

  function authorityWith(forRegister: (registerId: string) => Promise<Record<string, unknown>>) {
    const storage = new Map<string, string>();
    const warn = vi.fn();
    const env = {
      settings: { forRegister: vi.fn(forRegister) },
      storage: () => ({ getItem: (key: string) => storage.get(key) ?? null, setItem: (key: string, value: string) => void storage.set(key, value) }),
      warn,
    };
    return { authority: new RevenueAuthority('pharmacy', env), storage, env, warn };
  }

  it('caches the register’s authority and shows the cached one at once after a failure', async () => {
    const { authority, storage, env, warn } = authorityWith(async () => ({ revenueAuthority: 3 }));
    expect(authority.line).toBe('Revenue authority');
    await authority.load('token-1', 'reg-1');
    expect(env.settings.forRegister).toHaveBeenCalledWith('reg-1');
    expect(authority.line).toBe('SRB POS terminal');
    expect(storage.get('pos:pharmacy:revenue-authority-label')).toBe('SRB');

    env.settings.forRegister.mockRejectedValueOnce(new Error('refused'));
    const pending = authority.load('token-1', 'reg-1');
    expect(authority.line).toBe('SRB POS terminal');
    await pending;
    expect(authority.line).toBe('SRB POS terminal');
    expect(warn).toHaveBeenCalledWith('Revenue authority label failed', expect.any(Error));
  });

  it('reads nothing without a register and drops an answer for a register left behind', async () => {
    let answer: (value: Record<string, unknown>) => void = () => {};
    const { authority, env } = authorityWith(() => new Promise((resolve) => (answer = resolve)));
    await authority.load('token-1', '');
    expect(env.settings.forRegister).not.toHaveBeenCalled();
    const first = authority.load('token-1', 'reg-1');
    void authority.load(null, 'reg-1');
    answer({ revenueAuthority: 2 });
    await first;
    expect(authority.label).toBeNull();
  });
});
