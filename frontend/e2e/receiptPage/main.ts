// The page tests' stand-in for the selling screens: the receipt functions the checkout calls,
// driven from the test through `window.receiptPage`, against the real till and the real plug-in.
import '../../src/styles/global.css';
import { mount } from 'svelte';
import { coreApi } from '../../src/core/api/coreApi';
import { apiBase } from '../../src/core/api/apiBase';
import { createSettingsApi } from '../../src/core/api/resources/settings';
import { checkoutSettingsFrom } from '../../src/core/checkout/checkoutSettings.svelte';
import DialogHost from '../../src/core/dialogs/DialogHost.svelte';
import { printLastReceipt } from '../../src/core/receipts/printLast';
import { printAfterSale } from '../../src/core/receipts/printFailure';
import { openReceiptDialog } from '../../src/core/receipts/receiptDialog';
import { printOrderReceipt, readReceiptForOrder } from '../../src/core/receipts/receiptPrinting';
import { addNotification, notificationsStore } from '../../src/core/stores/notifications.svelte';
import { terminalStore } from '../../src/core/terminal/terminalStore.svelte';

mount(DialogHost, { target: document.body });

const ready = apiBase.askShellForPort();

declare global {
  interface Window {
    receiptPage: Record<string, (...args: never[]) => unknown>;
  }
}

window.receiptPage = {
  // What the checkout does once an order is saved: the receipt with the fiscal wait, the dialog,
  // the last receipt remembered, and with auto-print the receipt printed without waiting.
  async afterSale(registerId: string, orderId: string) {
    await ready;
    const settings = checkoutSettingsFrom(await createSettingsApi(coreApi).forRegister(registerId));
    const receipt = await readReceiptForOrder(orderId);
    terminalStore.setLastReceiptOrder(orderId);
    void openReceiptDialog({ receipt, paperWidthMm: settings.paperWidth, openCashDrawer: true, currency: settings.currency });
    if (!settings.autoPrintReceipt) return 'no auto-print';
    await printAfterSale(orderId, receipt, printOrderReceipt, addNotification);
    return 'printed';
  },
  async printLast() {
    await ready;
    const orderId = terminalStore.lastReceiptOrderId;
    if (!orderId) throw new Error('no last receipt');
    await printLastReceipt({ orderId, paperWidthMm: 80, openCashDrawer: true });
  },
  notifications: () => notificationsStore.notifications.map((entry) => ({ ...entry })),
};
document.body.dataset.receiptPageReady = 'true';
