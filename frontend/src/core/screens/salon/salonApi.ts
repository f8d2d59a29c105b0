import type { ApiClient } from '../../api/createApiClient';
import type { DayBounds, SalonRecord } from './salonRules';

// The salon screens' requests to the local API. Answers come back as they are; the screens read
// them.

export interface DayQuery {
  locationId: string;
  bounds: DayBounds;
  signal?: AbortSignal;
}

const appointmentPath = (id: string) => `/appointments/${encodeURIComponent(id)}`;

function recordOf(data: unknown): SalonRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as SalonRecord) : {};
}

export function createSalonApi(client: ApiClient) {
  const dayParams = ({ locationId, bounds }: DayQuery) => ({ locationId, from: bounds.from, to: bounds.to });
  return {
    async appointments(query: DayQuery): Promise<unknown[]> {
      const data = (await client.http.get('/appointments', { params: dayParams(query), signal: query.signal })).data;
      return Array.isArray(data) ? data : [];
    },
    async book(body: Record<string, unknown>): Promise<SalonRecord> {
      return recordOf((await client.http.post('/appointments', body)).data);
    },
    async setStatus(id: string, status: number): Promise<void> {
      await client.http.patch(`${appointmentPath(id)}/status`, { status });
    },
    async remind(id: string): Promise<unknown> {
      return (await client.http.post(`${appointmentPath(id)}/reminder/notify`)).data;
    },
    async calendar(query: DayQuery): Promise<unknown> {
      return (await client.http.get('/salon/calendar', { params: dayParams(query), signal: query.signal })).data;
    },
  };
}

export type SalonApi = ReturnType<typeof createSalonApi>;
