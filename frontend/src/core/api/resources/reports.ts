import type { ApiClient } from '../createApiClient';

// The till's reports: one generated report, the executive dashboard and the canonical CSV exports.

export type ReportQuery = Record<string, string | number>;

export interface ReportsApi {
  generate(query: ReportQuery): Promise<unknown>;
  executiveDashboard(query: ReportQuery): Promise<unknown>;
  // The export's file as the till wrote it.
  exportReportCsv(type: string, query: ReportQuery): Promise<Blob>;
}

export function createReportsApi(client: ApiClient): ReportsApi {
  return {
    generate: async (query) => (await client.http.get('/reports/generate', { params: query })).data,
    executiveDashboard: async (query) => (await client.http.get('/reports/executive-dashboard', { params: query })).data,
    exportReportCsv: async (type, query) =>
      (
        await client.http.get<Blob>(`/reports/export/${encodeURIComponent(type)}.csv`, {
          params: query,
          responseType: 'blob',
        })
      ).data,
  };
}
