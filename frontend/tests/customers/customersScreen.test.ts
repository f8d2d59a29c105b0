import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createCustomersApi } from '../../src/core/api/resources/customers';
import { formatMoney } from '../../src/core/format/money';
import CustomersScreen from '../../src/core/screens/customers/CustomersScreen.svelte';
import { liveRevision } from '../../src/core/sync/liveRevision.svelte';

const AMNA = { id: 'c1', name: 'Amna Raza', phoneNumber: '0300-1112223', email: 'amna@shop.pk', loyaltyPoints: 10.7, loyaltyTier: 'Bronze', storeCreditCents: 500 };
const PROGRAM_PATHS = ['/loyalty/tiers', '/loyalty/rules', '/campaigns', '/notifications/templates', '/notifications/outbound'];

let view: ReturnType<typeof mount> | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  liveRevision.revision = 0;
});
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
}

function openScreen({
  canExport = true,
  canMoveBalances = true,
  canSetPrograms = true,
  canEditTemplates = true,
  programs = {} as Record<string, unknown>,
} = {}) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  for (const path of PROGRAM_PATHS) mock.onGet(path).reply(200, programs[path] ?? []);
  mock.onGet('/customers/search').reply(200, [AMNA]);
  const saved: Array<{ name: string; blob: Blob }> = [];
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(CustomersScreen, {
    target,
    props: {
      customersAPI: createCustomersApi({ http } as unknown as ApiClient),
      formatMoney: (value: unknown) => formatMoney(value),
      readError: screenMessage,
      canExport,
      canMoveBalances,
      canSetPrograms,
      canEditTemplates,
      saveFile: (blob: Blob, name: string) => saved.push({ name, blob }),
    },
  });
  return { mock, target, saved };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
const searches = (mock: MockAdapter) => mock.history.get.filter((request) => request.url === '/customers/search');
const text = (target: HTMLElement) => target.textContent?.replace(/\s+/g, ' ') ?? '';

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const searchBox = (target: HTMLElement) => target.querySelector<HTMLInputElement>('input[placeholder="Search name, phone, or email"]')!;

async function openAmna(target: HTMLElement) {
  type(searchBox(target), 'amn');
  button(target, 'Search').click();
  await settle();
  target.querySelector<HTMLButtonElement>('[data-pos-customer-card="c1"]')!.click();
  await settle();
}

