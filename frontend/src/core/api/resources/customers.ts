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

// A customer record as the till answers it, every field kept: the customers screen reads it
// through its own readers.
export type CustomerRecord = Record<string, unknown>;

// The customers screen's form: exactly what an edit may change. Balances move only through their
// own routes.
export interface CustomerForm {
  name: string;
  phoneNumber: string;
  email: string;
  address: string;
  smsNotificationsOptIn: boolean;
}

export interface StoreCreditChange {
  direction: 'credit' | 'debit';
  amountCents: number;
  reason: string;
}

export interface ConsentValues {
  channel: string;
  purpose: string;
  status: string;
}

export interface CustomersApi {
  search(query: string, signal?: AbortSignal): Promise<CustomerSummary[]>;
  create(body: NewCustomerBody): Promise<CustomerSummary>;
  get(customerId: string): Promise<CustomerSummary>;
  // The store-credit balance in major units.
  storeCreditBalance(customerId: string): Promise<number>;

  // The customers screen: whole records. A blank text lists the newest customers.
  searchRecords(query: string): Promise<CustomerRecord[]>;
  record(customerId: string): Promise<CustomerRecord>;
  createRecord(form: CustomerForm): Promise<CustomerRecord>;
  update(customerId: string, form: CustomerForm): Promise<CustomerRecord>;
  // The answers below are handed on as they came; the screen decides what a list is.
  profile(customerId: string): Promise<unknown>;
  orders(customerId: string): Promise<unknown>;
  addPoints(customerId: string, points: number): Promise<void>;
  changeStoreCredit(customerId: string, change: StoreCreditChange): Promise<void>;
  saveConsent(customerId: string, consent: ConsentValues): Promise<void>;
  setTags(customerId: string, tags: readonly string[]): Promise<void>;
  addNote(customerId: string, note: string, noteType: string): Promise<void>;
  loyaltyTiers(): Promise<unknown>;
  loyaltyRules(): Promise<unknown>;
  saveLoyaltyRule(id: string, rule: Record<string, unknown>): Promise<void>;
  campaigns(): Promise<unknown>;
  saveCampaign(id: string, campaign: Record<string, unknown>): Promise<void>;
  templates(): Promise<unknown>;
  saveTemplate(id: string, template: Record<string, unknown>): Promise<void>;
  outbound(): Promise<unknown>;
  queueNotification(body: Record<string, unknown>): Promise<void>;
  setNotificationStatus(notificationId: string, status: string): Promise<void>;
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
const recordPath = (base: string, id: string) => `${base}/${encodeURIComponent(id)}`;

const SCREEN_PAGE_SIZE = 50;

function recordOf(data: unknown): CustomerRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as CustomerRecord) : {};
}

function formBody(form: CustomerForm): CustomerForm {
  const { name, phoneNumber, email, address, smsNotificationsOptIn } = form;
  return { name, phoneNumber, email, address, smsNotificationsOptIn };
}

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

    async searchRecords(query) {
      const trimmed = query.trim();
      const params = trimmed === '' ? { pageSize: SCREEN_PAGE_SIZE } : { query: trimmed, pageSize: SCREEN_PAGE_SIZE };
      const answer = await client.http.get('/customers/search', { params });
      return listOf(answer.data).map(recordOf).filter((record) => text(record.id) !== '');
    },
    record: async (customerId) => recordOf((await client.http.get(customerPath(customerId))).data),
    createRecord: async (form) => recordOf((await client.http.post('/customers', formBody(form))).data),
    update: async (customerId, form) => recordOf((await client.http.put(customerPath(customerId), formBody(form))).data),
    profile: async (customerId) => (await client.http.get(`${customerPath(customerId)}/profile`)).data,
    orders: async (customerId) =>
      (await client.http.get(`${customerPath(customerId)}/orders`, { params: { limit: SCREEN_PAGE_SIZE } })).data,
    async addPoints(customerId, points) {
      await client.http.post(`${customerPath(customerId)}/loyalty/add`, {}, { params: { points } });
    },
    async changeStoreCredit(customerId, change) {
      await client.http.post(`${customerPath(customerId)}/store-credit`, change);
    },
    async saveConsent(customerId, consent) {
      await client.http.post(`${customerPath(customerId)}/consents`, consent);
    },
    async setTags(customerId, tags) {
      await client.http.post(`${customerPath(customerId)}/tags`, { tags });
    },
    async addNote(customerId, note, noteType) {
      await client.http.post(`${customerPath(customerId)}/notes`, { note, noteType });
    },
    loyaltyTiers: async () => (await client.http.get('/loyalty/tiers')).data,
    loyaltyRules: async () => (await client.http.get('/loyalty/rules')).data,
    async saveLoyaltyRule(id, rule) {
      await client.http.put(recordPath('/loyalty/rules', id), rule);
    },
    campaigns: async () => (await client.http.get('/campaigns')).data,
    async saveCampaign(id, campaign) {
      await client.http.put(recordPath('/campaigns', id), campaign);
    },
    templates: async () => (await client.http.get('/notifications/templates')).data,
    async saveTemplate(id, template) {
      await client.http.put(recordPath('/notifications/templates', id), template);
    },
    outbound: async () => (await client.http.get('/notifications/outbound', { params: { limit: SCREEN_PAGE_SIZE } })).data,
    async queueNotification(body) {
      await client.http.post('/notifications/outbound', body);
    },
    async setNotificationStatus(notificationId, status) {
      await client.http.post(`${recordPath('/notifications/outbound', notificationId)}/status`, { status });
    },
  };
}
