process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createCustomersApi } from '../../src/core/api/resources/customers';
import { createOrdersApi } from '../../src/core/api/resources/orders';
import { AppointmentsState } from '../../src/core/screens/salon/appointmentsState.svelte';
import { CalendarState } from '../../src/core/screens/salon/calendarState.svelte';
import { createSalonApi } from '../../src/core/screens/salon/salonApi';
import { formatMoney } from '../../src/core/format/money';
import type { PaymentConfirmRequest } from '../../src/core/checkout/orderRequest';
import type { Appointment } from '../../src/core/screens/salon/salonRules';

// Friday 1 May 2026, 10:00 in Karachi.
const NOW = new Date('2026-05-01T05:00:00.000Z');
const HAIRCUT = { id: 'a1', locationId: 'loc-1', serviceName: 'Haircut', servicePrice: 1500, deposit: 500, scheduledAt: '2026-05-01T06:00:00.000Z', status: 1, customerId: 'c1' };
const OLD_TRIM = { id: 'a0', locationId: 'loc-1', serviceName: 'Old trim', servicePrice: 700, scheduledAt: '2026-04-30T06:00:00.000Z', status: 1 };

function setup() {
  const http = axios.create();
  const mock = new MockAdapter(http);
  const client = { http } as unknown as ApiClient;
  const alerts: Array<{ message: string; tone?: string; title?: string }> = [];
  const highlighted: string[] = [];
  const cache = new Map<string, Appointment[]>();
  // The register's settings answer, the amount the receptionist takes (null cancels) and whether
  // the printer fails.
  const settings: { answer: Record<string, unknown>; pay?: number | null; printFails?: boolean } = { answer: {} };
  const asked: PaymentConfirmRequest[] = [];
  const printed: Array<Record<string, unknown>> = [];
  const shown: Array<Record<string, unknown>> = [];
  const notices: string[] = [];
  const model = new AppointmentsState({
    api: createSalonApi(client),
    customers: createCustomersApi(client),
    orders: createOrdersApi(client),
    registerSettings: async () => settings.answer,
    confirmPayment: async (request) => {
      asked.push(request);
      return settings.pay === null ? undefined : { kind: 'cash', amountPaid: settings.pay ?? request.totalDue, changeAmount: 0 };
    },
    printReceipt: async (orderId, options) => {
      printed.push({ orderId, ...options });
      if (settings.printFails) throw new Error('The printer is out of paper.');
      return { message: 'sent', orderId };
    },
    openReceiptDialog: async (request) => void shown.push(request.receipt),
    notify: (notice) => void notices.push(notice.message),
    readError: screenMessage,
    alert: async (message, options) => void alerts.push({ message, ...options }),
    highlight: (id) => highlighted.push(id),
    now: () => NOW,
    cache,
  });
  model.locationId = 'loc-1';
  model.registerId = 'reg-1';
  return { mock, model, alerts, highlighted, cache, settings, asked, printed, shown, notices };
}

const sent = (mock: MockAdapter, method: 'get' | 'post' | 'put' | 'patch', url: string) =>
  mock.history[method].filter((request) => request.url === url);
const bodyOf = (request: { data?: unknown }) => JSON.parse(String(request.data));

beforeEach(() => vi.useFakeTimers({ now: NOW }));
afterEach(() => vi.useRealTimers());

