import { describe, expect, it } from 'vitest';
import { page, userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { forgetCatalogCache } from '../../src/core/checkout/catalogLoader.svelte';
import type { PaymentConfirmResult } from '../../src/core/checkout/orderRequest';
import { STORE_CREDIT_NEEDS_CUSTOMER } from '../../src/core/checkout/tenderMethods';
import DialogHost from '../../src/core/dialogs/DialogHost.svelte';
import { dialogState } from '../../src/core/dialogs/dialogService.svelte';
import PaymentConfirmDialog from '../../src/core/dialogs/PaymentConfirmDialog.svelte';
import CheckoutScreen, { type CheckoutTerminal } from '../../src/core/screens/checkout/CheckoutScreen.svelte';
import PrinterChip from '../../src/core/shell/PrinterChip.svelte';
import { PrinterDetection } from '../../src/core/status/printerDetection.svelte';
import type { NewNotification } from '../../src/core/stores/notifications.svelte';

describe('the payment confirmation dialog', () => {
  it('keeps the first four digits typed behind the card mask, and Enter continues', async () => {
    const screen = render(PaymentConfirmDialog);
    const answer = screen.component.confirmPayment({ kind: 'card', totalDue: 734.5, paymentLabel: 'Credit card' });
    await expect.element(page.getByRole('heading', { name: 'Credit card details' })).toBeVisible();
    await expect.element(page.getByText('Total due: 734.50')).toBeVisible();
    const field = page.getByLabelText('Last 4 digits');
    await expect.element(field).toHaveValue('XXXX-XXXX-XXXX-');
    await expect.element(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
    await userEvent.keyboard('12a34 5');
    await expect.element(field).toHaveValue('XXXX-XXXX-XXXX-1234');
    await userEvent.keyboard('{Enter}');
    expect(await answer).toEqual({ kind: 'card', cardLast4: '1234' });
    expect(dialogState.lockCount).toBe(0);
  });

  it('shows the change of the cash paid, continues only on enough, and Escape cancels', async () => {
    const screen = render(PaymentConfirmDialog);
    const first = screen.component.confirmPayment({ kind: 'cash', totalDue: 500, defaultAmount: 600 });
    await expect.element(page.getByRole('heading', { name: 'Cash payment' })).toBeVisible();
    const field = page.getByLabelText('Amount paid');
    await expect.element(field).toHaveValue('600.00');
    await expect.element(field).toHaveFocus();
    expect(dialogState.lockCount).toBe(1);
    await expect.element(page.getByText('100.00')).toBeVisible();
    await userEvent.keyboard('499.99');
    await expect.element(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
    await userEvent.keyboard('{Escape}');
    expect(await first).toBeUndefined();
    const second: Promise<PaymentConfirmResult | undefined> = screen.component.confirmPayment({ kind: 'cash', totalDue: 500 });
    await userEvent.click(page.getByRole('button', { name: 'Continue' }));
    expect(await second).toEqual({ kind: 'cash', amountPaid: 500, changeAmount: 0 });
  });
});

interface Sent {
  method: string;
  url: string;
  body?: Record<string, unknown>;
}

const LAMP = { id: 'lamp', name: 'Desk Lamp', sku: 'LAMP-1', price: 1234.5, stockQuantity: 9 };

function fakeApi(settings: Record<string, unknown> = {}, create?: () => Promise<unknown>) {
  const sent: Sent[] = [];
  const http = {
    async get(url: string) {
      sent.push({ method: 'GET', url });
      if (url === '/settings') return { data: settings };
      if (url === '/products') return { data: { items: [LAMP], total: 1 } };
      if (url === '/orders/o1/receipt') return { data: { orderId: 'o1', receiptNumber: 'R-000001' } };
      throw new Error(`unexpected ${url}`);
    },
    async post(url: string, body: Record<string, unknown>) {
      sent.push({ method: 'POST', url, body });
      if (url === '/orders') return { data: create ? await create() : { id: 'o1', receiptNumber: 'R-000001' } };
      throw new Error(`unexpected ${url}`);
    },
  };
  return { api: { http } as unknown as ApiClient, sent };
}

function terminal(): CheckoutTerminal & { remembered: Array<string | null> } {
  const remembered: Array<string | null> = [];
  return {
    selectedLocationId: 'loc-1',
    selectedRegisterId: 'reg-1',
    locations: [{ id: 'loc-1', name: 'Main Street' }],
    registers: [{ id: 'reg-1', name: 'Front till' }],
    remembered,
    setLastReceiptOrder: (id) => remembered.push(id),
  };
}

async function openCheckout(industry: number, fake = fakeApi()) {
  forgetCatalogCache();
  const cart = new CartStore({ storage: () => undefined });
  const notices: NewNotification[] = [];
  const till = terminal();
  render(DialogHost);
  const screen = render(CheckoutScreen, { industry, api: fake.api, terminal: till, cart, notify: (notice) => notices.push(notice) });
  screen.container.style.height = '780px';
  await expect.element(screen.getByText('Quick pick · 1/1')).toBeVisible();
  cart.addItem({ id: LAMP.id, name: LAMP.name, price: LAMP.price, sku: LAMP.sku });
  return { screen, cart, notices, till, sent: fake.sent };
}

describe('the payment section in the checkout', () => {
  it('fills the cash with the quick amounts and shows the change due', async () => {
    const { screen } = await openCheckout(1);
    const cash = screen.getByLabelText('Cash tendered');
    await expect.element(cash).toHaveAttribute('placeholder', '1234.50');
    await expect.element(screen.getByText('Open drawer')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Round 500' }));
    await expect.element(cash).toHaveValue(2000);
    await expect.poll(() => screen.container.querySelector('[data-pos-change-due]')?.textContent).toMatch(/765\.50/);
    await userEvent.click(screen.getByRole('button', { name: 'Round 100' }));
    await expect.element(cash).toHaveValue(1400);
    await userEvent.click(screen.getByRole('button', { name: 'Exact' }));
    await expect.element(cash).toHaveValue(1234.5);
    await expect.element(screen.getByRole('button', { name: /Complete - PKR\s?1,234\.50/ })).toBeEnabled();
  });

  it('sums the split tenders and keeps the complete button off while something remains', async () => {
    const { screen } = await openCheckout(1);
    await userEvent.fill(screen.getByLabelText('Tender 1 amount'), '500');
    await userEvent.click(screen.getByRole('button', { name: 'Add tender' }));
    await expect.element(screen.getByLabelText('Tender 2 amount')).toHaveAttribute('placeholder', '0');
    const figures = screen.container.querySelector('[data-pos-split-figures]')!;
    await expect.poll(() => figures.textContent?.replace(/\s+/g, ' ').trim()).toMatch(/^Tendered PKR\s?500\.00 · Remaining PKR\s?734\.50 · Change PKR\s?0\.00$/);
    const complete = screen.container.querySelector<HTMLButtonElement>('[data-pos-complete-sale]')!;
    expect(complete.disabled).toBe(true);
    await userEvent.fill(screen.getByLabelText('Tender 2 amount'), '734.50');
    await expect.poll(() => complete.disabled).toBe(false);
  });

  it('takes a method by Alt+2, asks for the card on Ctrl+Enter, and completes into the receipt dialog', async () => {
    const { screen, sent, cart, till } = await openCheckout(1);
    await userEvent.click(screen.getByText('Quick pick · 1/1'));
    await userEvent.keyboard('{Alt>}2{/Alt}');
    await expect.element(screen.getByText('Manual card')).toBeVisible();
    await expect.element(screen.getByPlaceholder('Optional approval or wallet reference')).toBeVisible();
    await userEvent.keyboard('{Control>}{Enter}{/Control}');
    await expect.element(page.getByRole('heading', { name: 'Credit card details' })).toBeVisible();
    await userEvent.keyboard('4242');
    await userEvent.keyboard('{Enter}');
    const receipt = page.getByRole('dialog', { name: 'Sale complete' });
    await expect.element(receipt).toHaveTextContent(/R-000001/);
    const order = sent.find((request) => request.method === 'POST' && request.url === '/orders')!;
    expect(order.body).toMatchObject({ amountPaid: 1234.5, payments: [{ method: 2, amount: 1234.5, cardLast4: '4242' }] });
    expect(cart.items).toEqual([]);
    expect(till.remembered).toEqual(['o1']);
    await userEvent.click(receipt.getByRole('button', { name: 'Close receipt' }).last());
    await expect.element(receipt).not.toBeInTheDocument();
  });

  it('holds a store-credit tender until the sale has a customer, and says so', async () => {
    const { screen, sent, cart } = await openCheckout(1, fakeApi({ payments: { skipPaymentConfirmation: true } }));
    await userEvent.selectOptions(screen.getByLabelText('Payment method'), 'Store Credit');
    const hint = screen.getByText(STORE_CREDIT_NEEDS_CUSTOMER);
    await expect.element(hint).toBeVisible();
    const complete = screen.container.querySelector<HTMLButtonElement>('[data-pos-complete-sale]')!;
    await expect.poll(() => complete.disabled).toBe(true);
    await userEvent.click(complete, { force: true });
    expect(sent.some((request) => request.method === 'POST' && request.url === '/orders')).toBe(false);

    cart.setCustomer('cust-1');
    await expect.element(hint).not.toBeInTheDocument();
    await expect.poll(() => complete.disabled).toBe(false);
    await userEvent.click(complete);
    await expect.poll(() => sent.find((request) => request.method === 'POST' && request.url === '/orders')).toBeTruthy();
    const order = sent.find((request) => request.method === 'POST' && request.url === '/orders')!;
    expect(order.body).toMatchObject({ customerId: 'cust-1', payments: [{ method: 7, amount: 1234.5 }] });
    const receipt = page.getByRole('dialog', { name: 'Sale complete' });
    await expect.element(receipt).toHaveTextContent(/R-000001/);
    await userEvent.click(receipt.getByRole('button', { name: 'Close receipt' }).last());
    await expect.element(receipt).not.toBeInTheDocument();
  });

  it('shows the refusal above the complete button and keeps the basket', async () => {
    const refusal = Object.assign(new Error('Open a register session before taking orders.'), {
      response: { status: 409, data: { message: 'Open a register session before taking orders.' } },
    });
    const { screen, cart } = await openCheckout(1, fakeApi({ payments: { skipPaymentConfirmation: true } }, () => Promise.reject(refusal)));
    await userEvent.click(screen.container.querySelector<HTMLButtonElement>('[data-pos-complete-sale]')!);
    await expect.element(screen.getByRole('alert')).toHaveTextContent('Open a register session before taking orders.');
    expect(cart.items).toHaveLength(1);
  });

  it('offers the pharmacy its tender buttons and the split by Alt+0', async () => {
    const { screen } = await openCheckout(2);
    await expect.element(screen.getByRole('button', { name: /Cash/ }).first()).toHaveAttribute('aria-pressed', 'true');
    expect(screen.container.querySelector('[data-pos-split-tender]')).toBeNull();
    await userEvent.click(screen.getByText('Quick pick · 1/1'));
    await userEvent.keyboard('{Alt>}0{/Alt}');
    await expect.element(screen.getByRole('button', { name: /Split/ })).toHaveAttribute('aria-pressed', 'true');
    await expect.element(screen.getByLabelText('Tender 1 amount')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: /JazzCash/ }));
    expect(screen.container.querySelector('[data-pos-split-tender]')).toBeNull();
  });
});

describe('the printer chip', () => {
  it('reads ready for a listed printer, and missing with one notice for a failed list', async () => {
    const ready = render(PrinterChip, { detection: new PrinterDetection({ list: async () => [{ name: 'TM-T20' }], chosenReady: async () => true, notify: () => undefined }) });
    await expect.element(ready.getByRole('img', { name: 'Printer ready' })).toBeVisible();
    const notices: NewNotification[] = [];
    const failing = render(PrinterChip, {
      detection: new PrinterDetection({
        list: () => Promise.reject(new Error('not available')),
        notify: (notice) => notices.push(notice),
        warn: () => undefined,
      }),
    });
    await expect.element(failing.getByRole('img', { name: 'Printer missing' })).toBeVisible();
    expect(notices.map((notice) => notice.id)).toEqual(['system-printer-detection-failed']);
  });
});
