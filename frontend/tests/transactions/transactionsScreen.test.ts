import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import TransactionsScreen from '../../src/core/screens/transactions/TransactionsScreen.svelte';
import { forgetTransactionsCache, type TransactionsDeps } from '../../src/core/transactions/transactionsState.svelte';

const SALES = [
  {
    id: 'o1',
    receiptNumber: 'R-1',
    createdAt: '2025-06-09T04:00:00Z',
    status: 1,
    totalAmount: 100,
    amountPaid: 100,
    items: [{ productId: 'p1', productName: 'Mug', quantity: 2, unitPrice: 50, lineTotal: 100 }],
    payments: [{ method: 1, amount: 100 }],
  },
  {
    id: 'o3',
    receiptNumber: 'R-3',
    createdAt: '2025-06-09T05:00:00Z',
    status: 'Pending',
    totalAmount: 40,
    amountPaid: 0,
    items: [{ productId: 'p2', productName: 'Plate', quantity: 1, unitPrice: 40, lineTotal: 40 }],
    payments: [],
  },
];

function fakeDialogs() {
  return {
    alert: vi.fn(async () => {}),
    confirm: vi.fn(async () => false),
    prompt: vi.fn(async (_message: string, fallback?: string): Promise<string | null> => fallback ?? ''),
    toast: vi.fn(() => 1),
  };
}

let view: ReturnType<typeof mount> | null = null;
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
  forgetTransactionsCache();
});