describe('customers tab', () => {
  it('lists the customers when it opens, and searches once 250 ms after the last of keys typed 100 ms apart', async () => {
    const { mock, target } = openScreen();
    await settle();
    expect(searches(mock).map((request) => request.params)).toEqual([{ pageSize: 50 }]);
    expect(target.querySelector('[data-pos-customer-list] h2')?.textContent).toBe('All customers');
    expect(target.querySelector('[data-pos-customer-count]')?.textContent).toBe('1');
    expect(text(target.querySelector('[data-pos-customer-card="c1"]')!)).toContain('Amna Raza');
    mock.resetHistory();

    for (const typed of ['a', 'am', 'amn']) {
      type(searchBox(target), typed);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(149);
    expect(searches(mock)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(searches(mock).map((request) => request.params)).toEqual([{ query: 'amn', pageSize: 50 }]);
    expect(target.querySelector('[data-pos-customer-list] h2')?.textContent).toBe('Matches');
    const card = text(target.querySelector('[data-pos-customer-card="c1"]')!);
    expect(card).toContain('Amna Raza');
    expect(card).toContain('0300-1112223 · amna@shop.pk');
    expect(card).toContain('10 pts · Bronze');
    expect(card).toContain('No visits yet');

    // A cleared search lists every customer again.
    mock.onGet('/customers/search').reply(200, []);
    type(searchBox(target), '   ');
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    expect(searches(mock).map((request) => request.params)).toEqual([{ query: 'amn', pageSize: 50 }, { pageSize: 50 }]);
    expect(target.querySelector('[data-pos-customer-list] h2')?.textContent).toBe('All customers');
    expect(target.querySelector('[data-pos-customer-count]')?.textContent).toBe('0');
    expect(text(target)).toContain('No customers yet. Add your first one.');
  });

  it('empties the list and says why when the search fails', async () => {
    const { mock, target } = openScreen();
    await openAmna(target);
    mock.onGet('/customers/search').reply(500);
    type(searchBox(target), 'zz');
    searchBox(target).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(target.querySelector('[data-pos-customer-card]')).toBeNull();
    expect(text(target)).toContain('A server error occurred. Please try again.');
    expect(text(target)).toContain('No customers match your search.');
  });

  it('saves exactly the five form fields of the open customer, and shows a refused save under the form', async () => {
    const { mock, target } = openScreen();
    mock.onGet('/customers/c1/profile').reply(200, { customer: { ...AMNA, tenantId: 't1' }, tags: [{ tag: 'vip' }] });
    await openAmna(target);
    expect(target.querySelector<HTMLInputElement>('input[required]')!.value).toBe('Amna Raza');
    mock.onPut('/customers/c1').replyOnce(400, { error: 'invalid', message: 'Phone number is required.' });
    button(target, 'Save customer').closest('form')!.requestSubmit();
    await settle();
    expect(text(target)).toContain('Phone number is required.');
    mock.onPut('/customers/c1').reply(200, AMNA);
    button(target, 'Save customer').closest('form')!.requestSubmit();
    await settle();
    const puts = mock.history.put.map((request) => JSON.parse(request.data));
    expect(puts[1]).toEqual({ name: 'Amna Raza', phoneNumber: '0300-1112223', email: 'amna@shop.pk', address: '', smsNotificationsOptIn: true });
  });

  it('shows only the orders when the profile cannot be read', async () => {
    const { mock, target } = openScreen();
    mock.onGet('/customers/c1/profile').reply(500);
    mock.onGet('/customers/c1/orders').reply(200, [{ id: 'o1', receiptNumber: 'R-7', totalAmount: 12 }]);
    await openAmna(target);
    expect(mock.history.get.find((request) => request.url === '/customers/c1/orders')?.params).toEqual({ limit: 50 });
    expect(text(target)).toContain('R-7');
    expect(text(target)).toContain('No tags yet.');
  });

  it('credits 12.34 as 1234 cents, and a refused debit says so and keeps the amount and the shown credit', async () => {
    const { mock, target } = openScreen();
    mock.onGet('/customers/c1/profile').reply(200, { customer: AMNA });
    mock.onGet('/customers/c1').reply(200, { ...AMNA, storeCreditCents: 1734 });
    mock.onPost('/customers/c1/store-credit').replyOnce(200, {});
    await openAmna(target);
    const amount = target.querySelector<HTMLInputElement>('[aria-label="Loyalty & credit"] input')!;
    type(amount, '12.34');
    button(target, 'Add credit').click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ direction: 'credit', amountCents: 1234, reason: 'Manual credit' });
    // The card in the list follows the credit changed beside it.
    expect(target.querySelector('[data-pos-customer-card="c1"]')!.textContent).toContain(formatMoney(17.34));

    mock.onGet('/customers/c1/profile').reply(200, { customer: { ...AMNA, storeCreditCents: 1734 } });
    await settle();
    const shown = target.querySelector('[data-pos-credit]')!.textContent;
    mock.onPost('/customers/c1/store-credit').reply(400, { error: 'store_credit_negative', message: 'Store credit cannot go negative' });
    type(amount, '50');
    button(target, 'Debit credit').click();
    await settle();
    expect(target.querySelector('[data-pos-customers-notice]')?.textContent?.trim()).toBe('Store credit cannot go negative');
    expect(amount.value).toBe('50');
    expect(target.querySelector('[data-pos-credit]')!.textContent).toBe(shown);
  });

  it('shows the balances but no control that moves them to a user below a manager', async () => {
    const { mock, target } = openScreen({ canMoveBalances: false });
    mock.onGet('/customers/c1/profile').reply(200, { customer: AMNA });
    await openAmna(target);
    expect(target.querySelector('[data-pos-credit]')).not.toBeNull();
    expect(target.querySelector('[data-pos-balance-controls]')).toBeNull();
    for (const name of ['Add 100 points', 'Add credit', 'Debit credit']) expect(button(target, name)).toBeUndefined();
  });

  it.each([
    ['points', 'Add 100 points', '/customers/c1/loyalty/add', 'Failed to add points'],
    ['consent', 'Save consent', '/customers/c1/consents', 'Failed to save consent'],
    ['message', 'Queue for Amna Raza', '/notifications/outbound', 'notification_consent_missing'],
  ])('shows a refused %s change in the notice', async (_what, name, path, message) => {
    const { mock, target } = openScreen();
    mock.onGet('/customers/c1/profile').reply(200, { customer: AMNA });
    mock.onPost(path).reply(422, { error: message });
    await openAmna(target);
    button(target, name).click();
    await settle();
    expect(target.querySelector('[data-pos-customers-notice]')?.textContent?.trim()).toBe(message);
  });

  it('applies the union of the tags, and keeps the typed tags when the till refuses them', async () => {
    const { mock, target } = openScreen();
    mock.onGet('/customers/c1/profile').reply(200, { customer: AMNA, tags: [{ tag: 'vip' }] });
    mock.onPost('/customers/c1/tags').replyOnce(500).onPost('/customers/c1/tags').reply(200, {});
    await openAmna(target);
    const input = target.querySelector<HTMLInputElement>('input[placeholder="Tags, comma separated"]')!;
    type(input, 'gold, ,vip,gold');
    button(target, 'Apply').click();
    await settle();
    expect(input.value).toBe('gold, ,vip,gold');
    expect(target.querySelector('[data-pos-customers-notice]')?.textContent?.trim()).toBe('A server error occurred. Please try again.');
    button(target, 'Apply').click();
    await settle();
    expect(mock.history.post.map((request) => JSON.parse(request.data))).toEqual([{ tags: ['vip', 'gold'] }, { tags: ['vip', 'gold'] }]);
    expect(input.value).toBe('');
  });

  it.each([
    [[], { phoneNumber: '0300' }, { destination: '0300' }],
    [[{ id: 'template_1', name: 'Update' }], { phoneNumber: '', email: 'a@b.pk' }, { templateId: 'template_1', destination: 'a@b.pk' }],
    [[], { phoneNumber: '', email: '' }, { destination: '' }],
  ])('queues with the templates %j for %j', async (templates, contact, expected) => {
    const { mock, target } = openScreen({ programs: { '/notifications/templates': templates } });
    mock.onGet('/customers/search').reply(200, [{ ...AMNA, ...contact }]);
    mock.onGet('/customers/c1/profile').reply(200, {});
    mock.onPost('/notifications/outbound').reply(201, {});
    await openAmna(target);
    type(target.querySelector<HTMLTextAreaElement>('textarea[aria-label="Message to send"]')!, 'Eid sale');
    button(target, 'Queue for Amna Raza').click();
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({
      customerId: 'c1',
      channel: 'in-app',
      subject: '',
      body: 'Eid sale',
      metadata: { source: 'customer-crm' },
      ...expected,
    });
    // The programs and the profile are read again.
    expect(mock.history.get.filter((request) => request.url === '/notifications/outbound').length).toBe(2);
    expect(mock.history.get.filter((request) => request.url === '/customers/c1/profile').length).toBe(2);
  });
});