describe('appointments screen', () => {
  it('asks for the chosen day and shows only it; a day shown before comes back at once', async () => {
    const { mock, model } = setup();
    mock.onGet('/appointments').reply(200, [HAIRCUT, OLD_TRIM]);
    expect(model.day).toBe('2026-05-01');
    await model.load();
    expect(sent(mock, 'get', '/appointments')[0].params).toEqual({
      locationId: 'loc-1',
      from: '2026-04-30T19:00:00.000Z',
      to: '2026-05-01T18:59:59.999Z',
    });
    expect(model.appointments.map((entry) => entry.serviceName)).toEqual(['Haircut']);
    expect(model.figures).toEqual({ today: 1, scheduled: 1, revenue: 1500 });

    model.day = '2026-04-30';
    await model.load();
    expect(model.appointments.map((entry) => entry.serviceName)).toEqual(['Old trim']);

    let answer: (value: unknown) => void = () => {};
    mock.onGet('/appointments').reply(() => new Promise((resolve) => (answer = () => resolve([200, [HAIRCUT]]))));
    model.day = '2026-05-01';
    const reload = model.load();
    expect([model.loading, model.appointments.map((entry) => entry.id)]).toEqual([false, ['a1']]);
    answer(null);
    await reload;
  });

  it('shows the failure of a load with its fallback', async () => {
    const { mock, model } = setup();
    mock.onGet('/appointments').networkError();
    await model.load();
    expect(model.error).toBe('Network Error');
    mock.onGet('/appointments').reply(500, {});
    await model.load();
    expect(model.error).toBe('A server error occurred. Please try again.');
  });

  it('searches customers from two characters and picks one', async () => {
    const { mock, model } = setup();
    mock.onGet('/customers/search').reply(200, [{ id: 'c1', name: 'Ayesha Khan', phoneNumber: '0300-1234567' }]);
    model.form.customerSearch = ' A ';
    await model.findCustomers();
    expect(mock.history.get).toHaveLength(0);
    expect(model.customerNotice).toBe('Type at least 2 characters of a name or phone number to find a customer.');
    model.form.customerSearch = ' Aye ';
    await model.findCustomers();
    expect(model.customerNotice).toBe('');
    expect(sent(mock, 'get', '/customers/search')[0].params).toEqual({ query: 'Aye' });
    model.pickCustomer(model.customerResults[0]);
    expect([model.form.customerId, model.form.customerName, model.form.customerSearch, model.customerResults]).toEqual([
      'c1',
      'Ayesha Khan',
      '0300-1234567',
      [],
    ]);
  });

  it('says so when a search finds nobody', async () => {
    const { mock, model } = setup();
    mock.onGet('/customers/search').reply(200, []);
    model.form.customerSearch = 'Zed';
    await model.findCustomers();
    expect(model.customerResults).toEqual([]);
    expect(model.customerNotice).toBe('No customer matches "Zed".');
  });

  it('books, resets the service fields, reloads and highlights the new visit', async () => {
    const { mock, model, highlighted } = setup();
    mock.onPost('/appointments').reply(201, { id: 'new-1' });
    mock.onGet('/appointments').reply(200, []);
    Object.assign(model.form, {
      serviceName: 'Haircut',
      servicePrice: '1500',
      durationMinutes: '45',
      deposit: '500',
      scheduledAt: '2026-05-01T10:30',
      customerId: 'c1',
      customerName: 'Ayesha Khan',
      notes: 'Fringe',
    });
    await model.book();
    expect(bodyOf(sent(mock, 'post', '/appointments')[0])).toEqual({
      locationId: 'loc-1',
      customerId: 'c1',
      serviceName: 'Haircut',
      servicePrice: 1500,
      scheduledAt: '2026-05-01T05:30:00.000Z',
      durationMinutes: 45,
      notes: 'Fringe',
      deposit: 500,
    });
    expect(model.form).toMatchObject({ serviceName: '', notes: '', servicePrice: '0', deposit: '0', durationMinutes: '45', customerId: 'c1', scheduledAt: '2026-05-01T10:30' });
    expect(sent(mock, 'get', '/appointments')).toHaveLength(1);
    expect(highlighted).toEqual(['new-1']);

    mock.onPost('/appointments').reply(400, { error: 'invalid_json', message: 'The body is not valid JSON.' });
    model.form.serviceName = 'Colour';
    await model.book();
    expect(model.bookError).toBe('The body is not valid JSON.');
    mock.onPost('/appointments').networkError();
    await model.book();
    expect(model.bookError).toBe('Network Error');
    expect(model.form.serviceName).toBe('Colour');
  });

  it('sets a status, reloads and highlights', async () => {
    const { mock, model, highlighted } = setup();
    mock.onGet('/appointments').reply(200, [HAIRCUT]);
    mock.onPatch('/appointments/a1/status').reply(200, {});
    await model.load();
    await model.setStatus(model.appointments[0], 2);
    expect(bodyOf(sent(mock, 'patch', '/appointments/a1/status')[0])).toEqual({ status: 2 });
    expect(highlighted).toEqual(['a1']);
  });
});

