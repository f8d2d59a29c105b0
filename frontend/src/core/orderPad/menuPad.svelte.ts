import type { Category } from '../api/resources/categories';
import type { ProductListQuery, ProductPage } from '../api/resources/products';
import { catalogRevision } from '../checkout/catalogLoader.svelte';
import { invalidates, onMenuInvalidated, type MenuInvalidation } from '../menu/menuInvalidation';
import type { ModifierGroup } from '../menu/modifierClient';
import { mergeItems, menuItemsFrom, type MenuItem } from './menuGrid';

// The order pad's menu of one location: the first page of products with the categories, more
// pages on demand, and the add-on groups of each product, all kept for the life of the page.

export const MENU_PAGE_SIZE = 100;
export const MENU_LOAD_FAILED = 'Failed to load menu';
export const MORE_LOAD_FAILED = 'Failed to load more menu items';

export interface MenuPadDeps {
  listProducts(query: ProductListQuery): Promise<ProductPage>;
  listCategories(): Promise<Category[]>;
  modifiersForProducts(productIds: readonly string[]): Promise<Record<string, ModifierGroup[]>>;
  modifiersForProduct(productId: string): Promise<ModifierGroup[]>;
  revision?(): number;
}

interface CachedMenu {
  items: MenuItem[];
  categories: Category[];
  page: number;
  total: number;
  revision: number;
}

const menus = new Map<string, CachedMenu>();
// Each product's groups once known (an empty list for none).
const modifierGroups = new Map<string, ModifierGroup[]>();
// The request for a product's groups in flight, shared by every tap meanwhile.
const modifierRequests = new Map<string, Promise<ModifierGroup[] | null>>();

// Tests start from a fresh page.
export function forgetMenuPadCache(): void {
  menus.clear();
  modifierGroups.clear();
  modifierRequests.clear();
}

// A menu changed while no pad was open is read again when one opens: the notice reaches this
// module whether or not a pad listens.
onMenuInvalidated((notice) => {
  if (!notice.locationId) menus.clear();
  else menus.delete(notice.locationId);
  modifierGroups.clear();
});

export function cachedModifiers(productId: string): ModifierGroup[] | undefined {
  return modifierGroups.get(productId);
}

export class MenuPad {
  items = $state.raw<MenuItem[]>([]);
  categories = $state.raw<Category[]>([]);
  total = $state(0);
  loading = $state(false);
  loadingMore = $state(false);
  error = $state('');
  moreError = $state('');
  // Bumped when add-on groups become known, so tiles re-read the cache.
  modifiersKnown = $state(0);

  readonly #deps: MenuPadDeps;
  #locationId = '';
  #page = 0;
  #seq = 0;

  constructor(deps: MenuPadDeps) {
    this.#deps = deps;
  }

  get hasMore(): boolean {
    return this.items.length < this.total;
  }

  get locationId(): string {
    return this.#locationId;
  }

  #revision(): number {
    return (this.#deps.revision ?? catalogRevision)();
  }

