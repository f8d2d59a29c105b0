process.env.TZ = 'Asia/Karachi';

import { describe, expect, it } from 'vitest';
import {
  appointmentActions,
  appointmentOf,
  appointmentsOfDay,
  bookingBody,
  dayBounds,
  dayFigures,
  emptyBookingForm,
  reminderOutcome,
  saleAmount,
  saleBody,
  visitMoneyLine,
  visitTotal,
  salonLocationId,
  type Appointment,
} from '../../src/core/screens/salon/salonRules';

const visit = (fields: Record<string, unknown> = {}): Appointment =>
  appointmentOf({ id: 'a1', serviceName: 'Haircut', servicePrice: 1500, scheduledAt: '2026-05-01T05:30:00.000Z', status: 1, ...fields });

describe('the chosen day', () => {
  it('runs from local midnight to its last millisecond', () => {
    const bounds = dayBounds('2026-05-01');
    expect([bounds.from, bounds.to]).toEqual(['2026-04-30T19:00:00.000Z', '2026-05-01T18:59:59.999Z']);
  });

  it('keeps the records that start within it, at the chosen location or none', () => {
    const records = [
      { id: 'midnight', scheduledAt: '2026-04-30T19:00:00.000Z', locationId: 'loc-1' },
      { id: 'last', scheduledAt: Date.parse('2026-05-01T18:59:59.999Z'), locationId: 'loc-1' },
      { id: 'next-midnight', scheduledAt: '2026-05-01T19:00:00.000Z', locationId: 'loc-1' },
      { id: 'before', scheduledAt: '2026-04-30T18:59:59.999Z', locationId: 'loc-1' },
      { id: 'elsewhere', scheduledAt: '2026-05-01T06:00:00.000Z', locationId: 'loc-2' },
      { id: 'nowhere', scheduledAt: '2026-05-01T07:00:00.000Z' },
      { id: 'no-time', locationId: 'loc-1' },
      { id: 'bad-time', scheduledAt: 'tomorrow', locationId: 'loc-1' },
      { scheduledAt: '2026-05-01T07:00:00.000Z' },
      'not a record',
    ];
    expect(appointmentsOfDay(records, dayBounds('2026-05-01'), 'loc-1').map((entry) => entry.id)).toEqual([
      'midnight',
      'last',
      'nowhere',
    ]);
  });

  it('counts the visits, the scheduled ones and the revenue of those neither cancelled nor missed', () => {
    const figures = dayFigures([
      visit({ status: 1, servicePrice: 1000 }),
      visit({ status: 2, servicePrice: 250.5 }),
      visit({ status: 3, servicePrice: 'x' }),
      visit({ status: 4, servicePrice: 900 }),
      visit({ status: 5, servicePrice: 800 }),
      visit({ status: '1', servicePrice: 100 }),
    ]);
    expect(figures).toEqual({ today: 6, scheduled: 2, revenue: 1350.5 });
  });

  it('takes the selected location, else the first active one, else the first', () => {
    const locations = [
      { id: 'closed', isActive: false },
      { id: 'open', isActive: true },
    ];
    expect(salonLocationId('chosen', locations)).toBe('chosen');
    expect(salonLocationId('', locations)).toBe('open');
    expect(salonLocationId('', [locations[0]])).toBe('closed');
    expect(salonLocationId('', [])).toBe('');
  });
});

describe('booking body', () => {
  const form = (fields: Record<string, string>) => ({ ...emptyBookingForm(new Date('2026-05-01T05:30:00Z')), serviceName: 'Haircut', ...fields });

  it.each([
    ['empty price, duration and deposit', { servicePrice: '', durationMinutes: '', deposit: '' }, { servicePrice: 0, durationMinutes: 60, deposit: 0 }],
    ['typed figures', { servicePrice: '1500', durationMinutes: '45', deposit: '500.25' }, { servicePrice: 1500, durationMinutes: 45, deposit: 500.25 }],
  ])('%s', (_, fields, expected) => {
    expect(bookingBody(form(fields), 'loc-1')).toMatchObject(expected);
  });

  it('sends the local time as ISO and leaves out an empty customer and notes', () => {
    expect(bookingBody(form({ scheduledAt: '2026-05-01T10:30' }), 'loc-1')).toEqual({
      locationId: 'loc-1',
      serviceName: 'Haircut',
      servicePrice: 0,
      scheduledAt: '2026-05-01T05:30:00.000Z',
      durationMinutes: 60,
      deposit: 0,
    });
    const withCustomer = bookingBody(form({ customerId: 'c1', notes: 'Short on the sides' }), 'loc-1');
    expect(Object.keys(withCustomer!)).toEqual([
      'locationId',
      'customerId',
      'serviceName',
      'servicePrice',
      'scheduledAt',
      'durationMinutes',
      'notes',
      'deposit',
    ]);
  });

  it('sends nothing for a time it cannot read', () => {
    expect(bookingBody(form({ scheduledAt: '' }), 'loc-1')).toBeNull();
  });
});

