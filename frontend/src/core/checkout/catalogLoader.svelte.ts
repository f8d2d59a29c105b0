import { localCatalogRevision } from '../api/catalogRevision';
import type { ProductListQuery, ProductPage } from '../api/resources/products';
import { liveRevision } from '../sync/liveRevision.svelte';
import { catalogRowFrom, mergeByKey, type CatalogRow } from './catalogRows';

// The product list behind the checkout's catalog panel: the unfiltered first pages cached per
// store for the life of the page, a search sent once the cashier stops typing, and the request
// in flight cancelled by a newer one.

export const CATALOG_PAGE_SIZE = 100;
export const SEARCH_DELAY_MS = 500;
export const MIN_SEARCH_LENGTH = 2;
export const LOAD_FAILED = 'Unable to load products. Check the API connection and try again.';
export const LOAD_MORE_FAILED = 'Unable to load more products. Try again.';

// The entity types whose changes touch a product list.
export const CATALOG_ENTITY_TYPES = ['product', 'Product', 'category', 'inventory'] as const;

// The catalog's change counter, the page's own writes and the live updates together: a higher
// value than the one a cache was read at refetches it.
export function catalogRevision(): number {
  return localCatalogRevision() + liveRevision.revisionOf(CATALOG_ENTITY_TYPES);
}

interface CachedCatalog {
  rows: CatalogRow[];
  total: number;
  pages: number;
  revision: number;
}

const pageCache = new Map<string, CachedCatalog>();

// Tests start from an empty page.
export function forgetCatalogCache(): void {
  pageCache.clear();
}

export interface CatalogLoaderDeps {
  list(query: ProductListQuery): Promise<ProductPage>;
  revision?(): number;
}

function isAbort(error: unknown): boolean {
  const record = error as { name?: unknown; code?: unknown } | null;
  return record?.name === 'CanceledError' || record?.name === 'AbortError' || record?.code === 'ERR_CANCELED';
}

function mergeById(rows: CatalogRow[], more: CatalogRow[]): CatalogRow[] {
  return mergeByKey(rows, more, (row) => row.id);
}

export function searchTermOf(text: string): string {
  const term = text.trim();
  return term.length >= MIN_SEARCH_LENGTH ? term : '';
}

export class CatalogLoader {
  rows = $state.raw<CatalogRow[]>([]);
  total = $state(0);
  // A request for the first page runs.
  busy = $state(false);
  loadingMore = $state(false);
  error = $state('');
  moreError = $state('');
  // The term the shown rows answer ('' for the unfiltered list).
  term = $state('');

  readonly #deps: CatalogLoaderDeps;
  #locationId = '';
  #pages = 0;
  #controller: AbortController | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #disposed = false;

  constructor(deps: CatalogLoaderDeps) {
    this.#deps = deps;
  }

  get hasMore(): boolean {
    return this.rows.length < this.total;
  }

  // Nothing to show yet: the first load of a store without a cache.
  get initialLoading(): boolean {
    return this.busy && this.rows.length === 0 && this.error === '';
  }

  // A refresh over rows already on screen.
  get refreshing(): boolean {
    return this.busy && this.rows.length > 0;
  }

  // The screen opens on a store: its cached list at once, refreshed when there is none or the
  // catalog changed since.
  open(locationId: string): void {
    this.#cancel();
    this.#locationId = locationId;
    this.term = '';
    this.error = '';
    this.moreError = '';
    const cached = pageCache.get(locationId);
    if (cached) this.#show(cached.rows, cached.total, cached.pages);
    else this.#show([], 0, 0);
    if (!cached || cached.revision < this.#revision()) this.#fetchFirst('');
  }

  // The catalog may have changed (the window came back to the front): the shown search is asked
  // again, the unfiltered list only when it was read before the latest change.
  refresh(): void {
    if (this.#disposed || this.#locationId === '' || this.loadingMore || this.#timer !== null) return;
    if (this.term !== '') {
      this.#cancel();
      this.#fetchFirst(this.term);
      return;
    }
    const cached = pageCache.get(this.#locationId);
    if (!cached || cached.revision < this.#revision()) {
      this.#cancel();
      this.#fetchFirst('');
    }
  }

  // Every key typed in the search box.
  search(text: string): void {
    this.#cancel();
    const term = searchTermOf(text);
    if (term !== '') {
      this.#timer = setTimeout(() => {
        this.#timer = null;
        this.#fetchFirst(term);
      }, SEARCH_DELAY_MS);
      return;
    }
    const cached = pageCache.get(this.#locationId);
    if (cached && cached.revision >= this.#revision()) {
      this.term = '';
      this.error = '';
      this.moreError = '';
      this.#show(cached.rows, cached.total, cached.pages);
      return;
    }
    this.#fetchFirst('');
  }

  async loadMore(): Promise<void> {
    if (this.loadingMore || this.busy || !this.hasMore) return;
    const term = this.term;
    const page = this.#pages + 1;
    const controller = new AbortController();
    this.#controller = controller;
    this.loadingMore = true;
    this.moreError = '';
    try {
      const answer = await this.#request(term, page, controller.signal);
      if (controller.signal.aborted) return;
      const rows = mergeById(this.rows, answer.items.map(catalogRowFrom));
      this.#show(rows, Math.max(answer.total, rows.length), page);
      if (term === '') this.#remember();
    } catch (error) {
      if (!controller.signal.aborted && !isAbort(error)) this.moreError = LOAD_MORE_FAILED;
    } finally {
      if (this.#controller === controller) this.#controller = null;
      this.loadingMore = false;
    }
  }

  // Leaving the screen: nothing more arrives.
  dispose(): void {
    this.#disposed = true;
    this.#cancel();
  }

  #revision(): number {
    return (this.#deps.revision ?? catalogRevision)();
  }

  #request(term: string, page: number, signal: AbortSignal): Promise<ProductPage> {
    const query: ProductListQuery = {
      locationId: this.#locationId,
      page,
      pageSize: CATALOG_PAGE_SIZE,
      skipTotal: term !== '',
      signal,
    };
    if (term !== '') query.search = term;
    return this.#deps.list(query);
  }

  async #fetchFirst(term: string): Promise<void> {
    if (this.#disposed) return;
    const controller = new AbortController();
    this.#controller = controller;
    const revision = this.#revision();
    this.busy = true;
    try {
      const answer = await this.#request(term, 1, controller.signal);
      if (controller.signal.aborted) return;
      this.term = term;
      this.error = '';
      this.moreError = '';
      const rows = mergeById([], answer.items.map(catalogRowFrom));
      this.#show(rows, Math.max(answer.total, rows.length), 1);
      if (term === '') this.#remember(revision);
    } catch (error) {
      if (controller.signal.aborted || isAbort(error)) return;
      this.error = LOAD_FAILED;
    } finally {
      if (this.#controller === controller) {
        this.#controller = null;
        this.busy = false;
      }
    }
  }

  #remember(revision: number = pageCache.get(this.#locationId)?.revision ?? this.#revision()): void {
    pageCache.set(this.#locationId, { rows: this.rows, total: this.total, pages: this.#pages, revision });
  }

  #show(rows: CatalogRow[], total: number, pages: number): void {
    this.rows = rows;
    this.total = total;
    this.#pages = pages;
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#controller?.abort();
    this.#controller = null;
    this.busy = false;
    this.loadingMore = false;
  }
}
