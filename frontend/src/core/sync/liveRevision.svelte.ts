// The page's live-update revision: counters that rise when the cloud announces changes, so the
// screens that follow remote data reload. `entityRevisions` maps an entity type (or "*" for all)
// to its counter.
// placeholder: Sync views: the sync status store and badge, the status footer and the Sync screen
// bump these counters from the sync layer's signals; until then they stay at 0.
export class LiveRevision {
  revision = $state(0);
  entityRevisions = $state.raw<Readonly<Record<string, number>>>({});

  // The largest counter of "*" and of `types`.
  revisionOf(types: readonly string[]): number {
    let highest = this.entityRevisions['*'] ?? 0;
    for (const type of types) highest = Math.max(highest, this.entityRevisions[type] ?? 0);
    return highest;
  }
}

export const liveRevision = new LiveRevision();
