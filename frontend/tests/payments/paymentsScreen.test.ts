import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createPaymentsClient } from '../../src/core/api/resources/payments';
import { formatMoney } from '../../src/core/format/money';
import PaymentsScreen from '../../src/core/screens/payments/PaymentsScreen.svelte';

const PROVIDERS = [
  { providerKey: 'card.manual', label: 'Manual card', isActive: false },
  { providerKey: 'cash', label: 'Cash', isActive: true },
];
const ROWS = [
  { paymentId: 'p1', receiptNumber: 'R-1', providerKey: 'cash', status: 'captured', amount: 10 },
  { paymentId: 'p2', receiptNumber: 'R-2', providerKey: 'cash', status: 'captured', amount: 5 },
  { receiptNumber: 'R-3', status: 'captured', amount: 1 },
];
const BATCHES = [
  { id: 'batch-0000000001', providerKey: 'cash', status: 'open', businessDate: '2026-01-02', varianceAmount: '0.00' },
  { id: 'batch-0000000002', providerKey: 'cash', status: 'closed', businessDate: '2026-01-01', varianceAmount: 12.5, settledAmount: 12.5 },
];

let view: ReturnType<typeof mount> | null = null;
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
});

async function settle() {
  for (let i = 0; i < 12; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

async function openScreen(user: Record<string, unknown>, setup: (mock: MockAdapter) => void = () => {}) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  setup(mock);
  mock.onGet('/payments/providers').reply(200, PROVIDERS);
  mock.onGet('/payments/settlements').reply(200, BATCHES);
  mock.onGet(/\/payments\/reports\/.*/).reply(200, ROWS);
  mock.onPost(/\/payments\/settlements.*/).reply(200, { id: 'new-batch' });
  const download = vi.fn();
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(PaymentsScreen, {
    target,
    props: {
      paymentsClient: createPaymentsClient({ http } as unknown as ApiClient),
      formatMoney,
      readError: screenMessage,
      terminal: { selectedLocationId: 'loc-1', selectedRegisterId: '' },
      revision: { revision: 0 },
      user,
      deps: { download, now: () => new Date('2026-01-02T23:30:00-05:00') },
    },
  });
  await settle();
  return { mock, target, download };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
const gets = (mock: MockAdapter, url: string) => mock.history.get.filter((request) => request.url === url);

describe('payments screen', () => {
  it('takes the first active provider as the filter and loads the three lists again with it', async () => {
    const { mock, target } = await openScreen({ role: 2, permissions: ['reports.sensitive.view', 'data.export'] });
    expect(gets(mock, '/payments/providers')).toHaveLength(2);
    expect(gets(mock, '/payments/settlements').map((request) => request.params)).toEqual([
      { providerKey: undefined, limit: 100 },
      { providerKey: 'cash', limit: 100 },
    ]);
    expect(gets(mock, '/payments/reports/unsettled').map((request) => request.params)).toEqual([
      { providerKey: undefined, locationId: 'loc-1', registerId: undefined, limit: 100 },
      { providerKey: 'cash', locationId: 'loc-1', registerId: undefined, limit: 100 },
    ]);
    expect(target.querySelector<HTMLSelectElement>('[aria-label="Provider filter"]')!.value).toBe('cash');
    expect(target.textContent).toContain('Batch batch-00...0001');
  });

  it('keeps picked payments when another report disables the boxes, and attaches them', async () => {
    const { mock, target } = await openScreen({ role: 1 });
    const boxes = () => [...target.querySelectorAll<HTMLInputElement>('[aria-label="Pick payment"]')];
    expect(boxes().map((box) => box.disabled)).toEqual([false, false, true]);
    boxes()[0].click();
    boxes()[1].click();
    boxes()[1].click();
    await settle();
    expect(button(target, 'Attach 1').disabled).toBe(false);

    const type = target.querySelector<HTMLSelectElement>('[aria-label="Report type"]')!;
    type.value = 'failed';
    type.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(boxes().every((box) => box.disabled)).toBe(true);
    expect(boxes()[0].checked).toBe(true);
    button(target, 'Attach 1').click();
    button(target, 'Attach 1').click();
    await settle();
    const attaches = mock.history.post.filter((request) => request.url === '/payments/settlements/batch-0000000001/attach');
    expect(attaches.map((request) => JSON.parse(request.data))).toEqual([{ paymentIds: ['p1'] }]);
    expect(button(target, 'Attach 0').disabled).toBe(true);
  });

  it('opens a batch with blanks as null and shows a refusal above the tiles', async () => {
    const { mock, target } = await openScreen({ role: 1 }, (mock) => {
      mock.onPost('/payments/settlements/batch-0000000002/attach').reply(409, {
        error: 'settlement_not_open',
        message: 'Only open settlement batches can accept payments.',
      });
    });
    button(target, 'Open batch').click();
    await settle();
    const opened = mock.history.post.find((request) => request.url === '/payments/settlements')!;
    expect(JSON.parse(opened.data)).toEqual({
      providerKey: 'cash',
      businessDate: '2026-01-03',
      locationId: 'loc-1',
      registerId: null,
      referenceNumber: null,
    });

    const active = target.querySelector<HTMLElement>('[data-pos-batch="batch-0000000002"]')!;
    active.click();
    target.querySelector<HTMLInputElement>('[aria-label="Pick payment"]')!.click();
    await settle();
    button(target, 'Attach 1').click();
    await settle();
    expect(target.querySelector('[data-pos-payments-error]')?.textContent).toBe('Only open settlement batches can accept payments.');
    expect(button(target, 'Attach 1').disabled).toBe(false);
  });

  it.each([
    ['no keys', { role: 2, permissions: [] }, false, false],
    ['only the report key', { role: 2, permissions: ['reports.sensitive.view'] }, true, false],
    ['both keys', { role: 2, permissions: ['reports.sensitive.view', 'data.export'] }, true, true],
  ])('follows the keys of a manager with %s', async (_case, user, lists, exports) => {
    const { mock, target, download } = await openScreen(user);
    expect(mock.history.get.some((request) => request.url?.startsWith('/payments/reports/'))).toBe(lists);
    expect(button(target, 'Export CSV').disabled).toBe(!exports);
    button(target, 'Export CSV').click();
    expect(download).toHaveBeenCalledTimes(exports ? 1 : 0);
    if (exports) expect(download.mock.calls[0][1]).toBe('payment-unsettled-2026-01-03.csv');
  });

  it('shows the shared sentence when a list cannot be read', async () => {
    const http = axios.create();
    const mock = new MockAdapter(http);
    mock.onAny().reply(501);
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(PaymentsScreen, {
      target,
      props: {
        paymentsClient: createPaymentsClient({ http } as unknown as ApiClient),
        formatMoney,
        readError: screenMessage,
        terminal: { selectedLocationId: '', selectedRegisterId: '' },
        revision: { revision: 0 },
        user: { role: 1 },
      },
    });
    await settle();
    expect(target.querySelector('[data-pos-payments-error]')?.textContent).toBe('A server error occurred. Please try again.');
  });
});
