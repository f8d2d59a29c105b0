import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createSyncApi } from '../../src/core/api/resources/sync';
import SyncScreen from '../../src/core/screens/sync/SyncScreen.svelte';
import { eventLine, eventStatus, recentEvents } from '../../src/core/screens/sync/syncScreenState.svelte';
import { SyncStatusStore } from '../../src/core/sync/syncStatusStore.svelte';

const STATUS = {
  ok: true,
  cloudReachable: true,
  outbox: { pending: 4, dead: 0, rejected: 0 },
  pendingPushCount: 9,
  lastBranchSequence: 812,
  unreviewedConflictCount: 1,
  recentConflicts: [
    { conflictId: 'pull-conflict:widget:w-1', entityType: 'widget', entityId: 'w-1', reviewed: false },
    { conflictId: 'pull-conflict:old', entityType: 'product', entityId: 'p-1', reviewed: true },
  ],
  lan: { enabled: false, peers: [] },
  leases: { receipt_number: { enabled: false, remaining: 0, block: 0 } },
  events: [],
};

const OWNER = { role: 1 };
const CASHIER = { role: 3, permissions: ['sync.view'] };
const FORCER = { role: 3, permissions: ['sync.retry.force'] };

let view: ReturnType<typeof mount> | null = null;
let store: SyncStatusStore | null = null;
afterEach(async () => {
  if (view) await unmount(view);
  store?.stopPolling();
  view = null;
  document.body.innerHTML = '';
});

