import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from 'vitest';
import type { ReceiptJobContext } from '../../src/core/receipts/receiptJob';

const here = dirname(fileURLToPath(import.meta.url));

// The page's receipt job is also the plug-in's receipt test fixture, so the two cannot drift.
export const PLUGIN_RECEIPT_GOLDEN = join(here, '../../../tests/hardware/thermal_printer/receipt_job.json');
export const RESTAURANT_GOLDEN = join(here, 'goldens/restaurant_receipt_job.json');

// A 16 × 8 grey PNG standing for the product logo.
export const TINY_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAICAAAAADVHSBLAAAAQklEQVR4nGNgEFAwcAhIKGiYsGDDgQsPPjBwSGhYeERkVHTMWLHjxI0XPzAUMKAp4GBAUyDAgKZAggFNgQIDmgINABB4PgH4mM74AAAAAElFTkSuQmCC';

// Run with UPDATE_RECEIPT_GOLDENS=1 to write a golden after a deliberate change.
export function expectGolden(actual: unknown, file: string): void {
  const text = `${JSON.stringify(actual, null, 2)}\n`;
  if (process.env.UPDATE_RECEIPT_GOLDENS === '1') {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
  expect(existsSync(file), `${file} is missing; write it with UPDATE_RECEIPT_GOLDENS=1`).toBe(true);
  expect(JSON.parse(readFileSync(file, 'utf8'))).toEqual(JSON.parse(text));
}

export function jobContext(overrides: Partial<ReceiptJobContext> = {}): ReceiptJobContext {
  return {
    printer: 'Front Counter',
    paperWidthMm: 80,
    openCashDrawer: true,
    productLogo: TINY_PNG,
    fiscalLogo: null,
    textImage: async (value, bold, width) => `image:${bold ? 'bold' : 'plain'}:${width}:${value}`,
    formatDate: (date) => date.toISOString().slice(0, 16).replace('T', ' '),
    ...overrides,
  };
}

// The example sale: 2 × 500 with no line rate, 17% tax on the order.
export function exampleReceipt(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    orderId: 'order-1',
    receiptNumber: 'R-000123',
    date: 1735725600,
    tenantName: '',
    storeName: 'Bismillah Traders',
    businessName: 'Ignored Name',
    storeAddress: 'Shop 4, Mall Road, Lahore',
    phone: '0300-1234567',
    receiptHeaderText: 'Welcome',
    receiptFooterText: 'No returns after 7 days',
    paymentMethod: 1,
    paymentStatus: 'Paid',
    items: [{ name: 'Basmati Rice 5kg', qty: 2, price: 500, total: 1000, sku: 'RICE-5' }],
    subtotal: 1000,
    tax: 170,
    discount: 0,
    total: 1170,
    amountPaid: 1200,
    amountTendered: 1200,
    change: 30,
    revenueAuthority: 1,
    revenueAuthorityEnabled: true,
    revenueAuthorityFee: 1,
    fbrInvoice: { invoiceNumber: '123456789012345', status: 'submitted', usin: 'R-000123', posId: '812345' },
    ...overrides,
  };
}
