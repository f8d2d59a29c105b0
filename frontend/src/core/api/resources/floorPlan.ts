import type { ApiClient } from '../createApiClient';
import type { FloorPlanWriter } from '../../floorPlan/savePlan';

// The restaurant floor plan's routes: tables and seating areas of a location, the open checks
// of a register, and the table services.
export interface FloorPlanApi extends FloorPlanWriter {
  tables(locationId: string): Promise<unknown>;
  areas(locationId: string): Promise<unknown>;
  openOrders(registerId: string): Promise<unknown>;
  setStatus(tableId: string, body: { status: number; currentOrderId: string | null }): Promise<unknown>;
  move(body: { fromTableId: string; toTableId: string }): Promise<unknown>;
  merge(body: { sourceOrderId: string; targetOrderId: string }): Promise<unknown>;
}

const at = (id: string) => encodeURIComponent(id);

export function createFloorPlanApi(client: ApiClient): FloorPlanApi {
  const http = client.http;
  return {
    tables: async (locationId) => (await http.get(`/tables/location/${at(locationId)}`)).data,
    areas: async (locationId) => (await http.get(`/restaurant/floor-areas/location/${at(locationId)}`)).data,
    openOrders: async (registerId) => (await http.get(`/orders/register/${at(registerId)}/open`, { params: { limit: 200 } })).data,
    deleteTable: async (id) => (await http.delete(`/tables/${at(id)}`)).data,
    deleteArea: async (id) => (await http.delete(`/restaurant/floor-areas/${at(id)}`)).data,
    createArea: async (body) => (await http.post('/restaurant/floor-areas', body)).data,
    updateArea: async (id, body) => (await http.patch(`/restaurant/floor-areas/${at(id)}`, body)).data,
    createTable: async (body) => (await http.post('/tables', body)).data,
    updateTableLayout: async (id, body) => (await http.patch(`/tables/${at(id)}/layout`, body)).data,
    setStatus: async (tableId, body) => (await http.patch(`/tables/${at(tableId)}/status`, body)).data,
    move: async (body) => (await http.post('/tables/move', body)).data,
    merge: async (body) => (await http.post('/tables/merge', body)).data,
  };
}
