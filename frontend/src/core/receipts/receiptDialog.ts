import { mount, unmount } from 'svelte';
import ReceiptDialog from './ReceiptDialog.svelte';

// The on-screen receipt after a sale or a reprint.
export interface ReceiptDialogRequest {
  receipt: Record<string, unknown>;
  paperWidthMm: number;
  // Whether printing from the dialog opens the cash drawer.
  openCashDrawer: boolean;
  // The tenant's currency for the card's amounts.
  currency?: string;
  // The restaurant's receipt layout when printing from the dialog.
  restaurant?: boolean;
  // A receipt shown again ("Receipt reprinted"), not a sale just made ("Sale complete").
  reprint?: boolean;
  // A print started with the dialog, whose failure the dialog says.
  printing?: Promise<unknown>;
}

let closeOpen: (() => void) | null = null;

// Resolves when the cashier closes the dialog. A newer receipt replaces one still open.
export function openReceiptDialog(request: ReceiptDialogRequest): Promise<void> {
  closeOpen?.();
  return new Promise<void>((resolve) => {
    let dialog: ReturnType<typeof mount> | null = null;
    const close = () => {
      if (closeOpen === close) closeOpen = null;
      if (dialog) void unmount(dialog);
      dialog = null;
      resolve();
    };
    closeOpen = close;
    dialog = mount(ReceiptDialog, { target: document.body, props: { ...request, onclose: close } });
  });
}
