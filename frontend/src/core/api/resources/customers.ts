import type { ApiClient } from '../createApiClient';

// A customer as the selling screens use it: who, how to reach them and their loyalty standing.
export interface CustomerSummary {
  id: string;
  name: string;
  phoneNumber: string;
  loyaltyPoints: number;
  loyaltyTier: string;
}

export interface NewCustomerBody {
  name: string;
  phoneNumber: string;
}

export interface CustomersApi {
  search(query: string, signal?: AbortSignal): Promise<CustomerSummary[]>;
  create(body: NewCustomerBody): Promise<CustomerSummary>;
  get(customerId: string): Promise<CustomerSummary>;
  // The store-credit balance in major units.
  storeCreditBalance(customerId: string): Promise<number>;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

function finite(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function customerSummaryOf(data: unknown): CustomerSummary {
  const record = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  return {
    id: text(record.id),
    name: text(record.name) || 'Customer',
    phoneNumber: text(record.phoneNumber),
    loyaltyPoints: finite(record.loyaltyPoints),
    loyaltyTier: text(record.loyaltyTier),
  };
}

// The search answers a list; a paged object with `items` is read the same way.
function listOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  const items = (data as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? items : [];
}

const customerPath = (customerId: string) => `/customers/${encodeURIComponent(customerId)}`;

export function createCustomersApi(client: ApiClient): CustomersApi {
  return {
    search: async (query, signal) =>
      listOf((await client.http.get('/customers/search', { params: { query }, signal })).data)
        .map(customerSummaryOf)
        .filter((customer) => customer.id !== ''),
    async create(body) {
      const customer = customerSummaryOf((await client.http.post('/customers', body)).data);
      if (customer.id === '') throw new Error('The new customer came back without an id');
      return customer;
    },
    get: async (customerId) => customerSummaryOf((await client.http.get(customerPath(customerId))).data),
    async storeCreditBalance(customerId) {
      const data = (await client.http.get(`${customerPath(customerId)}/store-credit`)).data as { balance?: unknown } | null;
      return finite(data?.balance);
    },
  };
}
