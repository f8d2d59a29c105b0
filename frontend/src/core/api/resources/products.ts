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

export interface ProductsApi {
  list(query: ProductListQuery): Promise<ProductPage>;
  // The product whose barcode is `code`; a failure when there is none.
  byBarcode(code: string): Promise<Record<string, unknown>>;
  // The product whose SKU is `code`; a failure when there is none.
  bySku(code: string): Promise<Record<string, unknown>>;
}

function pageOf(data: unknown): ProductPage {
  if (Array.isArray(data)) return { items: data as ProductPage['items'], total: data.length };
  const record = (data ?? {}) as Record<string, unknown>;
  const items = Array.isArray(record.items) ? (record.items as ProductPage['items']) : [];
  const total = typeof record.total === 'number' && Number.isFinite(record.total) ? record.total : items.length;
  return { items, total };
}

async function productByCode(client: ApiClient, kind: 'barcode' | 'sku', code: string): Promise<Record<string, unknown>> {
  const answer = await client.http.get(`/products/${kind}/${encodeURIComponent(code)}`);
  if (answer.data === null || typeof answer.data !== 'object') throw new Error(`No product for ${code}`);
  return answer.data as Record<string, unknown>;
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
  };
}
