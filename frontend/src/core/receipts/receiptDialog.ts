import { alert } from '../dialogs/dialogService.svelte';

// The on-screen receipt after a sale or a reprint.
export interface ReceiptDialogRequest {
  receipt: Record<string, unknown>;
  paperWidthMm: number;
  // Whether printing from the dialog opens the cash drawer.
  openCashDrawer: boolean;
}

// placeholder: the receipt card, its buttons, the PDF download and the browser print come with
// "Receipt printing and the receipt dialog"; until then the cashier sees the sale's receipt number.
export async function openReceiptDialog(request: ReceiptDialogRequest): Promise<void> {
  const number = request.receipt.receiptNumber ?? request.receipt.orderId ?? '';
  await alert(`Receipt ${String(number)}`, { title: 'Sale complete' });
}
