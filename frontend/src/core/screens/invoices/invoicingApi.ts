import type { AxiosInstance } from 'axios';
import {
  documentsFrom,
  figuresFrom,
  invoicesFrom,
  type DocumentBody,
  type Invoice,
  type InvoicingDocument,
  type InvoicingFigures,
} from './invoicing';

// The invoicing screen's requests (paths below the local API's "/api" base).

export interface InvoicingApi {
  invoices(status: string): Promise<Invoice[]>;
  documents(): Promise<InvoicingDocument[]>;
  figures(): Promise<InvoicingFigures>;
  markSent(invoiceId: string): Promise<void>;
  createDocument(body: DocumentBody): Promise<string>;
  approve(documentId: string): Promise<void>;
  send(documentId: string): Promise<void>;
  convert(documentId: string): Promise<void>;
}

export function createInvoicingApi(http: AxiosInstance): InvoicingApi {
  const document = (id: string) => `/invoicing/documents/${encodeURIComponent(id)}`;
  return {
    async invoices(status) {
      const answer = await http.get('/invoices', status === '' ? undefined : { params: { status } });
      return invoicesFrom(answer.data);
    },
    async documents() {
      return documentsFrom((await http.get('/invoicing/documents')).data);
    },
    async figures() {
      return figuresFrom((await http.get('/invoicing/dashboard/phase14')).data);
    },
    async markSent(invoiceId) {
      await http.post(`/invoices/${encodeURIComponent(invoiceId)}/mark-sent`, {});
    },
    async createDocument(body) {
      const answer = await http.post('/invoicing/documents', body);
      const id = (answer.data as { id?: unknown } | null)?.id;
      return typeof id === 'string' ? id : typeof id === 'number' ? String(id) : '';
    },
    async approve(documentId) {
      await http.post(`${document(documentId)}/approve`, {});
    },
    async send(documentId) {
      await http.post(`${document(documentId)}/status`, { status: 'sent' });
    },
    async convert(documentId) {
      await http.post(`${document(documentId)}/convert-to-invoice`, {});
    },
  };
}