describe('programs tab', () => {
  const programsTab = async (target: HTMLElement) => {
    button(target, 'Programs & setup').click();
    await settle();
  };

  it('keeps every list when one of the five requests fails, and empties a list answered with no list', async () => {
    const { mock, target } = openScreen({
      programs: { '/loyalty/rules': [{ id: 'r1', name: 'Earn more' }], '/campaigns': [{ id: 'k1' }], '/notifications/templates': { items: [] } },
    });
    await programsTab(target);
    expect(text(target.querySelector('[data-pos-program-list="loyalty"]')!)).toBe('Earn more');
    expect(text(target.querySelector('[data-pos-program-list="campaigns"]')!)).toBe('Untitled');
    expect(text(target)).toContain('No templates yet.');

    mock.onGet('/campaigns').reply(500);
    mock.onGet('/loyalty/rules').reply(200, []);
    liveRevision.revision += 1;
    await settle();
    expect(mock.history.get.filter((request) => PROGRAM_PATHS.includes(request.url!)).length).toBe(10);
    expect(text(target.querySelector('[data-pos-program-list="loyalty"]')!)).toBe('Earn more');

    mock.onGet('/campaigns').reply(200, 'not a list');
    liveRevision.revision += 1;
    await settle();
    expect(text(target)).toContain('No loyalty setup yet.');
    expect(text(target)).toContain('No campaigns yet.');
  });

  it('saves each programme under a new id of its own prefix, with the starting values, and lists it', async () => {
    const { mock, target } = openScreen();
    mock.onPut(/.*/).reply(200, {});
    await programsTab(target);
    mock.onGet('/loyalty/rules').reply(200, [{ id: 'r1', name: 'Standard earn' }]);
    const earn = target.querySelector<HTMLInputElement>('[aria-label="Loyalty rules"] input[type="number"]')!;
    type(earn, '');
    button(target, 'Save rule').click();
    button(target, 'Save campaign').click();
    button(target, 'Save template').click();
    await settle();
    const [rule, campaign, template] = mock.history.put;
    expect(rule.url).toMatch(/^\/loyalty\/rules\/loyalty_rule_[0-9a-f-]{36}$/);
    expect(JSON.parse(rule.data)).toEqual({ name: 'Standard earn', earnRate: 1, redeemRate: 1, minimumSpend: 0, isActive: true, appliesTo: {} });
    expect(campaign.url).toMatch(/^\/campaigns\/campaign_[0-9a-f-]{36}$/);
    expect(JSON.parse(campaign.data)).toEqual({ name: 'Winback campaign', channel: 'in-app', status: 'draft', audience: {}, reward: {} });
    expect(template.url).toMatch(/^\/notifications\/templates\/template_[0-9a-f-]{36}$/);
    expect(JSON.parse(template.data)).toEqual({
      name: 'Customer update',
      channel: 'in-app',
      subject: '',
      body: 'Thanks for shopping with us.',
      variables: [],
      isActive: true,
    });
    expect(text(target.querySelector('[data-pos-program-list="loyalty"]')!)).toBe('Standard earn');
  });
});

