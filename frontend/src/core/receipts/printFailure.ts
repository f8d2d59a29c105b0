import { screenMessage } from '../api/errorMessages';
import type { NewNotification } from '../stores/notifications.svelte';

// The notice a receipt that did not print leaves, so the cashier can reprint it later.
export function receiptPrintFailedNotice(orderId: string, receipt: Record<string, unknown> | null, failure: unknown): NewNotification {
  const number = typeof receipt?.receiptNumber === 'string' && receipt.receiptNumber.trim() !== '' ? receipt.receiptNumber.trim() : orderId;
  const detail = screenMessage(failure, 'the printer is missing or unavailable');
  return {
    id: `fiscal-receipt-print-failed-${orderId}`,
    title: 'Fiscal receipt did not print',
    message: `Checkout ${number} was completed, but the fiscal printer did not print the receipt. ${detail}`,
    severity: 'error',
    category: 'fiscal-printer',
    actionable: true,
    actionLabel: 'Open transactions',
    actionPath: '/dashboard/transactions',
  };
}

// The automatic print after a sale: started without waiting, a failure left as the notice above.
export function printAfterSale(
  orderId: string,
  receipt: Record<string, unknown>,
  print: (orderId: string, options: { receipt: Record<string, unknown>; openCashDrawer: boolean }) => Promise<unknown>,
  notify: (notice: NewNotification) => void,
): Promise<void> {
  return print(orderId, { receipt, openCashDrawer: true }).then(
    () => undefined,
    (failure: unknown) => notify(receiptPrintFailedNotice(orderId, receipt, failure)),
  );
}
