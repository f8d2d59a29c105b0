import { addNotification } from '../stores/notifications.svelte';
import { receiptPrintFailedNotice } from './printFailure';
import { openReceiptDialog } from './receiptDialog';
import { printOrderReceipt, readReceiptForOrder } from './receiptPrinting';

// "Print last" in the cart header: the register's last receipt again, on screen and on the printer.
export interface PrintLastRequest {
  orderId: string;
  paperWidthMm: number;
  openCashDrawer: boolean;
  currency?: string;
}

// Resolves once the printer has answered; the dialog stays open on its own. A receipt that cannot
// be read rejects, for the caller to show titled "Printer" (its text, else "Print failed"); a
// print that fails leaves the notice of a receipt that did not print.
export async function printLastReceipt(request: PrintLastRequest): Promise<void> {
  const receipt = await readReceiptForOrder(request.orderId);
  // The drawer opens only when this sale's receipt has never printed (the printing rule).
  const printing = printOrderReceipt(request.orderId, { receipt, openCashDrawer: true });
  void openReceiptDialog({
    receipt,
    paperWidthMm: request.paperWidthMm,
    openCashDrawer: request.openCashDrawer,
    currency: request.currency,
    reprint: true,
    printing,
  });
  try {
    await printing;
  } catch (failure) {
    addNotification(receiptPrintFailedNotice(request.orderId, receipt, failure));
  }
}
