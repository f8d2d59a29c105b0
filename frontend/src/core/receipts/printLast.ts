import { screenMessage } from '../api/errorMessages';
import { alert } from '../dialogs/dialogService.svelte';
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

// Resolves once the printer has answered; the dialog stays open on its own.
export async function printLastReceipt(request: PrintLastRequest): Promise<void> {
  let receipt: Record<string, unknown>;
  try {
    receipt = await readReceiptForOrder(request.orderId);
  } catch (failure) {
    await alert(screenMessage(failure, 'Print failed'), { title: 'Printer', tone: 'danger' });
    return;
  }
  void openReceiptDialog({
    receipt,
    paperWidthMm: request.paperWidthMm,
    openCashDrawer: request.openCashDrawer,
    currency: request.currency,
  });
  try {
    await printOrderReceipt(request.orderId, { receipt, openCashDrawer: true });
  } catch (failure) {
    addNotification(receiptPrintFailedNotice(request.orderId, receipt, failure));
  }
}
