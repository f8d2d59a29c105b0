// What the page makes of the till's sync status: the counts, the branch view with its caption,
// the witness and the badge. Pure, so the footer, the Sync screen and the tests share one reading.

export type SyncStatus = Record<string, unknown>;

export type BadgeLevel = 'green' | 'amber' | 'red' | 'grey';

export interface SyncBadge {
  level: BadgeLevel;
  label: string;
  reason: string;
}

export const BRANCH_ROLES = ['leader', 'follower', 'candidate', 'solo_leased', 'discovering', 'off'] as const;
export type BranchRole = (typeof BRANCH_ROLES)[number];

export interface BranchMember {
  terminalId: string;
  present: boolean;
}

export interface BranchView {
  source: 'local' | 'leader' | 'none';
  role: BranchRole;
  term: number;
  leaderId: string | null;
  quorumHave: number;
  quorumNeed: number;
  members: BranchMember[];
  ageMs: number;
  stale: boolean;
}

export interface WitnessView {
  enabled: boolean;
  eligible: boolean;
  backing: boolean;
  term: number | null;
  arbitratedTerm: number;
  grantedTo: string | null;
}

export interface SyncFigures {
  outbox: { pending: number; dead: number; rejected: number };
  pull: { lastContiguousSeq: number; gapsHealed: number; gapsPermanent: number };
  leases: { receiptRemaining: number; receiptBlock: number; receiptEnabled: boolean };
  lan: { enabled: boolean; peersFound: number; peersVerified: number; clientIsolation: boolean; branchConflict: boolean };
  review: { flaggedOversells: number; quarantinedSales: number };
  branch: BranchView;
  witness: WitnessView;
}

// The page's own queued requests, added outside the shell (the page keeps none today).
export interface QueuedCounts {
  pending: number;
  dead: number;
  rejected: number;
}

export const GREEN_BADGE: SyncBadge = Object.freeze({
  level: 'green',
  label: 'Synced',
  reason: 'All changes delivered to the cloud.',
});

// Until the till has answered, the badge claims nothing.
export const CHECKING_BADGE: SyncBadge = Object.freeze({
  level: 'grey',
  label: 'Checking sync',
  reason: 'Reading the till’s sync status.',
});

// A till never linked to a business in the cloud has nothing to deliver: it is not "Synced".
export const LOCAL_ONLY_BADGE: SyncBadge = Object.freeze({
  level: 'grey',
  label: 'Local only',
  reason: 'This till is not linked to the cloud: its sales and changes stay on this till.',
});

export const STARTING_BRANCH: BranchView = Object.freeze({
  source: 'none',
  role: 'off',
  term: 0,
  leaderId: null,
  quorumHave: 0,
  quorumNeed: 0,
  members: [],
  ageMs: 0,
  stale: false,
});

export const STARTING_WITNESS: WitnessView = Object.freeze({
  enabled: false,
  eligible: false,
  backing: false,
  term: null,
  arbitratedTerm: 0,
  grantedTo: null,
});

