import type { ApiClient } from '../createApiClient';
import { locationQueryParams, rowsOf, type LocationProductsQuery, type ProductRecord } from './products';

export interface StockAdjustment {
  productId: string;
  quantityDelta: number;
  reason: string;
}

// One record of the stock operations (a stocktake, transfer, reservation, ...) as the till keeps it.
export type InventoryRecord = Record<string, unknown>;
export type InventoryListQuery = Record<string, string | number>;

export interface InventoryApi {
  // The location's inventory items (a product with its stock there), in category and product order.
  getByLocation(locationId: string, query?: LocationProductsQuery, signal?: AbortSignal): Promise<ProductRecord[]>;
  // Adds the delta to the location's stock of the product and books it with the reason.
  adjust(locationId: string, adjustment: StockAdjustment): Promise<void>;
  bulkSave(locationId: string, changes: unknown[]): Promise<unknown>;
  listTransfers(query?: InventoryListQuery): Promise<unknown>;
  createTransfer(body: unknown): Promise<unknown>;
  approveTransfer(id: string): Promise<unknown>;
  fulfillTransfer(id: string): Promise<unknown>;
  cancelTransfer(id: string): Promise<unknown>;
  listStocktakes(query?: InventoryListQuery): Promise<unknown>;
  createStocktake(body: unknown): Promise<unknown>;
  upsertStocktakeLine(id: string, body: unknown): Promise<unknown>;
  updateStocktakeStatus(id: string, status: string): Promise<unknown>;
  postStocktake(id: string): Promise<unknown>;
  listReservations(query?: InventoryListQuery): Promise<unknown>;
  createReservation(body: unknown): Promise<unknown>;
  releaseReservation(id: string): Promise<unknown>;
  listSupplierCatalog(query?: InventoryListQuery): Promise<unknown>;
  upsertSupplierCatalogItem(body: unknown): Promise<unknown>;
  listReorderSuggestions(query?: InventoryListQuery): Promise<unknown>;
  createReorderSuggestion(body: unknown): Promise<unknown>;
  generateReorderSuggestions(locationId: string): Promise<unknown>;
  dismissReorderSuggestion(id: string): Promise<unknown>;
  createPurchaseOrderFromSuggestions(body: unknown): Promise<unknown>;
  listWastage(query?: InventoryListQuery): Promise<unknown>;
  createWastage(body: unknown): Promise<unknown>;
  listRecalls(query?: InventoryListQuery): Promise<unknown>;
  createRecall(body: unknown): Promise<unknown>;
  // The stocktake or wastage export ("inventory-stocktakes", "inventory-wastage") as the till wrote it.
  exportCsv(name: string): Promise<Blob>;
}

export function createInventoryApi(client: ApiClient): InventoryApi {
  const http = client.http;
  const id = (value: string) => encodeURIComponent(value);
  const get = async (path: string, query: InventoryListQuery = {}) => (await http.get(path, { params: query })).data;
  const post = async (path: string, body?: unknown) => (await http.post(path, body ?? {})).data;
  const put = async (path: string, body: unknown) => (await http.put(path, body)).data;
  return {
    async getByLocation(locationId, query = {}, signal) {
      const answer = await http.get(`/inventory/location/${id(locationId)}`, {
        params: locationQueryParams(query),
        signal,
      });
      return rowsOf(answer.data);
    },
    async adjust(locationId, adjustment) {
      await http.post(`/inventory/location/${id(locationId)}/adjust`, adjustment);
    },
    bulkSave: (locationId, changes) => post(`/inventory/location/${id(locationId)}/bulk-save`, { changes }),
    listTransfers: (query) => get('/inventory/transfers', query),
    createTransfer: (body) => post('/inventory/transfers', body),
    approveTransfer: (transferId) => post(`/inventory/transfers/${id(transferId)}/approve`),
    fulfillTransfer: (transferId) => post(`/inventory/transfers/${id(transferId)}/fulfill`),
    cancelTransfer: (transferId) => post(`/inventory/transfers/${id(transferId)}/cancel`),
    listStocktakes: (query) => get('/inventory/stocktakes', query),
    createStocktake: (body) => post('/inventory/stocktakes', body),
    upsertStocktakeLine: (stocktakeId, body) => put(`/inventory/stocktakes/${id(stocktakeId)}/lines`, body),
    updateStocktakeStatus: (stocktakeId, status) => post(`/inventory/stocktakes/${id(stocktakeId)}/status`, { status }),
    postStocktake: (stocktakeId) => post(`/inventory/stocktakes/${id(stocktakeId)}/post`),
    listReservations: (query) => get('/inventory/reservations', query),
    createReservation: (body) => post('/inventory/reservations', body),
    releaseReservation: (reservationId) => post(`/inventory/reservations/${id(reservationId)}/release`),
    listSupplierCatalog: (query) => get('/inventory/supplier-catalog', query),
    upsertSupplierCatalogItem: (body) => put('/inventory/supplier-catalog', body),
    listReorderSuggestions: (query) => get('/inventory/reorder-suggestions', query),
    createReorderSuggestion: (body) => post('/inventory/reorder-suggestions', body),
    generateReorderSuggestions: (locationId) => post('/inventory/reorder-suggestions/generate', { locationId }),
    dismissReorderSuggestion: (suggestionId) => post(`/inventory/reorder-suggestions/${id(suggestionId)}/dismiss`),
    createPurchaseOrderFromSuggestions: (body) => post('/inventory/reorder-suggestions/purchase-order', body),
    listWastage: (query) => get('/inventory/wastage', query),
    createWastage: (body) => post('/inventory/wastage', body),
    listRecalls: (query) => get('/inventory/recalls', query),
    createRecall: (body) => post('/inventory/recalls', body),
    exportCsv: async (name) => (await http.get<Blob>(`/reports/export/${id(name)}.csv`, { responseType: 'blob' })).data,
  };
}
