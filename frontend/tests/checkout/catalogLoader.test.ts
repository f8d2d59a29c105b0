import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isCatalogWrite, localCatalogRevision as catalogRevision, noteCatalogChanged } from '../../src/core/api/catalogRevision';
import type { ProductListQuery, ProductPage } from '../../src/core/api/resources/products';
import {
  CatalogLoader,
  forgetCatalogCache,
  LOAD_FAILED,
  LOAD_MORE_FAILED,
} from '../../src/core/checkout/catalogLoader.svelte';

interface Call {
  query: ProductListQuery;
  answer(page: ProductPage): void;
  fail(error: unknown): void;
  aborted(): boolean;
}

// A product list that answers when the test says so.
function fakeList() {
  const calls: Call[] = [];
  const list = (query: ProductListQuery) =>
    new Promise<ProductPage>((resolve, reject) => {
      calls.push({ query, answer: resolve, fail: reject, aborted: () => query.signal?.aborted === true });
      query.signal?.addEventListener('abort', () => reject(Object.assign(new Error('canceled'), { name: 'CanceledError' })));
    });
  return { calls, list };
}

const products = (from: number, count: number, stock = 3) =>
  Array.from({ length: count }, (_, i) => ({ id: `p${from + i}`, name: `Product ${from + i}`, price: 1, stockQuantity: stock }));

const settle = () => vi.advanceTimersByTimeAsync(0);
const queryOf = ({ signal: _signal, ...rest }: ProductListQuery) => rest;

beforeEach(() => {
  vi.useFakeTimers();
  forgetCatalogCache();
});
afterEach(() => vi.useRealTimers());