describe('service sale', () => {
  async function loaded(fields: Record<string, unknown> = {}) {
    const context = setup();
    context.mock.onGet('/appointments').reply(200, [{ ...HAIRCUT, ...fields }]);
    await context.model.load();
    return { ...context, visit: context.model.appointments[0] };
  }

  it('sells nothing without a register', async () => {
    const { mock, model, visit } = await loaded();
    model.registerId = '';
    const before = mock.history.get.length;
    await model.createSale(visit);
    expect([mock.history.get.length - before, mock.history.post.length]).toEqual([0, 0]);
  });

  it("sells the visit on its own line at the till's total, asked in the payment dialog, and shows the receipt", async () => {
    const { mock, model, visit, highlighted, asked, printed, shown } = await loaded({ serviceName: 'haircut ' });
    mock.onPost('/orders').reply(201, { id: 'o-1', status: 1, totalAmount: 1000, amountPaid: 1000 });
    mock.onGet('/orders/o-1/receipt').reply(200, { receiptNumber: 'R-1', visit: { servicePrice: 1500, deposit: 500, balance: 1000 } });
    await model.createSale(visit);
    expect(sent(mock, 'get', '/products')).toHaveLength(0);
    const order = sent(mock, 'post', '/orders')[0];
    expect(order.params).toEqual({ registerId: 'reg-1' });
    expect(bodyOf(order).items).toEqual([{ productId: 'a1', productName: 'haircut ', quantity: 1, unitPrice: 1000, taxRate: 0, lineTotal: 1000 }]);
    expect(bodyOf(order).payments).toEqual([{ method: 1, amount: 1000, amountPaid: 1000, changeAmount: 0 }]);
    expect(asked).toEqual([{ kind: 'cash', totalDue: 1000, defaultAmount: 1000, paymentLabel: 'Cash' }]);
    expect(shown).toEqual([{ receiptNumber: 'R-1', visit: { servicePrice: 1500, deposit: 500, balance: 1000 } }]);
    // Auto print is off by default.
    expect(printed).toEqual([]);
    expect(highlighted).toEqual(['a1']);
    expect(model.actionError).toBe('');
  });

  it.each([
    ['per product', { mode: 'per_product', universalRate: 0.16 }, 0, 1000],
    ['universal override', { mode: 'universal_override', universalRate: 0.16 }, 0.16, 1160],
    ['universal fallback', { mode: 'universal_fallback', universalRate: 0.16 }, 0.16, 1160],
    ['universal exempt', { mode: 'universal_exempt', universalRate: 0.17 }, 0.17, 1170],
  ])('tenders the till\'s total in the %s mode', async (_mode, tax, rate, total) => {
    const { mock, model, visit, settings, asked } = await loaded();
    settings.answer = { tax };
    mock.onPost('/orders').reply(201, { id: 'o-1', status: 1 });
    await model.createSale(visit);
    const body = bodyOf(sent(mock, 'post', '/orders')[0]);
    expect([asked[0].totalDue, body.payments[0].amount, body.items[0].taxRate, body.items[0].lineTotal]).toEqual([total, total, rate, 1000]);
    expect(body.idempotencyKey).toBe(`appointment-sale:a1:${total * 100}`);
  });

  it('prints the receipt when the register prints by itself, and says so when the printer fails', async () => {
    const { mock, model, visit, settings, printed, notices } = await loaded();
    settings.answer = { hardware: { printerAutoPrintReceipt: true } };
    settings.printFails = true;
    mock.onPost('/orders').reply(201, { id: 'o-1', status: 1, receiptNumber: 'R-1' });
    mock.onGet('/orders/o-1/receipt').reply(200, { receiptNumber: 'R-1' });
    await model.createSale(visit);
    await vi.waitFor(() => expect(notices).toHaveLength(1));
    expect(printed).toEqual([{ orderId: 'o-1', receipt: { receiptNumber: 'R-1' }, openCashDrawer: true }]);
    expect(notices[0]).toBe('Sale R-1 was completed, but the printer did not print its receipt. The printer is out of paper.');
  });

  it('skips the dialog when the register says so, and asks nothing of a visit the deposit paid', async () => {
    const { mock, model, visit, settings, asked } = await loaded();
    settings.answer = { payments: { skipPaymentConfirmation: true } };
    mock.onPost('/orders').reply(201, { id: 'o-1', status: 1 });
    await model.createSale(visit);
    expect(bodyOf(sent(mock, 'post', '/orders')[0]).payments).toEqual([{ method: 1, amount: 1000, amountPaid: 1000, changeAmount: 0 }]);

    const prepaid = await loaded({ deposit: 2000 });
    prepaid.mock.onPost('/orders').reply(201, { id: 'o-2', status: 1 });
    await prepaid.model.createSale(prepaid.visit);
    const order = bodyOf(sent(prepaid.mock, 'post', '/orders')[0]);
    expect([order.items[0].unitPrice, order.payments]).toEqual([0, [{ method: 1, amount: 0 }]]);
    expect([asked, prepaid.asked]).toEqual([[], []]);
  });

  it('sends nothing when the payment is cancelled', async () => {
    const { mock, model, visit, settings } = await loaded();
    settings.pay = null;
    await model.createSale(visit);
    expect(sent(mock, 'post', '/orders')).toHaveLength(0);
    expect(model.actionError).toBe('');
  });

  it('says in a sentence when the sale did not complete, and shows no receipt', async () => {
    const { mock, model, visit, shown } = await loaded();
    mock.onPost('/orders').reply(201, { id: 'o-1', status: 0, totalAmount: 1160, amountPaid: 1000 });
    await model.createSale(visit);
    expect(model.actionError).toBe(
      `The sale of Haircut was recorded but not paid in full: the till's total is ${formatMoney(1160)} and ${formatMoney(1000)} was paid. Take the rest on the order under Transactions.`,
    );
    expect(shown).toEqual([]);
  });

  it('says what went wrong and leaves the visit unsold', async () => {
    const { mock, model, visit } = await loaded();
    mock.onPost('/orders').reply(409, { error: 'register_session_required', message: 'Open a register session before taking orders.' });
    await model.createSale(visit);
    expect(model.actionError).toBe('Open a register session before taking orders.');
    mock.onPost('/orders').networkError();
    mock.onPost('/orders').reply(201, {});
    await model.createSale(visit);
    expect(model.actionError).toBe('The till did not confirm the sale of Haircut. Look for it under Transactions before selling it again.');
  });
});

