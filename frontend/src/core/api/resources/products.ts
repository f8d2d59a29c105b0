import type { ApiClient } from '../createApiClient';

export interface ProductListQuery {
  locationId: string;
  page: number;
  pageSize: number;
  search?: string;
  skipTotal: boolean;
  signal?: AbortSignal;
}

// One page of the product list as the till answers it; the rows are used as they come.
export interface ProductPage {
  items: Array<Record<string, unknown>>;
  total: number;
}

export type ProductRecord = Record<string, unknown>;

// A location's product rows with their stock there.
export interface LocationProductsQuery {
  page?: number;
  pageSize?: number;
  search?: string;
  categoryId?: string;
}

export interface ProductsApi {
  list(query: ProductListQuery): Promise<ProductPage>;
  // The product whose barcode is `code`; a failure when there is none.
  byBarcode(code: string): Promise<ProductRecord>;
  // The product whose SKU is `code`; a failure when there is none.
  bySku(code: string): Promise<ProductRecord>;
  getById(id: string): Promise<ProductRecord>;
  getAll(locationId: string, query?: LocationProductsQuery): Promise<ProductRecord[]>;
  // A new product at the location, with its first stock there; the till's answer carries its `id`.
  create(locationId: string, body: ProductRecord): Promise<ProductRecord>;
  // Merges the given fields into the stored product.
  update(id: string, body: ProductRecord): Promise<ProductRecord>;
  delete(id: string): Promise<void>;
}

// The rows of a list answer: the list itself, else its `items`, else none.
export function rowsOf(data: unknown): ProductRecord[] {
  if (Array.isArray(data)) return data as ProductRecord[];
  const items = (data as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as ProductRecord[]) : [];
}

function recordOf(data: unknown): ProductRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as ProductRecord) : {};
}

// Only the filters that are set go out.
export function locationQueryParams(query: LocationProductsQuery): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  if (query.page !== undefined) params.page = query.page;
  if (query.pageSize !== undefined) params.pageSize = query.pageSize;
  if (query.search) params.search = query.search;
  if (query.categoryId) params.categoryId = query.categoryId;
  return params;
}

function pageOf(data: unknown): ProductPage {
  if (Array.isArray(data)) return { items: data as ProductPage['items'], total: data.length };
  const record = (data ?? {}) as Record<string, unknown>;
  const items = Array.isArray(record.items) ? (record.items as ProductPage['items']) : [];
  const total = typeof record.total === 'number' && Number.isFinite(record.total) ? record.total : items.length;
  return { items, total };
}

async function productByCode(client: ApiClient, kind: 'barcode' | 'sku', code: string): Promise<ProductRecord> {
  const answer = await client.http.get(`/products/${kind}/${encodeURIComponent(code)}`);
  if (answer.data === null || typeof answer.data !== 'object') throw new Error(`No product for ${code}`);
  return answer.data as ProductRecord;
}

export function createProductsApi(client: ApiClient): ProductsApi {
  return {
    async list({ signal, search, ...query }) {
      const params = search === undefined ? query : { ...query, search };
      const answer = await client.http.get('/products', { params, signal });
      return pageOf(answer.data);
    },
    byBarcode: (code) => productByCode(client, 'barcode', code),
    bySku: (code) => productByCode(client, 'sku', code),
    async getById(id) {
      const answer = await client.http.get(`/products/${encodeURIComponent(id)}`);
      return recordOf(answer.data);
    },
    async getAll(locationId, query = {}) {
      const answer = await client.http.get(`/products/location/${encodeURIComponent(locationId)}`, {
        params: locationQueryParams(query),
      });
      return rowsOf(answer.data);
    },
    async create(locationId, body) {
      const answer = await client.http.post('/products', body, { params: { locationId } });
      return recordOf(answer.data);
    },
    async update(id, body) {
      const answer = await client.http.put(`/products/${encodeURIComponent(id)}`, body);
      return recordOf(answer.data);
    },
    async delete(id) {
      await client.http.delete(`/products/${encodeURIComponent(id)}`);
    },
  };
}
