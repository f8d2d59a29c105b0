import type { LocationProductsQuery, ProductRecord } from '../api/resources/products';
import { mergeByKey } from '../checkout/catalogRows';
import { answerText } from './answerText';

// The catalog screen's items: one location's inventory, a page of 100 at a time, filtered by
// the search text and a category. Every load carries a number, and only the answer of the
// newest load is taken.

export const INVENTORY_PAGE_SIZE = 100;
export const FILTER_DELAY_MS = 200;
export const LOAD_INVENTORY_FAILED = 'Failed to load inventory';

export interface InventoryItem extends ProductRecord {
  productId: string;
}

export interface InventoryLoaderDeps {
  getByLocation(locationId: string, query: LocationProductsQuery): Promise<ProductRecord[]>;
}

function productIdOf(row: ProductRecord): string {
  const id = row.productId ?? row.id;
  if (typeof id === 'string') return id;
  return typeof id === 'number' && Number.isFinite(id) ? String(id) : '';
}

function itemsOf(rows: ProductRecord[]): InventoryItem[] {
  return rows.map((row) => ({ ...row, productId: productIdOf(row) }));
}

export class InventoryLoader {
  items = $state.raw<InventoryItem[]>([]);
  page = $state(1);
  loading = $state(false);
  loadingMore = $state(false);
  hasMore = $state(false);
  error = $state('');

  readonly #deps: InventoryLoaderDeps;
  #locationId = '';
  #search = '';
  #categoryId = '';
  #sequence = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #revision: number | null = null;

  constructor(deps: InventoryLoaderDeps) {
    this.#deps = deps;
  }

  get locationId(): string {
    return this.#locationId;
  }

  // A new location starts over from its first page.
  setLocation(locationId: string): Promise<void> {
    this.#locationId = locationId;
    this.#clearTimer();
    return this.load();
  }

  // The filters as typed: a search is sent once typing pauses, an emptied one at once.
  setFilters(search: string, categoryId: string): void {
    this.#clearTimer();
    const run = () => {
      this.#timer = null;
      this.#search = search.trim();
      this.#categoryId = categoryId;
      void this.load();
    };
    if (search.trim() === '') run();
    else this.#timer = setTimeout(run, FILTER_DELAY_MS);
  }

  // The live-update revision of the catalog's entity types: a rise reloads the first page.
  noteRevision(revision: number): void {
    const seen = this.#revision;
    this.#revision = revision;
    if (seen !== null && revision > seen) void this.load();
  }

  loadMore(): Promise<void> {
    if (!this.hasMore || this.loading || this.loadingMore) return Promise.resolve();
    return this.load(true);
  }

  async load(append = false): Promise<void> {
    if (this.#locationId === '') return;
    const sequence = ++this.#sequence;
    const page = append ? this.page + 1 : 1;
    if (append) this.loadingMore = true;
    else this.loading = true;
    this.error = '';
    const query: LocationProductsQuery = { page, pageSize: INVENTORY_PAGE_SIZE };
    if (this.#search !== '') query.search = this.#search;
    if (this.#categoryId !== '') query.categoryId = this.#categoryId;
    try {
      const rows = itemsOf(await this.#deps.getByLocation(this.#locationId, query));
      if (sequence !== this.#sequence) return;
      this.items = append ? mergeByKey(this.items, rows, (item) => item.productId) : rows;
      this.page = page;
      this.hasMore = rows.length === INVENTORY_PAGE_SIZE;
    } catch (error) {
      if (sequence !== this.#sequence) return;
      this.error = answerText(error, LOAD_INVENTORY_FAILED);
    } finally {
      if (sequence === this.#sequence) {
        this.loading = false;
        this.loadingMore = false;
      }
    }
  }

  // Leaving the screen: no answer in flight changes anything any more.
  dispose(): void {
    this.#clearTimer();
    this.#sequence++;
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
