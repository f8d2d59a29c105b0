import { describe, expect, it } from 'vitest';
import {
  branchCaption,
  branchView,
  computeBadge,
  deriveFigures,
  readableName,
  receiptLowMark,
  type SyncStatus,
} from '../../src/core/sync/syncFigures';

const badgeOf = (status: SyncStatus) => computeBadge(status, deriveFigures(status));
const lease = (block: number, remaining: number) => ({ receipt_number: { enabled: true, block, remaining } });

describe('the sync badge', () => {
  it.each([
    {
      case: 'undeliverable changes win over an empty reserve',
      status: { outbox: { pending: 0, dead: 1, rejected: 1 }, leases: lease(500, 0) },
      badge: ['red', 'Needs attention', '2 changes could not be delivered. Open Sync to review.'],
    },
    {
      case: 'one undeliverable change',
      status: { outbox: { dead: 1 } },
      badge: ['red', 'Needs attention', '1 change could not be delivered. Open Sync to review.'],
    },
    {
      case: 'a branch log that differs from another lead till’s',
      status: { leases: lease(500, 0), lan: { enabled: true, role: 'solo_leased', branchConflict: 'two leaders in term 3: t1 and t2' } },
      badge: ['red', 'Branch records disagree',
        'This till heard another till lead the branch with records that differ from its own, so it stopped leading and handing out receipt numbers and stock to the other tills. Ask your administrator to check the branch’s tills.'],
    },
    {
      case: 'an empty reserve',
      status: { leases: lease(500, 0) },
      badge: ['red', 'Receipt numbers exhausted', 'No receipt numbers left — sales are blocked until this terminal reconnects for a new block.'],
    },
    {
      case: 'a fifth of the block left while offline',
      status: { cloudReachable: false, leases: lease(500, 100) },
      badge: ['amber', 'Receipt numbers low', '100 receipt numbers left and the cloud is unreachable — reconnect soon to fetch the next block.'],
    },
    {
      case: 'one above the low mark while offline',
      status: { cloudReachable: false, leases: lease(500, 101), outbox: { pending: 3 } },
      badge: ['amber', 'Selling offline', 'Cloud unreachable — 3 changes queued to upload.'],
    },
    {
      case: 'a block of 3 has a low mark of 1',
      status: { ok: false, leases: lease(3, 1) },
      badge: ['amber', 'Receipt numbers low', '1 receipt number left and the cloud is unreachable — reconnect soon to fetch the next block.'],
    },
    {
      case: 'offline with nothing queued',
      status: { ok: false },
      badge: ['amber', 'Selling offline', 'Cloud unreachable — changes will upload when the connection returns.'],
    },
    {
      case: 'pending from the push count when the outbox says nothing',
      status: { pendingPushCount: 1 },
      badge: ['amber', 'Uploading', '1 change waiting to upload.'],
    },
    {
      case: 'a till on its own',
      status: { lan: { enabled: true, role: 'solo_leased', quorum: { have: 1, need: 3 } } },
      badge: ['amber', 'Working on its own',
        'This till can’t reach 2 of the 3 tills needed to agree on new receipt numbers. It keeps selling from the numbers it already holds.'],
    },
    {
      case: 'flagged oversells',
      status: { lan: { enabled: true, role: 'leader', flaggedOversells: 1, quarantinedSales: 2 } },
      badge: ['amber', 'Needs review',
        '1 sale went through with less stock than the branch expected. Open Sync to review and correct the count.'],
    },
    {
      case: 'quarantined sales only',
      status: { lan: { enabled: true, quarantinedSales: 2 } },
      badge: ['amber', 'Needs review', '2 sales need a manager to check them. Open Sync to review.'],
    },
    {
      case: 'client isolation',
      status: { lan: { enabled: true, clientIsolation: true } },
      badge: ['amber', 'Tills can’t see each other',
        'Other tills are online but unreachable on this network — the WiFi may block device-to-device traffic (client isolation). Sales still sync through the cloud.'],
    },
    {
      case: 'isolation while LAN is off',
      status: { lan: { enabled: false, clientIsolation: true }, leases: lease(500, 400) },
      badge: ['green', 'Synced', 'All changes delivered to the cloud.'],
    },
    {
      case: 'a till never linked to the cloud, whose cloud is unreachable',
      status: { cloudLinked: false, cloudReachable: false, ok: false },
      badge: ['grey', 'Local only', 'This till is not linked to the cloud: its sales and changes stay on this till.'],
    },
    {
      case: 'a till never linked to the cloud, with nothing queued',
      status: { cloudLinked: false, lan: { enabled: false } },
      badge: ['grey', 'Local only', 'This till is not linked to the cloud: its sales and changes stay on this till.'],
    },
  ])('$case', ({ status, badge }) => {
    const { level, label, reason } = badgeOf(status as SyncStatus);
    expect([level, label, reason]).toEqual(badge);
  });

  it('claims nothing before the till answered', () => {
    expect(computeBadge(null, deriveFigures({})).label).toBe('Checking sync');
  });

  it('has a low mark of a fifth of the block, never below 1', () => {
    expect([0, 3, 4, 5, 500, 501].map(receiptLowMark)).toEqual([1, 1, 1, 1, 100, 100]);
  });
});

