// One overview's data with a cache for the life of the page: a key seen before shows its last
// data at once while the new answer is on its way. A failed load keeps what is shown and adds
// its text; nothing is retried until the next load.
export class CachedLoad<T> {
  data: T = $state.raw(undefined as T);
  loading = $state(false);
  error = $state('');
  readonly #cache: Map<string, T>;
  readonly #fallback: string;
  #generation = 0;

  constructor(empty: T, cache: Map<string, T>, fallback: string) {
    this.data = empty;
    this.#cache = cache;
    this.#fallback = fallback;
  }

  // `fetch` null: nothing to ask for, `empty` is shown.
  async load(key: string, fetch: (() => Promise<T>) | null, empty: T): Promise<void> {
    const mine = ++this.#generation;
    this.error = '';
    const cached = this.#cache.get(key);
    if (cached !== undefined) this.data = cached;
    if (fetch === null) {
      this.data = empty;
      this.loading = false;
      return;
    }
    this.loading = cached === undefined;
    try {
      const fresh = await fetch();
      if (mine !== this.#generation) return;
      this.#cache.set(key, fresh);
      this.data = fresh;
    } catch (failure) {
      if (mine === this.#generation) this.error = loadFailureText(failure, this.#fallback);
    } finally {
      if (mine === this.#generation) this.loading = false;
    }
  }
}

// The answer's own text: the body when it is a text, else its `message`, else `fallback`.
export function loadFailureText(failure: unknown, fallback: string): string {
  const data = (failure as { response?: { data?: unknown } } | null)?.response?.data;
  if (typeof data === 'string' && data.trim() !== '') return data.trim();
  const message = (data as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message.trim();
  return fallback;
}
