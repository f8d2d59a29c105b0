// Answers kept for the life of the page, so that a screen opened again shows at once what it
// showed before. An entry is fresh for `freshMs` after it was written; the oldest entries go
// beyond `limit`. A stale entry can still be read while its replacement loads.

export const RESULT_CACHE_LIMIT = 50;
export const RESULT_FRESH_MS = 60_000;

interface Entry<T> {
  value: T;
  writtenAt: number;
}

export class ResultCache<T> {
  readonly #entries = new Map<string, Entry<T>>();
  readonly #inFlight = new Map<string, Promise<T>>();
  readonly #now: () => number;
  readonly #limit: number;
  readonly #freshMs: number;

  constructor({ now = Date.now, limit = RESULT_CACHE_LIMIT, freshMs = RESULT_FRESH_MS } = {}) {
    this.#now = now;
    this.#limit = limit;
    this.#freshMs = freshMs;
  }

  // The entry under `key`, fresh or stale.
  peek(key: string): T | undefined {
    return this.#entries.get(key)?.value;
  }

  has(key: string): boolean {
    return this.#entries.has(key);
  }

  // Writing makes the entry the newest.
  write(key: string, value: T): void {
    this.#entries.delete(key);
    this.#entries.set(key, { value, writtenAt: this.#now() });
    while (this.#entries.size > this.#limit) {
      const oldest = this.#entries.keys().next().value as string;
      this.#entries.delete(oldest);
    }
  }

  // The fresh entry unless `force`; else the load of the same key already on its way; else a new
  // fetch, written when it succeeds.
  load(key: string, fetch: () => Promise<T>, force = false): Promise<T> {
    const entry = this.#entries.get(key);
    if (!force && entry && this.#now() - entry.writtenAt < this.#freshMs) return Promise.resolve(entry.value);
    const pending = this.#inFlight.get(key);
    if (pending) return pending;
    const request = (async () => {
      try {
        const value = await fetch();
        this.write(key, value);
        return value;
      } finally {
        this.#inFlight.delete(key);
      }
    })();
    this.#inFlight.set(key, request);
    return request;
  }
}

const ownerFields = (user: Record<string, unknown>) => {
  const tenant = user.tenant as Record<string, unknown> | null | undefined;
  return [user.tenantId, tenant && typeof tenant === 'object' ? tenant.id : undefined, user.businessId, user.id, user.email];
};

// Whose answers these are: the signed-in user's tenant, else the first of its other names.
export function cacheOwner(user: Record<string, unknown> | null | undefined): string {
  if (!user) return 'anonymous';
  for (const value of ownerFields(user)) {
    if (typeof value === 'string' && value !== '') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  }
  return 'anonymous';
}

export function cacheKey(user: Record<string, unknown> | null | undefined, params: unknown): string {
  return JSON.stringify([cacheOwner(user), params]);
}