async function settle() {
  for (let i = 0; i < 40; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

async function openScreen(user: Record<string, unknown>, setup: (mock: MockAdapter) => void = () => {}, status: Record<string, unknown> = STATUS) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  mock.onGet('/sync/status').reply(200, status);
  mock.onGet('/sync/conflicts').reply(200, []);
  mock.onGet('/branch-lan/oversells').reply(403, { error: 'forbidden' });
  mock.onGet('/branch-lan/branches').reply(403, { error: 'forbidden' });
  // Later handlers for the same request take the place of those above.
  setup(mock);
  const api = createSyncApi({ http } as unknown as ApiClient);
  store = new SyncStatusStore(() => ({
    inShell: () => true,
    signedIn: () => false,
    visible: () => true,
    branchId: () => 'loc-1',
    fetchStatus: (branchId) => api.status(branchId),
    queued: () => ({ pending: 0, dead: 0, rejected: 0 }),
    now: () => Date.now(),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  }));
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(SyncScreen, {
    target,
    props: {
      api,
      store,
      readError: (_error: unknown, fallback: string) => fallback,
      terminal: { selectedLocationId: 'loc-1' },
      user,
    },
  });
  await settle();
  return { mock, target };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
const tile = (root: ParentNode, name: string) => root.querySelector(`[data-pos-sync-tile="${name}"]`)?.textContent?.replace(/\s+/g, ' ').trim();

describe('the Sync screen', () => {
  it('shows the till’s figures, falls back to the status’s conflicts and hides the branch sections', async () => {
    const { mock, target } = await openScreen(OWNER);
    expect(target.textContent).toContain('Local register ↔ cloud ledger');
    expect(target.textContent).toContain('Cloud online');
    expect(tile(target, 'queued')).toBe('Queued to upload 4');
    expect(tile(target, 'undeliverable')).toBe('Undeliverable 0');
    expect(tile(target, 'conflicts')).toBe('Open conflicts 1');
    expect(tile(target, 'received')).toBe('Received up to #812 No gaps in the change stream');
    expect(mock.history.get.find((request) => request.url === '/sync/conflicts')?.params).toEqual({ branchId: 'loc-1', limit: 25 });
    expect(target.querySelector('[data-pos-sync-conflicts]')?.textContent).toContain('Widget');
    expect(target.querySelectorAll('[data-pos-conflict]')).toHaveLength(1);
    expect(target.querySelector('[data-pos-oversells]')).toBeNull();
    expect(target.textContent).not.toContain('Nearby tills');
    expect(target.textContent).not.toContain('Receipt numbers');
    expect(target.textContent).toContain('No recent sync activity.');
    expect(target.querySelector('[data-sync-badge]')?.getAttribute('data-sync-badge')).toBe('amber');
  });

  it.each([
    ['a cashier without the permission', CASHIER, true],
    ['a user granted it', FORCER, false],
    ['the owner', OWNER, false],
  ])('leaves "Sync now" disabled only for %s', async (_who, user, disabled) => {
    const { target } = await openScreen(user);
    expect(button(target, 'Sync now').disabled).toBe(disabled);
  });

  it('forces a cycle, shows the till’s message and loads again', async () => {
    const message = 'Sync started. This register will keep working while changes upload and cloud updates download in the background.';
    const { mock, target } = await openScreen(FORCER, (mock) => {
      mock.onPost('/sync/force').reply(202, { ok: true, message, pushed: 0, pulled: 0, status: { ...STATUS, outbox: { pending: 1 } } });
    });
    const loadsBefore = mock.history.get.filter((request) => request.url === '/sync/status').length;
    button(target, 'Sync now').click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ branchId: 'loc-1' });
    expect(target.querySelector('[role="status"]')?.textContent).toBe(message);
    expect(mock.history.get.filter((request) => request.url === '/sync/status').length).toBeGreaterThan(loadsBefore);
  });

  it('shows a till without its cloud as a failure, not a success', async () => {
    const { target } = await openScreen(OWNER, (mock) => {
      mock.onPost('/sync/force').reply(200, { ok: false, message: 'POS API URL is not configured', pushed: 0, pulled: 0, status: {} });
    });
    button(target, 'Sync now').click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe('POS API URL is not configured');
    expect(target.querySelector('[role="status"]')).toBeNull();
  });

  it('sends the conflict id as one encoded segment and reports the outcome', async () => {
    const { mock, target } = await openScreen(OWNER, (mock) => {
      mock.onPost('/sync/conflicts/pull-conflict%3Awidget%3Aw-1/ignore').replyOnce(200, { ok: true });
      mock.onPost('/sync/conflicts/pull-conflict%3Awidget%3Aw-1/keep-cloud').replyOnce(500, {});
    });
    button(target, 'Keep cloud').click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe('Could not resolve conflict');
    button(target, 'Ignore').click();
    await settle();
    expect(mock.history.post.map((request) => request.url)).toEqual([
      '/sync/conflicts/pull-conflict%3Awidget%3Aw-1/keep-cloud',
      '/sync/conflicts/pull-conflict%3Awidget%3Aw-1/ignore',
    ]);
    expect(JSON.parse(mock.history.post[1].data)).toEqual({ branchId: 'loc-1' });
    expect(target.querySelector('[role="status"]')?.textContent).toBe('Conflict resolved.');
    expect(target.querySelector('[role="alert"]')).toBeNull();
  });

  it('keeps its lists and says so when the status fails', async () => {
    const { mock, target } = await openScreen(OWNER);
    mock.onGet('/sync/status').reply(500, {});
    mock.onPost('/sync/force').reply(202, { ok: true, message: 'Started' });
    button(target, 'Sync now').click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe('Could not load sync status');
    expect(tile(target, 'queued')).toBe('Queued to upload 4');
  });

  it('shows the branch, its tills, the oversold sales and the branches with LAN on', async () => {
    const lanStatus = {
      ...STATUS,
      recentConflicts: [],
      unreviewedConflictCount: 0,
      outbox: { pending: 0, dead: 2, rejected: 0 },
      pull: { lastContiguousSeq: 40, gapsHealed: 1, gapsPermanent: 0 },
      leases: { receipt_number: { enabled: true, remaining: 20, block: 100 } },
      lan: {
        enabled: true,
        clientIsolation: true,
        quarantinedSales: 1,
        role: 'solo_leased',
        term: 3,
        quorum: { have: 1, need: 3, members: [{ terminalId: 'till-1', present: true }, { terminalId: 'till-2', present: false }] },
        peers: [{ terminalId: 'till-2', source: 'mdns', address: '10.0.0.2', certVerified: true, rttMs: 4 }, { terminalId: 'till-3', source: 'directory', reachable: false }],
        witness: { enabled: true, backing: true, grantedTo: 'till-1', highestGrantedTerm: 3 },
      },
    };
    const { mock, target } = await openScreen(
      OWNER,
      (mock) => {
        mock.onGet('/branch-lan/oversells').reply(200, {
          oversells: [
            { id: 'o 1', productName: 'Rice', quantity: 3, allotmentRemaining: 1, shortfall: 2, terminalId: 'till-1' },
            { id: 'o-2', productName: 'Tea', resolvedAt: '2026-01-01' },
          ],
        });
        mock.onGet('/branch-lan/branches').reply(200, {
          branches: [
            { branchId: 'loc-1', branchName: 'Main', leader: { terminalId: 'till-1', term: 3 }, witness: { grantedTo: 'till-1' } },
            { branchId: 'loc-2', branchName: 'Mall', leader: { terminalId: 'till-8', term: 1, stale: true, ageMs: 61_400 } },
          ],
        });
        mock.onPost('/branch-lan/oversells/o%201/resolve').reply(200, {});
      },
      lanStatus,
    );
    const text = target.textContent!.replace(/\s+/g, ' ');
    expect(tile(target, 'received')).toBe('Received up to #40 1 gap healed · 0 skipped');
    expect(text).toContain('20 left of 100 per block');
    expect(text).toContain('Running low — the next block downloads automatically while the connection is up.');
    expect(text).toContain('Tills can’t see each other on this network');
    expect(text).toContain('Working on its own');
    expect(text).toContain('This till can’t reach 2 of the 3 tills needed to agree on new numbers.');
    expect(text).toContain('1 of 3 tills agreeing · Round 3');
    expect(text).toContain('till-2 · not reachable');
    expect(text).toContain('The cloud is breaking the tie');
    expect(text).toContain('Cloud last gave the deciding vote to till-1 (round 3).');
    expect(text).toContain('Main · this shop');
    expect(text).toContain('Lead till till-1 · round 3 · cloud broke a tie for till-1');
    expect(text).toContain('Quiet for 61s');
    expect(text).toContain('Found on this network · 10.0.0.2');
    expect(text).toContain('Verified · 4 ms');
    expect(text).toContain('Registered in the cloud');
    expect(text).toContain('Unreachable');
    expect(text).toContain('Sold with less stock than expected (1)');
    expect(text).toContain('Sold 3 with 1 left on this till — 2 more than it could account for. (till-1)');
    expect(text).toContain('2 changes could not be delivered to the cloud after repeated attempts.');
    expect(text).toContain('1 sale could not be matched to a receipt-number block');

    button(target, 'Accept the shortfall').click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ resolution: 'accepted_loss' });
    expect(target.querySelector('[role="status"]')?.textContent).toBe('Reviewed Rice.');
  });

  it('hides "All branches" with only one branch listed', async () => {
    const { target } = await openScreen(
      OWNER,
      (mock) => mock.onGet('/branch-lan/branches').reply(200, { branches: [{ branchId: 'loc-1', branchName: 'Main' }] }),
      { ...STATUS, lan: { enabled: true, peers: [] } },
    );
    expect(target.textContent).toContain('Nearby tills');
    expect(target.textContent).toContain('No other tills found yet');
    expect(target.textContent).not.toContain('All branches');
  });
});