  // The location's menu from memory at once, read again when there is none or the catalog
  // changed since.
  open(locationId: string): Promise<void> {
    this.#locationId = locationId;
    this.error = '';
    this.moreError = '';
    const cached = menus.get(locationId);
    if (cached) this.#show(cached);
    else this.#show({ items: [], categories: [], page: 0, total: 0, revision: 0 });
    if (!cached || cached.revision < this.#revision()) return this.load();
    return Promise.resolve();
  }

  // The catalog may have changed: reload when the cached menu predates it.
  refreshIfStale(): Promise<void> {
    if (this.loading) return Promise.resolve();
    const cached = menus.get(this.#locationId);
    if (this.#locationId !== '' && (!cached || cached.revision < this.#revision())) return this.load();
    return Promise.resolve();
  }

  // Menu setup changed a menu: it and the add-ons are read again.
  invalidate(notice: MenuInvalidation | null | undefined): Promise<void> {
    if (!notice?.locationId) menus.clear();
    else menus.delete(notice.locationId);
    modifierGroups.clear();
    this.modifiersKnown += 1;
    return this.#locationId !== '' && invalidates(notice, this.#locationId) ? this.load() : Promise.resolve();
  }

  // The refresh button: the menu and every product's add-ons read again from the till.
  refresh(): Promise<void> {
    modifierGroups.clear();
    modifierRequests.clear();
    this.modifiersKnown += 1;
    return this.load();
  }

  async load(): Promise<void> {
    const locationId = this.#locationId;
    if (locationId === '') return;
    const seq = ++this.#seq;
    const revision = this.#revision();
    this.loading = true;
    this.loadingMore = false;
    try {
      const [page, categories] = await Promise.all([
        this.#deps.listProducts({ locationId, page: 1, pageSize: MENU_PAGE_SIZE, skipTotal: false }),
        // Without the categories the tiles still carry their category names.
        this.#deps.listCategories().catch(() => menus.get(locationId)?.categories ?? []),
      ]);
      if (seq !== this.#seq) return;
      const items = menuItemsFrom(page.items);
      const menu = { items, categories, page: 1, total: Math.max(page.total, items.length), revision };
      menus.set(locationId, menu);
      this.error = '';
      this.moreError = '';
      this.#show(menu);
      await this.#prefetch(items);
    } catch {
      if (seq === this.#seq) this.error = MENU_LOAD_FAILED;
    } finally {
      if (seq === this.#seq) this.loading = false;
    }
  }

  async loadMore(): Promise<void> {
    if (this.loading || this.loadingMore || !this.hasMore) return;
    const locationId = this.#locationId;
    const seq = this.#seq;
    const next = this.#page + 1;
    this.loadingMore = true;
    this.moreError = '';
    try {
      const page = await this.#deps.listProducts({ locationId, page: next, pageSize: MENU_PAGE_SIZE, skipTotal: false });
      if (seq !== this.#seq) return;
      const more = menuItemsFrom(page.items);
      const items = mergeItems(this.items, more);
      const menu = {
        items,
        categories: this.categories,
        page: next,
        total: Math.max(page.total, items.length),
        revision: menus.get(locationId)?.revision ?? this.#revision(),
      };
      menus.set(locationId, menu);
      this.#show(menu);
      await this.#prefetch(more);
    } catch {
      if (seq === this.#seq) this.moreError = MORE_LOAD_FAILED;
    } finally {
      if (seq === this.#seq) this.loadingMore = false;
    }
  }

  // The groups of the products not known yet, in one request; a failure leaves them unknown.
  async #prefetch(items: readonly MenuItem[]): Promise<void> {
    const ids = [...new Set(items.map((item) => item.id))].filter((id) => !modifierGroups.has(id));
    if (ids.length === 0) return;
    try {
      const groups = await this.#deps.modifiersForProducts(ids);
      for (const id of ids) modifierGroups.set(id, groups[id] ?? []);
      this.modifiersKnown += 1;
    } catch (error) {
      console.warn('Modifier prefetch failed:', error instanceof Error ? error.message : String(error));
    }
  }

  // A product's groups: from memory, else one request shared by every caller meanwhile; null
  // when the request failed (the product is added without add-ons).
  modifiersFor(productId: string): Promise<ModifierGroup[] | null> {
    const known = modifierGroups.get(productId);
    if (known) return Promise.resolve(known);
    let request = modifierRequests.get(productId);
    if (!request) {
      request = this.#deps
        .modifiersForProduct(productId)
        .then((groups) => {
          modifierGroups.set(productId, groups);
          this.modifiersKnown += 1;
          return groups;
        })
        .catch(() => null)
        .finally(() => modifierRequests.delete(productId));
      modifierRequests.set(productId, request);
    }
    return request;
  }

  #show(menu: CachedMenu): void {
    this.items = menu.items;
    this.categories = menu.categories;
    this.total = menu.total;
    this.#page = menu.page;
  }
}
