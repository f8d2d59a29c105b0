import type { AxiosInstance } from 'axios';

// The hospital registers' reads from the local API (paths below its "/api" base); the till
// answers each list in the order the screens show it.

export type Row = Record<string, unknown>;

function listOf(data: unknown): Row[] {
  return Array.isArray(data) ? (data as Row[]) : [];
}

export function createHospitalApi(http: AxiosInstance) {
  return {
    async patients(): Promise<Row[]> {
      return listOf((await http.get('/hospital/patients')).data);
    },
    async encounters(): Promise<Row[]> {
      return listOf((await http.get('/hospital/encounters')).data);
    },
    async wards(): Promise<Row[]> {
      return listOf((await http.get('/hospital/wards')).data);
    },
    async beds(wardId: string): Promise<Row[]> {
      return listOf((await http.get(`/hospital/wards/${encodeURIComponent(wardId)}/beds`)).data);
    },
  };
}

export type HospitalApi = ReturnType<typeof createHospitalApi>;