describe('programmes a user may not set up', () => {
  it('shows what the user lacks in place of each form, and still lists what is set up', async () => {
    const { mock, target } = openScreen({
      canSetPrograms: false,
      canEditTemplates: false,
      programs: { '/loyalty/rules': [{ id: 'r1', name: 'Earn more' }] },
    });
    button(target, 'Programs & setup').click();
    await settle();
    for (const name of ['Save rule', 'Save campaign', 'Save template']) expect(button(target, name)).toBeUndefined();
    expect([...target.querySelectorAll('[data-pos-program-locked]')].map((entry) => entry.textContent?.trim())).toEqual([
      'Managing promotions needs a manager.',
      'Managing promotions needs a manager.',
      'Message templates are set up by a manager.',
    ]);
    expect(text(target.querySelector('[data-pos-program-list="loyalty"]')!)).toBe('Earn more');
    expect(mock.history.put).toEqual([]);
  });
});

describe('exports', () => {
  it('offers neither file without data.export', async () => {
    const { target } = openScreen({ canExport: false });
    await openAmna(target);
    expect(button(target, 'Export CRM').disabled).toBe(true);
    button(target, 'Programs & setup').click();
    await settle();
    expect(button(target, 'Export queue').disabled).toBe(true);
  });

  it('saves the CRM file of the open customer and the queue file', async () => {
    const { mock, target, saved } = openScreen({ programs: { '/notifications/outbound': [{ id: 'n2', channel: 'sms' }] } });
    mock.onGet('/customers/c1/profile').reply(200, { customer: AMNA, notes: [{ note: '=1+1', noteType: 'general', createdAt: 't' }] });
    await openAmna(target);
    button(target, 'Export CRM').click();
    button(target, 'Programs & setup').click();
    await settle();
    button(target, 'Export queue').click();
    expect(saved.map((file) => [file.name, file.blob.type])).toEqual([
      ['customer-c1-crm.csv', 'text/csv;charset=utf-8'],
      ['outbound-notifications.csv', 'text/csv;charset=utf-8'],
    ]);
    expect((await saved[0].blob.text()).split('\n')).toContain(`"note","'=1+1","general","t"`);
    expect((await saved[1].blob.text()).split('\n')[1]).toBe('"n2","","sms","","","",""');
  });
});