describe('reminders', () => {
  it.each([
    [202, { notification: { channel: 'in-app' }, status: 'queued' }, 'Sent via in-app: queued', 'info'],
    [200, { success: false, detail: 'No phone number' }, 'No phone number', 'danger'],
    [422, { error: 'notification_consent_missing', message: 'sms consent is not opted in for this customer' }, 'sms consent is not opted in for this customer', 'danger'],
    [500, {}, 'A server error occurred. Please try again.', 'danger'],
  ])('answer %s %j alerts %s', async (status, answer, message, tone) => {
    const { mock, model, alerts } = setup();
    mock.onPost('/appointments/a1/reminder/notify').reply(status, answer);
    mock.onGet('/appointments').reply(200, [HAIRCUT]);
    await model.load();
    await model.remind(model.appointments[0]);
    expect(sent(mock, 'post', '/appointments/a1/reminder/notify')[0].data).toBeUndefined();
    expect(alerts).toEqual([{ message, tone, title: 'Appointment reminder' }]);
  });
});

describe('salon calendar', () => {
  function calendar() {
    const http = axios.create();
    const mock = new MockAdapter(http);
    const model = new CalendarState({ api: createSalonApi({ http } as unknown as ApiClient), readError: screenMessage, now: () => NOW });
    model.locationId = 'loc-1';
    return { mock, model };
  }

  it('shows only the answer of the latest request', async () => {
    const { mock, model } = calendar();
    const answers: Array<(entries: unknown[]) => void> = [];
    mock.onGet('/salon/calendar').reply(() => new Promise((resolve) => answers.push((entries) => resolve([200, { appointments: entries }]))));
    model.day = '2026-04-30';
    const first = model.load();
    model.day = '2026-05-01';
    const second = model.load();
    expect(sent(mock, 'get', '/salon/calendar').map((request) => request.params.from)).toEqual([
      '2026-04-29T19:00:00.000Z',
      '2026-04-30T19:00:00.000Z',
    ]);
    answers[1]([HAIRCUT]);
    await second;
    answers[0]([OLD_TRIM]);
    await first;
    expect(model.entries.map((entry) => entry.appointmentId)).toEqual(['a1']);
    expect([model.loading, model.error]).toEqual([false, '']);
  });

  it('asks nothing without a location, and reads a failure', async () => {
    const { mock, model } = calendar();
    model.locationId = '';
    await model.load();
    expect(mock.history.get).toHaveLength(0);
    model.locationId = 'loc-1';
    mock.onGet('/salon/calendar').reply(200, { rows: [] });
    await model.load();
    expect(model.error).toBe('Calendar returned an unexpected response.');
    mock.onGet('/salon/calendar').networkError();
    await model.load();
    expect(model.error).toBe('Network Error');
  });
});

describe('a cleared day field', () => {
  it('asks nothing and shows nothing', async () => {
    const { mock, model } = setup();
    mock.onGet('/appointments').reply(200, [HAIRCUT]);
    model.day = '';
    await model.load();
    expect([mock.history.get.length, model.appointments, model.loading]).toEqual([0, [], false]);
  });
});