describe('the service sale', () => {
  it.each([
    [1500, 500, 1000],
    [1000, 1500, 0],
    [99.99, 0, 99.99],
  ])('price %s less deposit %s is %s', (servicePrice, deposit, amount) => {
    expect(saleAmount(visit({ servicePrice, deposit }))).toBe(amount);
  });

  it('is a cash sale of the balance on the visit\'s own line, keyed by the visit and its total', () => {
    expect(saleBody(visit({ deposit: 500, customerId: 'c1' }), 0.17, { method: 1, amount: 1170 })).toEqual({
      idempotencyKey: 'appointment-sale:a1:117000',
      customerId: 'c1',
      appointmentId: 'a1',
      items: [{ productId: 'a1', productName: 'Haircut', quantity: 1, unitPrice: 1000, taxRate: 0.17, lineTotal: 1000 }],
      discountAmount: 0,
      payments: [{ method: 1, amount: 1170 }],
    });
    expect(saleBody(visit(), 0, null)).not.toHaveProperty('customerId');
  });

  it.each([
    [1000, 0, 0, 1000],
    [1000, 500, 0.17, 585],
    [799.99, 0, 0.17, 935.99],
    [500, 800, 0.17, 0],
  ])('price %s, deposit %s at rate %s is tendered as %s', (servicePrice, deposit, rate, total) => {
    expect(visitTotal(visit({ servicePrice, deposit }), rate)).toBe(total);
  });

  it('shows the price, the deposit and the balance on the card', () => {
    expect(visitMoneyLine(visit({ servicePrice: 1500, deposit: 500 }), (value) => value.toFixed(2))).toBe(
      'Price 1500.00 · Deposit 500.00 · Balance 1000.00',
    );
  });

  it.each([
    ['scheduled with a customer, owner', { status: 1, customerId: 'c1' }, 1, { createSale: true, remind: true }],
    ['scheduled with a customer, manager', { status: 1, customerId: 'c1' }, 2, { createSale: true, remind: true }],
    ['scheduled with a customer, cashier', { status: 1, customerId: 'c1' }, 3, { createSale: true, remind: false }],
    ['walk-in', { status: 1 }, 1, { createSale: true, remind: false }],
    ['in progress', { status: 2, customerId: 'c1' }, 1, { createSale: true, remind: false }],
    ['completed', { status: 3 }, 1, { createSale: true, remind: false }],
    ['sold', { status: 3, orderId: 'o1' }, 1, { createSale: false, remind: false }],
    ['cancelled', { status: 4, customerId: 'c1' }, 1, { createSale: false, remind: false }],
    ['no-show', { status: 5 }, 1, { createSale: false, remind: false }],
  ])('%s', (_, fields, role, expected) => {
    expect(appointmentActions(visit(fields), role)).toEqual(expected);
  });
});

describe('reminder answers', () => {
  it.each([
    [{ success: true, channel: 'sms', detail: '' }, 'Sent via sms: OK', 'info'],
    [{ success: true, channel: 'whatsapp', detail: 'Delivered' }, 'Sent via whatsapp: Delivered', 'info'],
    [{ success: false, detail: 'x' }, 'x', 'danger'],
    [{ success: false }, 'Failed', 'danger'],
    [{ notification: { channel: 'in-app' }, status: 'queued' }, 'Sent via in-app: queued', 'info'],
    [{ success: 'no', channel: 'sms' }, 'Sent via sms: OK', 'info'],
  ])('%j', (answer, message, tone) => {
    expect(reminderOutcome(answer)).toEqual({ message, tone });
  });
});
