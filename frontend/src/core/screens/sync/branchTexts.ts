import type { BranchView, WitnessView } from '../../sync/syncFigures';

// The words of the Sync screen's branch sections: the branch card by role, the witness card, the
// branch list and the nearby tills.

export type CardTone = 'green' | 'amber' | 'grey';

export interface Card {
  title: string;
  detail: string | null;
  tone: CardTone;
}

export function branchCard(view: BranchView): Card {
  switch (view.role) {
    case 'leader':
      return {
        title: 'This till is in charge',
        detail: 'It hands out receipt numbers for the branch and keeps the other tills in step.',
        tone: 'green',
      };
    case 'follower':
      return {
        title: `Following ${view.leaderId ?? 'the lead till'}`,
        detail: 'Receipt numbers come from the lead till. Everything is in step.',
        tone: 'green',
      };
    case 'candidate':
      return {
        title: 'Choosing a lead till',
        detail: 'The tills are agreeing on who is in charge. This takes a few seconds; sales are not affected.',
        tone: 'grey',
      };
    case 'solo_leased': {
      const missing = Math.max(0, view.quorumNeed - view.quorumHave);
      return {
        title: 'Working on its own',
        detail:
          view.quorumNeed > 1
            ? `This till can’t reach ${missing} of the ${view.quorumNeed} tills needed to agree on new numbers. It keeps selling from the numbers it already holds.`
            : 'This till is selling from the receipt numbers it already holds.',
        tone: 'amber',
      };
    }
    case 'discovering':
      return {
        title: 'Looking for other tills',
        detail: 'Checking which tills of this branch are on the network.',
        tone: 'grey',
      };
    default:
      return { title: 'Branch sync is off', detail: null, tone: 'grey' };
  }
}

export function witnessCard(witness: WitnessView): Card {
  if (witness.backing) {
    return {
      title: 'The cloud is breaking the tie',
      detail:
        'This till can’t reach enough of the other tills to agree on its own, so the cloud is acting as the deciding vote. Only one till can win that vote, so there is no risk of two tills handing out the same receipt number. If the internet drops too, this till falls back to selling from the numbers it already holds.',
      tone: 'amber',
    };
  }
  if (witness.eligible) {
    return {
      title: 'The cloud can break a tie if needed',
      detail:
        'This branch has an even number of tills, so a WiFi split could leave neither side with a majority. If that happens and the internet is up, the cloud casts one deciding vote — for exactly one side.',
      tone: 'grey',
    };
  }
  return {
    title: 'The tills settle this between themselves',
    detail: 'With an odd number of tills there is always a clear majority, so the cloud is never asked to break a tie.',
    tone: 'grey',
  };
}

export function peerSource(source: unknown): string {
  if (source === 'mdns' || source === 'both') return 'Found on this network';
  if (source === 'directory') return 'Registered in the cloud';
  return 'Not seen recently';
}

export function peerState(peer: Record<string, unknown>): string {
  if (peer.certVerified === true) {
    return typeof peer.rttMs === 'number' && Number.isFinite(peer.rttMs) ? `Verified · ${peer.rttMs} ms` : 'Verified';
  }
  if (peer.reachable === false) return 'Unreachable';
  return 'Checking…';
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface BranchLine {
  name: string;
  thisShop: boolean;
  lead: string;
  tieBreak: string | null;
  chip: string;
}

export function branchLine(branch: Record<string, unknown>, selectedLocationId: string): BranchLine {
  const leader = branch.leader === null || branch.leader === undefined ? null : record(branch.leader);
  const tieFor = text(record(branch.witness).grantedTo);
  let chip = 'Reporting';
  if (!leader) chip = 'Nothing reported';
  else if (leader.stale === true) {
    const age = typeof leader.ageMs === 'number' && Number.isFinite(leader.ageMs) ? leader.ageMs : 0;
    chip = `Quiet for ${Math.round(age / 1000)}s`;
  }
  return {
    name: text(branch.branchName),
    thisShop: text(branch.branchId) !== '' && text(branch.branchId) === selectedLocationId,
    lead: leader ? `Lead till ${text(leader.terminalId)} · round ${typeof leader.term === 'number' ? leader.term : 0}` : 'No lead till reported',
    tieBreak: tieFor ? `· cloud broke a tie for ${tieFor}` : null,
    chip,
  };
}
