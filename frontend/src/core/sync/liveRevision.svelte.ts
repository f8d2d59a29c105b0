// The page's live-update revision: counters that screens following remote changes watch, and
// reload when the one they read rises.
// placeholder: Sync views: the sync status store and badge, the status footer and the Sync screen
// bump these counters from the till's change signals; until then they stay at 0.

export const revision: number = 0;

// Entity type (or "*" for all) to its counter.
export const entityRevisions: Record<string, number> = $state({});

// The revision of a set of entity types: the largest of the counters of "*" and of those types.
export function revisionOf(types: readonly string[]): number {
  let highest = entityRevisions['*'] ?? 0;
  for (const type of types) highest = Math.max(highest, entityRevisions[type] ?? 0);
  return highest;
}
