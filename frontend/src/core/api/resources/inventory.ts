import type { ApiClient } from '../createApiClient';
import { locationQueryParams, rowsOf, type LocationProductsQuery, type ProductRecord } from './products';

export interface StockAdjustment {
  productId: string;
  quantityDelta: number;
  reason: string;
}

export interface InventoryApi {
  // The location's inventory items (a product with its stock there), in category and product order.
  getByLocation(locationId: string, query?: LocationProductsQuery, signal?: AbortSignal): Promise<ProductRecord[]>;
  // Adds the delta to the location's stock of the product and books it with the reason.
  adjust(locationId: string, adjustment: StockAdjustment): Promise<void>;
}

export function createInventoryApi(client: ApiClient): InventoryApi {
  return {
    async getByLocation(locationId, query = {}, signal) {
      const answer = await client.http.get(`/inventory/location/${encodeURIComponent(locationId)}`, {
        params: locationQueryParams(query),
        signal,
      });
      return rowsOf(answer.data);
    },
    async adjust(locationId, adjustment) {
      await client.http.post(`/inventory/location/${encodeURIComponent(locationId)}/adjust`, adjustment);
    },
  };
}