describe('the recent activity', () => {
  it('keeps the 25 newest, in the till’s order when the events carry no time', () => {
    const untimed = Array.from({ length: 30 }, (_, index) => ({ eventId: `e${index}` }));
    expect(recentEvents({ events: untimed }).map((event) => event.eventId)).toEqual(untimed.slice(0, 25).map((event) => event.eventId));
    const timed = [
      { eventId: 'a', createdAt: '2026-01-01T10:00:00Z' },
      { eventId: 'b', syncedAt: '2026-01-01T12:00:00Z', createdAt: '2026-01-01T09:00:00Z' },
      { eventId: 'c' },
      { eventId: 'd', createdAt: '2026-01-01T11:00:00Z' },
    ];
    expect(recentEvents({ events: timed }).map((event) => event.eventId)).toEqual(['b', 'd', 'a', 'c']);
  });
});

describe('a sync event line', () => {
  it.each([
    [{ entityType: 'user', entityId: 'de7e9148-0000', recordName: 'Sara Khan', status: 'pending', label: 'user de7e9148-0000 waiting to sync' }, 'User · Sara Khan', 'Waiting'],
    [{ entityType: 'giftCardTransaction', entityId: 'g1', status: 'done' }, 'Gift Card Transaction', 'Sent'],
    [{ entityId: 'x1', status: 'stalled' }, 'Record', 'stalled'],
  ])('names %j by its kind and name, never its id', (event, line, status) => {
    expect([eventLine(event), eventStatus(event)]).toEqual([line, status]);
  });
});
