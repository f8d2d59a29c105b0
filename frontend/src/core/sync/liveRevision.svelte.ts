// The page's live-update revision: counters that rise when the cloud announces changes, so the
// screens that follow remote data reload. `entityRevisions` maps an entity type (or "*" for all)
// to its counter. Signals are throttled: the first bumps at once, those of the next 300 ms are
// gathered into one bump at the window's end.

export const SIGNAL_WINDOW_MS = 300;
const ALL = '*';

export interface RevisionClock {
  now(): number;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const pageClock: RevisionClock = {
  now: () => Date.now(),
  setTimeout: (handler, ms) => setTimeout(handler, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export class LiveRevision {
  revision = $state(0);
  entityRevisions = $state.raw<Readonly<Record<string, number>>>({});
  connected = $state(false);
  lastSignalAt = $state(0);

  readonly #clock: RevisionClock;
  #window: unknown = null;
  #gathered: Set<string> | null = null;

  constructor(clock: RevisionClock = pageClock) {
    this.#clock = clock;
  }

  // The largest counter of "*" and of `types`.
  revisionOf(types: readonly string[]): number {
    let highest = this.entityRevisions[ALL] ?? 0;
    for (const type of types) highest = Math.max(highest, this.entityRevisions[type] ?? 0);
    return highest;
  }

  // Raises the revision and the counter of each type, or of "*" when none is named.
  bump(types: readonly string[]): void {
    const named = types.length > 0 ? new Set(types) : new Set([ALL]);
    const next = { ...this.entityRevisions };
    for (const type of named) next[type] = (next[type] ?? 0) + 1;
    this.lastSignalAt = this.#clock.now();
    this.revision += 1;
    this.entityRevisions = next;
  }

  // A change announced by the cloud.
  signal(types: readonly string[]): void {
    if (this.#window === null) {
      this.bump(types);
      this.#openWindow();
      return;
    }
    this.#gathered ??= new Set();
    if (types.length === 0) this.#gathered.add(ALL);
    for (const type of types) this.#gathered.add(type);
  }

  #openWindow(): void {
    this.#window = this.#clock.setTimeout(() => {
      this.#window = null;
      const gathered = this.#gathered;
      this.#gathered = null;
      if (!gathered) return;
      this.bump([...gathered]);
      this.#openWindow();
    }, SIGNAL_WINDOW_MS);
  }

  // Tests start from a quiet page.
  reset(): void {
    if (this.#window !== null) this.#clock.clearTimeout(this.#window);
    this.#window = null;
    this.#gathered = null;
    this.revision = 0;
    this.entityRevisions = {};
    this.connected = false;
    this.lastSignalAt = 0;
  }
}

export const liveRevision = new LiveRevision();
