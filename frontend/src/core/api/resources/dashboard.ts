import type { ApiClient } from '../createApiClient';

export const OVERVIEW_ORDER_LIMIT = 30;
export const OVERVIEW_STOCK_PAGE_SIZE = 100;

// What the overviews read: the register's latest orders, the location's stock rows and the
// hospital's figures, as the till answers them.
export interface DashboardApi {
  registerSummary(registerId: string, limit?: number): Promise<unknown>;
  // The stock rows of the location (the till answers a list, or an object with `items`).
  locationStock(locationId: string): Promise<unknown>;
  hospitalDashboard(locationId: string): Promise<unknown>;
}

export function createDashboardApi(client: ApiClient): DashboardApi {
  return {
    registerSummary: async (registerId, limit = OVERVIEW_ORDER_LIMIT) =>
      (await client.http.get(`/orders/register/${encodeURIComponent(registerId)}/summary`, { params: { limit } })).data,
    locationStock: async (locationId) =>
      (
        await client.http.get(`/inventory/location/${encodeURIComponent(locationId)}`, {
          params: { page: 1, pageSize: OVERVIEW_STOCK_PAGE_SIZE },
        })
      ).data,
    hospitalDashboard: async (locationId) =>
      (await client.http.get('/hospital/dashboard', { params: locationId === '' ? {} : { locationId } })).data,
  };
}
