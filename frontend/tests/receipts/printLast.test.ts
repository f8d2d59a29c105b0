import { beforeEach, describe, expect, it, vi } from 'vitest';
import { printLastReceipt } from '../../src/core/receipts/printLast';
import { printAfterSale, receiptPrintFailedNotice } from '../../src/core/receipts/printFailure';
import { openReceiptDialog } from '../../src/core/receipts/receiptDialog';
import { printOrderReceipt, readReceiptForOrder } from '../../src/core/receipts/receiptPrinting';
import { notificationsStore } from '../../src/core/stores/notifications.svelte';

vi.mock('../../src/core/receipts/receiptPrinting', () => ({ readReceiptForOrder: vi.fn(), printOrderReceipt: vi.fn() }));
vi.mock('../../src/core/receipts/receiptDialog', () => ({ openReceiptDialog: vi.fn(() => new Promise(() => {})) }));

const RECEIPT = { orderId: 'o-1', receiptNumber: 'R-9' };
const REQUEST = { orderId: 'o-1', paperWidthMm: 58, openCashDrawer: false };

beforeEach(() => {
  vi.clearAllMocks();
  notificationsStore.clearAll();
  vi.mocked(readReceiptForOrder).mockResolvedValue(RECEIPT);
  vi.mocked(printOrderReceipt).mockResolvedValue({ message: 'Receipt sent to thermal printer.', orderId: 'o-1' });
});

describe('"Print last"', () => {
  it('shows the receipt as reprinted and prints it with the drawer kick at the same time', async () => {
    await printLastReceipt(REQUEST);
    expect(openReceiptDialog).toHaveBeenCalledWith({
      receipt: RECEIPT,
      paperWidthMm: 58,
      openCashDrawer: false,
      currency: undefined,
      reprint: true,
      printing: expect.any(Promise),
    });
    expect(printOrderReceipt).toHaveBeenCalledWith('o-1', { receipt: RECEIPT, openCashDrawer: true });
    expect(notificationsStore.notifications).toEqual([]);
  });

  it('leaves an unreadable receipt to the caller and a failed print as a notice', async () => {
    vi.mocked(readReceiptForOrder).mockRejectedValueOnce(new Error('Receipt could not be loaded after checkout.'));
    await expect(printLastReceipt(REQUEST)).rejects.toThrow('Receipt could not be loaded after checkout.');
    expect(printOrderReceipt).not.toHaveBeenCalled();

    vi.mocked(printOrderReceipt).mockRejectedValueOnce('Printer Nope was not found');
    await printLastReceipt(REQUEST);
    expect(notificationsStore.notifications).toMatchObject([
      {
        id: 'fiscal-receipt-print-failed-o-1',
        title: 'Fiscal receipt did not print',
        message: 'Checkout R-9 was completed, but the fiscal printer did not print the receipt. Printer Nope was not found',
        severity: 'error',
        category: 'fiscal-printer',
        actionLabel: 'Open transactions',
        actionPath: '/dashboard/transactions',
      },
    ]);
  });

  it('names the order and a missing printer when the failure says nothing', async () => {
    expect(receiptPrintFailedNotice('o-2', {}, new Error('')).message).toBe(
      'Checkout o-2 was completed, but the fiscal printer did not print the receipt. the printer is missing or unavailable',
    );
    const notify = vi.fn();
    await printAfterSale('o-3', RECEIPT, () => Promise.reject(new Error('Timed out')), notify);
    expect(notify.mock.calls[0][0].message).toMatch(/Checkout R-9 .* Timed out$/);
  });
});
