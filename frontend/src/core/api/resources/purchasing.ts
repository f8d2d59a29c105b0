import type { ApiClient } from '../createApiClient';

// Vendors, purchase orders and receiving, as the till answers them: the purchasing screen reads
// the records through its own readers.
export type PurchasingRecord = Record<string, unknown>;

export interface NewPurchaseOrderItem {
  productId: string;
  quantityOrdered: number;
  unitCost: number;
}

export interface NewPurchaseOrder {
  vendorId: string;
  locationId: string;
  items: NewPurchaseOrderItem[];
}

export interface ReceiveBody {
  notes: string;
  items: Array<{ purchaseOrderItemId: string; quantityReceived: number }>;
}

export interface PurchasingApi {
  vendors(): Promise<PurchasingRecord[]>;
  createVendor(body: { name: string }): Promise<PurchasingRecord>;
  purchaseOrders(locationId: string): Promise<PurchasingRecord[]>;
  createPurchaseOrder(body: NewPurchaseOrder): Promise<PurchasingRecord>;
  receive(purchaseOrderId: string, body: ReceiveBody): Promise<PurchasingRecord>;
}

function rowsOf(data: unknown): PurchasingRecord[] {
  const rows = Array.isArray(data) ? data : Array.isArray((data as { items?: unknown } | null)?.items) ? (data as { items: unknown[] }).items : [];
  return rows.filter((row): row is PurchasingRecord => row !== null && typeof row === 'object');
}

function recordOf(data: unknown): PurchasingRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as PurchasingRecord) : {};
}

export function createPurchasingApi(client: ApiClient): PurchasingApi {
  return {
    vendors: async () => rowsOf((await client.http.get('/purchasing/vendors')).data),
    createVendor: async (body) => recordOf((await client.http.post('/purchasing/vendors', body)).data),
    purchaseOrders: async (locationId) =>
      rowsOf((await client.http.get('/purchasing/purchase-orders', { params: { locationId } })).data),
    createPurchaseOrder: async (body) => recordOf((await client.http.post('/purchasing/purchase-orders', body)).data),
    receive: async (purchaseOrderId, body) =>
      recordOf(
        (await client.http.post(`/purchasing/purchase-orders/${encodeURIComponent(purchaseOrderId)}/receive`, body)).data,
      ),
  };
}
