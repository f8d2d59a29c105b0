import { afterEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { answerDialog, dialogState, isOverlayBlocking } from '../../src/core/dialogs/dialogService.svelte';
import DialogHost from '../../src/core/dialogs/DialogHost.svelte';
import ReceiptDialog from '../../src/core/receipts/ReceiptDialog.svelte';
import { openReceiptDialog } from '../../src/core/receipts/receiptDialog';
import { renderTextImage } from '../../src/core/receipts/textImage';

const RECEIPT = {
  orderId: 'order-1',
  receiptNumber: 'R-000123',
  storeName: 'Bismillah Traders',
  phone: '0300-1234567',
  email: 'shop@example.test',
  items: [{ name: 'Basmati Rice 5kg', qty: 2, price: 500, total: 1000, sku: 'RICE-5' }],
  subtotal: 1000,
  tax: 170,
  total: 1170,
  amountTendered: 1200,
  revenueAuthorityEnabled: true,
  fbrInvoice: { invoiceNumber: '123456789012345', usin: 'R-000123', posId: '812345' },
};

const dialog = () => document.querySelector<HTMLElement>('[data-pos-receipt-dialog]');

afterEach(() => {
  dialogState.lockCount = 0;
  dialogState.toasts = [];
  answerDialog(false);
  dialog()?.remove();
});

function pngSize(dataUrl: string) {
  const bytes = Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(',') + 1)), (c) => c.charCodeAt(0));
  const view = new DataView(bytes.buffer);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

