import type { AxiosInstance } from 'axios';
import type { Row } from './hotelRules';

// The hotel screens' requests to the local API (paths below its "/api" base).

function listOf(data: unknown): Row[] {
  return Array.isArray(data) ? (data as Row[]) : [];
}

function recordOf(data: unknown): Row {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Row) : {};
}

const idPath = (id: string) => encodeURIComponent(id);

export function createHotelApi(http: AxiosInstance) {
  return {
    async rooms(): Promise<Row[]> {
      return listOf((await http.get('/hotel/rooms')).data);
    },
    async roomTypes(): Promise<Row[]> {
      return listOf((await http.get('/hotel/room-types')).data);
    },
    async ratePlans(): Promise<Row[]> {
      return listOf((await http.get('/hotel/rate-plans')).data);
    },
    async reservations(range: { from?: string; to?: string }): Promise<Row[]> {
      return listOf((await http.get('/hotel/reservations', { params: range })).data);
    },
    async createReservation(body: Row): Promise<Row> {
      return recordOf((await http.post('/hotel/reservations', body)).data);
    },
    async folio(folioId: string): Promise<unknown> {
      return (await http.get(`/hotel/folios/${idPath(folioId)}`)).data;
    },
    async openFolio(reservationId: string): Promise<Row> {
      return recordOf((await http.post('/hotel/folios/open', { reservationId })).data);
    },
    async housekeeping(): Promise<Row[]> {
      return listOf((await http.get('/hotel/housekeeping')).data);
    },
    async startTask(taskId: string, staffId: string): Promise<void> {
      await http.post(`/hotel/housekeeping/${idPath(taskId)}/start`, { staffId });
    },
    async completeTask(taskId: string): Promise<void> {
      await http.post(`/hotel/housekeeping/${idPath(taskId)}/complete`, {});
    },
  };
}

export type HotelApi = ReturnType<typeof createHotelApi>;