describe('catalog loading', () => {
  it('loads the unfiltered first page at once, then shows the cache without a request', async () => {
    const { calls, list } = fakeList();
    const first = new CatalogLoader({ list });
    first.open('store-1');
    expect(first.initialLoading).toBe(true);
    expect(queryOf(calls[0].query)).toEqual({ locationId: 'store-1', page: 1, pageSize: 100, skipTotal: false });
    calls[0].answer({ items: products(1, 100), total: 250 });
    await settle();
    expect([first.rows.length, first.total, first.hasMore]).toEqual([100, 250, true]);
    first.dispose();

    const again = new CatalogLoader({ list });
    again.open('store-1');
    expect([again.rows.length, again.initialLoading, calls.length]).toEqual([100, false, 1]);
    // Another store has its own cache.
    again.open('store-2');
    expect(again.rows).toEqual([]);
    expect(calls.at(-1)!.query.locationId).toBe('store-2');
  });

  it('refetches a cached list when the catalog revision moved', async () => {
    const { calls, list } = fakeList();
    let revision = 1;
    const loader = new CatalogLoader({ list, revision: () => revision });
    loader.open('s');
    calls[0].answer({ items: products(1, 2), total: 2 });
    await settle();
    loader.open('s');
    expect(calls).toHaveLength(1);
    revision = 2;
    loader.open('s');
    expect(calls).toHaveLength(2);
    expect(loader.rows).toHaveLength(2);
    expect(loader.refreshing).toBe(true);
  });

  it('asks again on a refresh: the unfiltered list only after a change, a shown search always', async () => {
    const { calls, list } = fakeList();
    const loader = new CatalogLoader({ list, revision: catalogRevision });
    loader.open('s');
    calls[0].answer({ items: products(1, 2), total: 2 });
    await settle();
    loader.refresh();
    expect(calls).toHaveLength(1);
    noteCatalogChanged();
    loader.refresh();
    expect(calls).toHaveLength(2);
    calls[1].answer({ items: products(1, 3), total: 3 });
    await settle();
    expect(loader.rows.map((row) => row.id)).toEqual(['p1', 'p2', 'p3']);

    loader.search('Product 4');
    await vi.advanceTimersByTimeAsync(500);
    calls[2].answer({ items: [], total: 0 });
    await settle();
    loader.refresh();
    expect(calls.map((call) => call.query.search)).toEqual([undefined, undefined, 'Product 4', 'Product 4']);
  });

  it('counts a successful write of products, stock, sales or returns as a catalog change', () => {
    const cases: Array<[string, string, boolean]> = [
      ['post', '/products?locationId=l', true],
      ['put', '/api/products/p1', true],
      ['post', '/inventory/adjust', true],
      ['post', '/orders?registerId=r', true],
      ['post', '/returns/orders/o1', true],
      ['get', '/products', false],
      ['post', '/registersessions/open', false],
      ['put', '/settings', false],
    ];
    for (const [method, path, counts] of cases) expect([method, path, isCatalogWrite(method, path)]).toEqual([method, path, counts]);
  });

  it('sends one search 500 ms after the last key and aborts the one in flight on a newer key', async () => {
    const { calls, list } = fakeList();
    const loader = new CatalogLoader({ list });
    loader.open('s');
    calls[0].answer({ items: products(1, 5), total: 5 });
    await settle();

    loader.search('c');
    expect(calls).toHaveLength(1);
    loader.search('co');
    await vi.advanceTimersByTimeAsync(100);
    loader.search('col');
    await vi.advanceTimersByTimeAsync(499);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(queryOf(calls[1].query)).toEqual({ locationId: 's', page: 1, pageSize: 100, search: 'col', skipTotal: true });
    expect(loader.refreshing).toBe(true);

    loader.search('cola');
    expect(calls[1].aborted()).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    calls[2].answer({ items: products(50, 1), total: 1 });
    await settle();
    expect(loader.rows.map((row) => row.id)).toEqual(['p50']);
    expect([loader.term, loader.error]).toEqual(['cola', '']);

    // Back to fewer than 2 characters: the cached unfiltered list, not the search answer.
    loader.search(' c ');
    expect(loader.rows).toHaveLength(5);
    expect(calls).toHaveLength(3);
  });

  it('merges the next page by id, with the same term', async () => {
    const { calls, list } = fakeList();
    const loader = new CatalogLoader({ list });
    loader.open('s');
    calls[0].answer({ items: products(1, 100), total: 250 });
    await settle();
    const more = loader.loadMore();
    expect(queryOf(calls[1].query)).toEqual({ locationId: 's', page: 2, pageSize: 100, skipTotal: false });
    expect(loader.loadingMore).toBe(true);
    // One row seen again (another till moved it between pages) is not counted twice.
    calls[1].answer({ items: products(100, 100), total: 250 });
    await more;
    expect([loader.rows.length, new Set(loader.rows.map((row) => row.id)).size]).toEqual([199, 199]);
    // The unfiltered pages loaded are what the next visit shows.
    const next = new CatalogLoader({ list });
    next.open('s');
    expect(next.rows).toHaveLength(199);
  });

  it('keeps the rows on screen when a page fails, with the page-specific text', async () => {
    const { calls, list } = fakeList();
    const loader = new CatalogLoader({ list });
    loader.open('s');
    calls[0].fail(new Error('Network Error'));
    await settle();
    expect([loader.error, loader.initialLoading]).toEqual([LOAD_FAILED, false]);

    loader.search('');
    calls[1].answer({ items: products(1, 100), total: 150 });
    await settle();
    const more = loader.loadMore();
    calls[2].fail(new Error('timeout'));
    await more;
    expect([loader.rows.length, loader.moreError, loader.error]).toEqual([100, LOAD_MORE_FAILED, '']);
  });

  it('drops what arrives after the screen is left', async () => {
    const { calls, list } = fakeList();
    const loader = new CatalogLoader({ list });
    loader.open('s');
    loader.dispose();
    expect(calls[0].aborted()).toBe(true);
    loader.search('cola');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    expect(loader.error).toBe('');
  });
});