describe('the receipt dialog', () => {
  it('shows the card over a locked page until closed', async () => {
    const closed = openReceiptDialog({ receipt: RECEIPT, paperWidthMm: 80, openCashDrawer: true, currency: 'PKR' });
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    expect(isOverlayBlocking()).toBe(true);
    const box = dialog()!;
    expect(box.querySelector('h2')?.textContent).toBe('Sale complete');
    expect(box.textContent).toContain('Customer receipt');
    expect(box.textContent).toContain('Bismillah Traders');
    expect(box.textContent).toContain('0300-1234567 · shop@example.test');
    expect(box.textContent).toContain('Sales tax (17%)');
    expect(box.textContent).toContain('Integrated with FBR');
    expect(box.querySelector('[aria-label="Receipt barcode R-000123"]')).not.toBeNull();
    await vi.waitFor(() => expect(box.querySelector('[data-pos-receipt-qr]')).not.toBeNull());

    await userEvent.click(box.querySelector<HTMLElement>('[aria-label="Close receipt"]')!);
    await closed;
    expect(dialog()).toBeNull();
    expect(isOverlayBlocking()).toBe(false);
  });

  it('spaces an add-on\'s name from its price', async () => {
    const items = [{ name: 'Karahi', qty: 1, price: 1000, total: 1120.5, modifiers: [{ name: 'Extra butter', priceDelta: 120.5 }] }];
    const closed = openReceiptDialog({ receipt: { ...RECEIPT, items }, paperWidthMm: 80, openCashDrawer: false, currency: 'PKR' });
    await vi.waitFor(() => expect(dialog()?.querySelector('[data-pos-receipt-add-on]')).not.toBeNull());
    expect(dialog()!.querySelector('[data-pos-receipt-add-on]')?.textContent).toMatch(/^\+ Extra butter PKR\s120\.50$/);
    await userEvent.click(dialog()!.querySelector<HTMLElement>('[aria-label="Close receipt"]')!);
    await closed;
  });

  it('prints again with the drawer kick, busy while it waits, and names a failure', async () => {
    render(DialogHost);
    let finish: (value: unknown) => void = () => {};
    const print = vi.fn(
      () =>
        new Promise((resolve, reject) => {
          finish = (value) => (value instanceof Error ? reject(value) : resolve(value));
        }),
    );
    render(ReceiptDialog, { receipt: RECEIPT, paperWidthMm: 58, openCashDrawer: true, print: print as never, onclose: () => {} });
    const button = () => [...dialog()!.querySelectorAll('button')].find((b) => /printer|register/.test(b.textContent ?? ''))!;
    await userEvent.click(button());
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Sending to printer…'));
    expect(print).toHaveBeenCalledWith('order-1', { receipt: RECEIPT, openCashDrawer: true, restaurant: false });
    finish({ message: 'Receipt sent to thermal printer.', orderId: 'order-1' });
    await vi.waitFor(() => expect(button().textContent?.trim()).toBe('Print to register'));
    expect(dialogState.toasts.map((toast) => toast.message)).toContain('Receipt sent to thermal printer.');

    await userEvent.click(button());
    finish(new Error(''));
    await vi.waitFor(() => expect(dialogState.dialog?.title).toBe('Register printer'));
    expect(dialogState.dialog?.message).toBe('Could not print on register');
  });

  it('says a print that failed with the dialog, tries again and leads to the print settings; a reprint says so', async () => {
    const print = vi.fn(async () => ({ message: 'Receipt sent to thermal printer.', orderId: 'order-1' }));
    const openSettings = vi.fn();
    const onclose = vi.fn();
    const failed = Promise.reject(new Error('No receipt printer is set up. Choose one in Settings → Hardware.'));
    render(ReceiptDialog, { receipt: RECEIPT, paperWidthMm: 80, openCashDrawer: true, printing: failed, print, openSettings, onclose });
    const failure = () => dialog()!.querySelector<HTMLElement>('[data-pos-receipt-print-failure]');
    await vi.waitFor(() => expect(failure()?.textContent).toContain('No receipt printer is set up. Choose one in Settings → Hardware.'));
    expect(dialog()!.querySelector('h2')?.textContent?.trim()).toBe('Sale complete');
    const named = (label: string) => [...failure()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!;
    await userEvent.click(named('Try again'));
    await vi.waitFor(() => expect(failure()).toBeNull());
    expect(print).toHaveBeenCalledWith('order-1', { receipt: RECEIPT, openCashDrawer: true, restaurant: false });

    print.mockRejectedValueOnce(new Error('Printer TM-T20 was not found'));
    await userEvent.click([...dialog()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Print to register')!);
    await vi.waitFor(() => expect(failure()?.textContent).toContain('Printer TM-T20 was not found'));
    answerDialog(true);
    await userEvent.click(named('Print settings'));
    expect([onclose.mock.calls.length, openSettings.mock.calls.length]).toEqual([1, 1]);
    dialog()?.remove();

    render(ReceiptDialog, { receipt: RECEIPT, paperWidthMm: 80, openCashDrawer: false, reprint: true, printing: Promise.resolve(), onclose: () => {} });
    await vi.waitFor(() => expect(dialog()!.querySelector('h2')?.textContent?.trim()).toBe('Receipt reprinted'));
    expect(failure()).toBeNull();
  });

  it('downloads the card as a PDF named after the receipt, with a toast that opens it', async () => {
    const created: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      created.push(blob as Blob);
      return 'blob:receipt';
    });
    const clicks = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      expect(this.download).toBe('R-000123.pdf');
    });
    render(ReceiptDialog, { receipt: RECEIPT, paperWidthMm: 80, openCashDrawer: false, onclose: () => {} });
    const button = () => [...dialog()!.querySelectorAll('button')].find((b) => /PDF/.test(b.textContent ?? ''))!;
    await userEvent.click(button());
    await vi.waitFor(() => expect(clicks).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    const bytes = new Uint8Array(await created[0].arrayBuffer());
    expect(new TextDecoder().decode(bytes.slice(0, 8))).toBe('%PDF-1.4');
    expect(created[0].type).toBe('application/pdf');
    const toast = dialogState.toasts.find((entry) => entry.message === 'Receipt R-000123.pdf downloaded to your Downloads folder.');
    expect(toast?.action?.label).toBe('Open');
    expect(button().textContent?.trim()).toBe('Download PDF receipt');
  });
});

describe('Unicode text images', () => {
  it('draws text beyond ASCII as wide as the paper, a line per wrapped row', async () => {
    const one = await renderTextImage('خوش آمدید', true, 576);
    expect(one.startsWith('data:image/png;base64,')).toBe(true);
    expect(pngSize(one)).toEqual({ width: 576, height: 43 });
    const long = await renderTextImage(`${'خوش آمدید '.repeat(12)}\n\nشکریہ`, false, 384);
    const { width, height } = pngSize(long);
    expect(width).toBe(384);
    // At least two wrapped rows, the empty line and the last: 35 pixels each and 8 more.
    expect((height - 8) % 35).toBe(0);
    expect((height - 8) / 35).toBeGreaterThanOrEqual(4);
  });
});
