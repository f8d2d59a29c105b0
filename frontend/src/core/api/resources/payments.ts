import type { ApiClient } from '../createApiClient';

// The payments screen's requests: providers, settlement batches and their acts, and the payment
// exception lists. Answers come back as they are; the screen reads them.

export interface PaymentRowsQuery {
  providerKey: string;
  locationId: string;
  registerId: string;
}

export interface OpenBatchBody {
  providerKey: string;
  businessDate: string;
  locationId: string | null;
  registerId: string | null;
  referenceNumber: string | null;
}

export interface PaymentsClient {
  providers(): Promise<unknown>;
  settlements(providerKey: string): Promise<unknown>;
  paymentRows(reportType: string, query: PaymentRowsQuery): Promise<unknown>;
  openBatch(body: OpenBatchBody): Promise<unknown>;
  attach(batchId: string, paymentIds: string[]): Promise<unknown>;
  close(batchId: string, body: { settledAmount: number; referenceNumber: string | null }): Promise<unknown>;
  reconcile(batchId: string, body: { lines: unknown[]; varianceNotes: string | null }): Promise<unknown>;
}

// Empty filters are left out of a query.
const present = (value: string) => (value === '' ? undefined : value);
const batchPath = (id: string) => `/payments/settlements/${encodeURIComponent(id)}`;

export function createPaymentsClient(client: ApiClient): PaymentsClient {
  const { http } = client;
  return {
    providers: async () => (await http.get('/payments/providers')).data,
    settlements: async (providerKey) =>
      (await http.get('/payments/settlements', { params: { providerKey: present(providerKey), limit: 100 } })).data,
    paymentRows: async (reportType, query) =>
      (
        await http.get(`/payments/reports/${encodeURIComponent(reportType)}`, {
          params: {
            providerKey: present(query.providerKey),
            locationId: present(query.locationId),
            registerId: present(query.registerId),
            limit: 100,
          },
        })
      ).data,
    openBatch: async (body) => (await http.post('/payments/settlements', body)).data,
    attach: async (batchId, paymentIds) => (await http.post(`${batchPath(batchId)}/attach`, { paymentIds })).data,
    close: async (batchId, body) => (await http.post(`${batchPath(batchId)}/close`, body)).data,
    reconcile: async (batchId, body) => (await http.post(`${batchPath(batchId)}/reconcile`, body)).data,
  };
}