async function settle() {
  for (let i = 0; i < 10; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

async function openScreen(user: Record<string, unknown>, deps: Partial<TransactionsDeps> = {}, sales: unknown[] = SALES) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  mock.onGet('/settings').reply(200, { revenueAuthority: 3, fbr: { enabled: false } });
  mock.onGet('/orders/register/reg-1/summary').reply(200, sales);
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(TransactionsScreen, {
    target,
    props: {
      industry: 1,
      api: { http } as unknown as ApiClient,
      terminal: { selectedRegisterId: 'reg-1', registers: [{ id: 'reg-1', name: 'Front' }] },
      user,
      deps: { dialogs: fakeDialogs(), ...deps },
    },
  });
  await settle();
  return { mock, target };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement | undefined;

async function expand(target: HTMLElement, receipt: string) {
  target.querySelector<HTMLElement>(`[data-pos-transaction="${receipt}"]`)!.click();
  await settle();
  return target.querySelector<HTMLElement>('[data-pos-transaction-actions]')!;
}

describe('transactions screen', () => {
  it('leaves a voided sale out of the header and the cards, and shows what returns paid back beside the net', async () => {
    const returned = { ...SALES[0], payments: [{ method: 1, amount: 100 }, { method: 1, amount: -50 }] };
    const voided = { ...SALES[0], id: 'o2', receiptNumber: 'R-2', status: 2, totalAmount: 900, amountPaid: 900, payments: [{ method: 1, amount: 900 }] };
    const { target } = await openScreen({ role: 1 }, {}, [returned, voided, SALES[1]]);
    const pills = Object.fromEntries(
      [...target.querySelectorAll('span.rounded-full')].map((pill) => {
        const [label, value] = pill.querySelectorAll(':scope > span');
        return [label.textContent?.trim(), value.textContent?.trim()];
      }),
    );
    const card = (label: string) => target.querySelector<HTMLElement>(`[data-pos-stat="${label}"]`)!;
    const amount = (text: string | undefined) => Number(text?.replace(/[^0-9.]/g, ''));
    expect(pills.Receipts).toBe('3');
    expect(amount(pills.Sales)).toBe(140);
    expect(amount(pills.Refd)).toBe(50);
    expect(amount(pills.Net)).toBe(90);
    expect(amount(pills.Cash)).toBe(100);
    expect(amount(card('Sales').querySelector('strong')!.textContent!)).toBe(140);
    expect(card('Refd').title).toMatch(/^Returned: .*50/);
    expect(amount(card('Net').querySelector('strong')!.textContent!)).toBe(90);
    expect(target.querySelector('[data-pos-status-counts]')!.textContent).toContain('Void 1');
  });

  it.each([
    ['a cashier without the keys', { role: 3, permissions: [] }, false],
    ['a cashier granted the keys', { role: 3, permissions: ['void.approve', 'refund.approve', 'data.export'] }, true],
    ['the owner', { role: 1 }, true],
  ])('offers export, void and return to %s: %s', async (_who, user, allowed) => {
    const { target } = await openScreen(user);
    expect(target.querySelector('th:nth-child(5)')?.textContent).toBe('SRB Invoice No.');
    expect(button(target, 'Export CSV')!.disabled).toBe(!allowed);
    const actions = await expand(target, 'R-1');
    expect(button(actions, 'Void transaction')!.disabled).toBe(!allowed);
    expect(button(actions, 'Return / refund')!.disabled).toBe(!allowed);
    expect(button(actions, 'View receipt')!.disabled).toBe(false);
  });

  it('sends one payment for a double press on an open sale, and reloads the list after it', async () => {
    const { mock, target } = await openScreen({ role: 3, permissions: [] });
    let answer: (value: [number, unknown]) => void = () => {};
    mock.onPost('/orders/o3/payments').reply(() => new Promise((resolve) => (answer = resolve)));
    const actions = await expand(target, 'R-3');
    const pay = button(actions, 'Mark paid cash')!;
    pay.click();
    pay.click();
    await settle();
    expect(button(actions, 'Mark paid card')!.disabled).toBe(true);
    expect(button(actions, 'Open in checkout')!.disabled).toBe(true);
    answer([200, { id: 'o3', status: 1 }]);
    await settle();
    expect(mock.history.post.map((request) => [request.url, JSON.parse(request.data)])).toEqual([
      ['/orders/o3/payments', { payments: [{ method: 1, amount: 40 }] }],
    ]);
    expect(mock.history.get.filter((request) => request.url?.endsWith('/summary')).length).toBe(2);
  });

  it('voids with the reason as a query and an empty body', async () => {
    const dialogs = { ...fakeDialogs(), prompt: vi.fn(async (): Promise<string | null> => 'Damaged'), confirm: vi.fn(async () => true) };
    const { mock, target } = await openScreen({ role: 1 }, { dialogs });
    mock.onPost('/orders/o1/void').reply(200, { id: 'o1', status: 2 });
    button(await expand(target, 'R-1'), 'Void transaction')!.click();
    await settle();
    expect(dialogs.prompt).toHaveBeenCalledWith('Void receipt R-1. Enter a reason:', 'Manual void', { title: 'Void receipt' });
    expect(dialogs.confirm).toHaveBeenCalledWith('Void R-1? This will restore stock quantities.', {
      title: 'Confirm void transaction',
      tone: 'danger',
    });
    const [post] = mock.history.post;
    expect([post.url, post.params, JSON.parse(post.data)]).toEqual(['/orders/o1/void', { reason: 'Damaged' }, {}]);
  });

  it('shows the till sentence when a return goes beyond the sale, and the dialog stays for another try', async () => {
    const dialogs = fakeDialogs();
    const { mock, target } = await openScreen({ role: 1 }, { dialogs });
    mock.onGet('/returns/orders/o1').reply(200, []);
    mock.onPost('/returns/orders/o1').reply(409, { error: 'return_exceeds_sale', message: 'Only 1 of Mug is left to return.' });
    button(await expand(target, 'R-1'), 'Return / refund')!.click();
    await settle();
    const quantity = document.querySelector<HTMLInputElement>('input[type="number"]')!;
    quantity.value = '9';
    quantity.dispatchEvent(new Event('input', { bubbles: true }));
    const reason = document.querySelector<HTMLInputElement>('input[placeholder="Customer return reason"]')!;
    reason.value = 'Broken';
    reason.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(quantity.value).toBe('2');
    button(document, 'Complete return')!.click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({
      reason: 'Broken',
      refundMethod: 1,
      issueStoreCredit: false,
      items: [{ productId: 'p1', quantity: 2, restock: true, reason: 'Broken' }],
    });
    expect(dialogs.alert).toHaveBeenCalledWith('Only 1 of Mug is left to return.', { title: 'Return failed', tone: 'danger' });
    expect(button(document, 'Complete return')!.disabled).toBe(false);
  });

  it('offers what is left to refund once every unit has come back, and sends it as an amount', async () => {
    const { mock, target } = await openScreen({ role: 1 });
    // Both Mugs came back for 40 each: 20 of the 100 the sale took is left.
    mock.onGet('/returns/orders/o1').reply(200, [{ id: 'r1', totalAmount: 80, items: [{ productId: 'p1', quantity: 2 }] }]);
    mock.onPost('/returns/orders/o1').reply(201, { id: 'r2', totalAmount: 20 });
    button(await expand(target, 'R-1'), 'Return / refund')!.click();
    await settle();
    const offer = document.querySelector<HTMLElement>('[data-pos-refund-left]')!;
    expect(offer.textContent).toContain('still to be refunded');
    const amount = offer.querySelector<HTMLInputElement>('input[type="number"]')!;
    expect(Number(amount.value)).toBe(20);
    const reason = document.querySelector<HTMLInputElement>('input[placeholder="Customer return reason"]')!;
    reason.value = 'Goodwill';
    reason.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button(document, 'Complete return')!.click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ reason: 'Goodwill', refundMethod: 1, issueStoreCredit: false, amount: 20 });
  });
});