export function recordOf(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function numberOr(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

const textOr = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// "1 change", "2 changes".
export function counted(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

// "giftCardTransaction" → "Gift Card Transaction", "hotel_room-type" → "Hotel room type".
export function readableName(name: string): string {
  const spaced = name.replace(/([a-z])([A-Z])/g, '$1 $2').replace(/[-_]/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const isRole = (value: unknown): value is BranchRole => BRANCH_ROLES.includes(value as BranchRole);

function membersOf(quorum: Record<string, unknown>): BranchMember[] {
  const members = Array.isArray(quorum.members) ? quorum.members : [];
  return members.map((entry) => {
    const member = recordOf(entry);
    return { terminalId: typeof member.terminalId === 'string' ? member.terminalId : '', present: member.present === true };
  });
}

export function branchView(lanValue: unknown): BranchView {
  const lan = recordOf(lanValue);
  if (isRole(lan.role)) {
    const quorum = recordOf(lan.quorum);
    return {
      ...STARTING_BRANCH,
      source: 'local',
      role: lan.role,
      term: numberOr(lan.term),
      leaderId: textOr(lan.leaderId),
      quorumHave: numberOr(quorum.have),
      quorumNeed: numberOr(quorum.need),
      members: membersOf(quorum),
    };
  }
  const leader = recordOf(lan.leader);
  const summary = leader.summary;
  if (summary !== null && summary !== undefined && typeof summary === 'object') {
    const told = recordOf(summary);
    const quorum = recordOf(told.quorum);
    return {
      source: 'leader',
      role: isRole(told.role) ? told.role : 'off',
      term: typeof told.term === 'number' ? numberOr(told.term) : numberOr(leader.term),
      leaderId: typeof told.leaderId === 'string' ? told.leaderId : textOr(leader.terminalId),
      quorumHave: numberOr(quorum.have),
      quorumNeed: numberOr(quorum.need),
      members: membersOf(quorum),
      ageMs: numberOr(leader.ageMs),
      stale: leader.stale === true,
    };
  }
  return { ...STARTING_BRANCH, members: [] };
}

export function branchCaption(view: BranchView): string {
  if (view.source === 'local') return 'Live from this till';
  if (view.source !== 'leader') return 'No branch information';
  const seconds = Math.max(1, Math.round(view.ageMs / 1000));
  return view.stale
    ? `Last heard from the lead till ${seconds}s ago — this may be out of date`
    : `Reported by the lead till ${seconds}s ago`;
}

export function witnessView(lanValue: unknown): WitnessView {
  const witness = recordOf(recordOf(lanValue).witness);
  return {
    enabled: witness.enabled === true,
    eligible: witness.eligible === true,
    backing: witness.backing === true,
    term: typeof witness.term === 'number' && Number.isFinite(witness.term) ? witness.term : null,
    arbitratedTerm: numberOr(witness.highestGrantedTerm),
    grantedTo: textOr(witness.grantedTo),
  };
}

// The pending count: the outbox's, else the status's push count.
export function pendingOf(status: SyncStatus | null): number {
  if (!status) return 0;
  const outbox = recordOf(status.outbox);
  return typeof outbox.pending === 'number' ? numberOr(outbox.pending) : numberOr(status.pendingPushCount);
}

export function lastSequenceOf(status: SyncStatus | null): number {
  if (!status) return 0;
  const pull = recordOf(status.pull);
  return typeof pull.lastContiguousSeq === 'number' ? numberOr(pull.lastContiguousSeq) : numberOr(status.lastBranchSequence);
}

export function deriveFigures(status: SyncStatus, queued: QueuedCounts = { pending: 0, dead: 0, rejected: 0 }): SyncFigures {
  const outbox = recordOf(status.outbox);
  const pull = recordOf(status.pull);
  const receipt = recordOf(recordOf(status.leases).receipt_number);
  const lan = recordOf(status.lan);
  const lanOn = lan.enabled === true;
  const peers = Array.isArray(lan.peers) ? lan.peers.map(recordOf) : [];
  return {
    outbox: {
      pending: pendingOf(status) + queued.pending,
      dead: numberOr(outbox.dead) + queued.dead,
      rejected: numberOr(outbox.rejected) + queued.rejected,
    },
    pull: {
      lastContiguousSeq: lastSequenceOf(status),
      gapsHealed: numberOr(pull.gapsHealed),
      gapsPermanent: numberOr(pull.gapsPermanent),
    },
    leases: {
      receiptRemaining: numberOr(receipt.remaining),
      receiptBlock: numberOr(receipt.block),
      receiptEnabled: receipt.enabled === true,
    },
    lan: {
      enabled: lanOn,
      peersFound: peers.length,
      peersVerified: peers.filter((peer) => peer.certVerified === true).length,
      clientIsolation: lan.clientIsolation === true,
      branchConflict: typeof lan.branchConflict === 'string' && lan.branchConflict !== '',
    },
    review: { flaggedOversells: numberOr(lan.flaggedOversells), quarantinedSales: numberOr(lan.quarantinedSales) },
    branch: branchView(lan),
    witness: witnessView(lan),
  };
}

export const EMPTY_FIGURES: SyncFigures = Object.freeze(deriveFigures({}));

export function cloudOnline(status: SyncStatus | null): boolean {
  return status?.cloudReachable !== false && status?.ok !== false;
}

// A fifth of the block, rounded down, but never below 1.
export function receiptLowMark(block: number): number {
  return Math.max(1, Math.floor(block / 5));
}

export function computeBadge(status: SyncStatus | null, figures: SyncFigures): SyncBadge {
  if (status === null) return { ...CHECKING_BADGE };
  if (status.cloudLinked === false) return { ...LOCAL_ONLY_BADGE };
  const online = cloudOnline(status);
  const { outbox, leases, lan, branch, review } = figures;
  const undeliverable = outbox.dead + outbox.rejected;
  if (undeliverable > 0) {
    return { level: 'red', label: 'Needs attention', reason: `${counted(undeliverable, 'change')} could not be delivered. Open Sync to review.` };
  }
  if (lan.enabled && lan.branchConflict) {
    return {
      level: 'red',
      label: 'Branch records disagree',
      reason:
        'This till heard another till lead the branch with records that differ from its own, so it stopped leading and handing out receipt numbers and stock to the other tills. Ask your administrator to check the branch’s tills.',
    };
  }
  if (leases.receiptEnabled && leases.receiptRemaining <= 0) {
    return {
      level: 'red',
      label: 'Receipt numbers exhausted',
      reason: 'No receipt numbers left — sales are blocked until this terminal reconnects for a new block.',
    };
  }
  if (leases.receiptEnabled && !online && leases.receiptRemaining <= receiptLowMark(leases.receiptBlock)) {
    return {
      level: 'amber',
      label: 'Receipt numbers low',
      reason: `${counted(leases.receiptRemaining, 'receipt number')} left and the cloud is unreachable — reconnect soon to fetch the next block.`,
    };
  }
  if (!online) {
    return {
      level: 'amber',
      label: 'Selling offline',
      reason:
        outbox.pending > 0
          ? `Cloud unreachable — ${counted(outbox.pending, 'change')} queued to upload.`
          : 'Cloud unreachable — changes will upload when the connection returns.',
    };
  }
  if (outbox.pending > 0) {
    return { level: 'amber', label: 'Uploading', reason: `${counted(outbox.pending, 'change')} waiting to upload.` };
  }
  if (lan.enabled && branch.role === 'solo_leased' && branch.quorumNeed > 1) {
    const missing = Math.max(0, branch.quorumNeed - branch.quorumHave);
    return {
      level: 'amber',
      label: 'Working on its own',
      reason: `This till can’t reach ${missing} of the ${branch.quorumNeed} tills needed to agree on new receipt numbers. It keeps selling from the numbers it already holds.`,
    };
  }
  if (review.flaggedOversells + review.quarantinedSales > 0) {
    return {
      level: 'amber',
      label: 'Needs review',
      reason:
        review.flaggedOversells > 0
          ? `${counted(review.flaggedOversells, 'sale')} went through with less stock than the branch expected. Open Sync to review and correct the count.`
          : `${counted(review.quarantinedSales, 'sale')} need a manager to check them. Open Sync to review.`,
    };
  }
  if (lan.enabled && lan.clientIsolation) {
    return {
      level: 'amber',
      label: 'Tills can’t see each other',
      reason:
        'Other tills are online but unreachable on this network — the WiFi may block device-to-device traffic (client isolation). Sales still sync through the cloud.',
    };
  }
  return { ...GREEN_BADGE };
}