describe('the derived figures', () => {
  it('reads the outbox before the push count and the cursor before the branch sequence', () => {
    expect(deriveFigures({ outbox: { pending: 0 }, pendingPushCount: 4 }).outbox.pending).toBe(0);
    expect(deriveFigures({ pendingPushCount: 4 }).outbox.pending).toBe(4);
    expect(deriveFigures({ lastBranchSequence: 812 }).pull.lastContiguousSeq).toBe(812);
    expect(deriveFigures({ pull: { lastContiguousSeq: 9, gapsHealed: 1 }, lastBranchSequence: 812 }).pull).toEqual({
      lastContiguousSeq: 9,
      gapsHealed: 1,
      gapsPermanent: 0,
    });
  });

  it('adds the page’s own queue and counts the verified peers', () => {
    const figures = deriveFigures(
      {
        outbox: { pending: 1, dead: 1, rejected: 0 },
        lan: { enabled: true, peers: [{ certVerified: true }, { certVerified: 'yes' }, {}], clientIsolation: 1 },
        leases: { receipt_number: { enabled: 'true', remaining: 5, block: 10 } },
      },
      { pending: 2, dead: 0, rejected: 3 },
    );
    expect(figures.outbox).toEqual({ pending: 3, dead: 1, rejected: 3 });
    expect(figures.lan).toEqual({ enabled: true, peersFound: 3, peersVerified: 1, clientIsolation: false, branchConflict: false });
    expect(figures.leases.receiptEnabled).toBe(false);
  });

  it.each([
    ['giftCardTransaction', 'Gift Card Transaction'],
    ['hotel_room-type', 'Hotel room type'],
    ['widget', 'Widget'],
    ['', ''],
  ])('reads %j as %j', (name, readable) => {
    expect(readableName(name)).toBe(readable);
  });
});

describe('the branch view', () => {
  it('takes the till’s own role as live', () => {
    const view = branchView({
      role: 'follower',
      term: 7,
      leaderId: 'till-2',
      quorum: { have: 2, need: 2, members: [{ terminalId: 'till-1', present: true }, { terminalId: 'till-2' }] },
    });
    expect(view).toMatchObject({ source: 'local', role: 'follower', term: 7, leaderId: 'till-2', quorumHave: 2, quorumNeed: 2 });
    expect(view.members).toEqual([
      { terminalId: 'till-1', present: true },
      { terminalId: 'till-2', present: false },
    ]);
    expect(branchCaption(view)).toBe('Live from this till');
  });

  it('takes the lead till’s report, fresh or stale', () => {
    const fresh = branchView({ leader: { summary: { role: 'leader', quorum: { have: 3, need: 2 } }, terminalId: 'till-9', term: 4, ageMs: 200 } });
    expect(fresh).toMatchObject({ source: 'leader', role: 'leader', term: 4, leaderId: 'till-9', quorumHave: 3, ageMs: 200, stale: false });
    expect(branchCaption(fresh)).toBe('Reported by the lead till 1s ago');

    const stale = branchView({ leader: { summary: { role: 'boss', term: 6, leaderId: 'till-3' }, term: 4, ageMs: 12_400, stale: true } });
    expect(stale).toMatchObject({ role: 'off', term: 6, leaderId: 'till-3', stale: true });
    expect(branchCaption(stale)).toBe('Last heard from the lead till 12s ago — this may be out of date');
  });

  it('has nothing to say without either', () => {
    for (const lan of [undefined, {}, { role: 'boss' }, { leader: { terminalId: 'till-9' } }]) {
      const view = branchView(lan);
      expect(view).toMatchObject({ source: 'none', role: 'off', term: 0, leaderId: null, quorumHave: 0, quorumNeed: 0 });
      expect(branchCaption(view)).toBe('No branch information');
    }
  });
});
