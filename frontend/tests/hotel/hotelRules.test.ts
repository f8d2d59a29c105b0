process.env.TZ = 'Asia/Karachi';

import { describe, expect, it } from 'vitest';
import {
  addDays,
  amountText,
  BOOKING_INCOMPLETE,
  NO_RATE_PLAN,
  bookingBody,
  bookedGuestOf,
  checkInOf,
  checkOutOf,
  dayRange,
  folioView,
  guestOf,
  LOCATION_FIRST,
  rangeQuery,
  reservationStatusLabel,
  roomTiles,
  staysAt,
  taskAction,
  taskStatusLabel,
} from '../../src/core/screens/hotel/hotelRules';

// Tuesday 12 May 2026, 09:30 in Karachi.
const NOW = new Date('2026-05-12T04:30:00.000Z');

describe('days and times', () => {
  it('sends the local day as UTC texts, and nothing for an empty field', () => {
    expect(dayRange('2026-05-01')).toEqual({ from: '2026-04-30T19:00:00.000Z', to: '2026-05-01T18:59:59.999Z' });
    expect(rangeQuery('2026-05-01', '2026-05-15')).toEqual({ from: '2026-04-30T19:00:00.000Z', to: '2026-05-15T18:59:59.999Z' });
    expect(dayRange('')).toEqual({});
    expect(dayRange('2026-02-30')).toEqual({});
    expect(addDays('2026-12-25', 14)).toBe('2027-01-08');
  });

  it.each([
    ['milliseconds', { checkIn: Date.parse('2026-05-01T09:00:00Z'), checkOut: Date.parse('2026-05-03T06:00:00Z') }],
    ['texts', { checkIn: '2026-05-01T09:00:00Z', checkOut: '2026-05-03T06:00:00.000Z' }],
    ['the *At fields', { checkIn: null, checkInAt: '2026-05-01T09:00:00Z', checkOutAt: Date.parse('2026-05-03T06:00:00Z') }],
  ])('reads stay times given as %s', (_name, stay) => {
    expect(checkInOf(stay)?.toISOString()).toBe('2026-05-01T09:00:00.000Z');
    expect(checkOutOf(stay)?.toISOString()).toBe('2026-05-03T06:00:00.000Z');
  });

  it('reads no time from an unreadable one', () => {
    expect(checkInOf({ checkIn: 'soon' })).toBeNull();
    expect(checkOutOf({})).toBeNull();
  });
});

describe('folio answers', () => {
  it.each([
    ['numeric text balance', { balance: '12.5', currency: 'PKR' }, '12.50', 'PKR'],
    ['nothing', null, '0.00', ''],
    ['a nested Folio', { Folio: { balance: 3, currency: 'USD' } }, '3.00', 'USD'],
    ['a nested folio before the answer', { balance: 99, folio: { balance: 7 } }, '7.00', ''],
    ['a balance that is no number', { balance: 'n/a' }, '0.00', ''],
  ])('%s', (_name, answer, balance, currency) => {
    const view = folioView(answer);
    expect(amountText(view.balance)).toBe(balance);
    expect(view.currency).toBe(currency);
  });

  it('totals charges by totalAmount, else amount, else 0, and reads capitalised lists', () => {
    const view = folioView({
      Charges: [
        { id: 'c1', description: 'Room', totalAmount: 115, amount: 100 },
        { id: 'c2', description: 'Minibar', amount: 40 },
        { id: 'c3', description: 'Note' },
      ],
      Payments: [{ id: 'p1', amount: '50' }],
    });
    expect(view.charges.map((charge) => [charge.description, amountText(charge.amount)])).toEqual([
      ['Room', '115.00'],
      ['Minibar', '40.00'],
      ['Note', '0.00'],
    ]);
    expect(view.payments.map((payment) => amountText(payment.amount))).toEqual(['50.00']);
    expect(folioView({ charges: [], payments: [] })).toEqual({ balance: 0, currency: '', charges: [], payments: [] });
  });
});

describe('rooms, stays and tasks', () => {
  it('counts active rooms only, by the engine numbers', () => {
    const rooms = [
      { status: 1, isActive: 1 },
      { status: 1, isActive: true },
      { status: 1, isActive: 0 },
      { status: 1, isActive: false },
      { status: 1 },
      { status: 3, isActive: 1 },
      { status: 5, isActive: 1 },
    ];
    expect(roomTiles(rooms).map((tile) => [tile.label, tile.count])).toEqual([
      ['Available', 2],
      ['Occupied', 0],
      ['Dirty', 1],
      ['Out of order', 0],
      ['Reserved', 1],
    ]);
  });

  it('keeps the stays of the store and of no store; all of them without a store', () => {
    const stays = [{ id: 'a', locationId: 'L1' }, { id: 'b' }, { id: 'c', locationId: null }, { id: 'd', locationId: 'L2' }];
    expect(staysAt(stays, 'L1').map((stay) => stay.id)).toEqual(['a', 'b', 'c']);
    expect(staysAt(stays, '').map((stay) => stay.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  it.each([
    [{ id: 'r1', guestName: 'Sara', reservationNumber: 'RES-1' }, 'Sara', 'Sara'],
    [{ id: 'r1', guestName: ' ', reservationNumber: 'RES-1' }, 'RES-1', 'RES-1'],
    [{ id: 'r1' }, 'r1', ''],
  ])('shows %j as %j (reservations table %j)', (stay, guest, booked) => {
    expect(guestOf(stay)).toBe(guest);
    expect(bookedGuestOf(stay)).toBe(booked);
  });

  it.each([
    [1, 'Pending', 'Start'],
    [2, 'In progress', 'Complete'],
    [3, 'Done', null],
    [4, 'Skipped', null],
    [9, '9', null],
  ])('task status %j reads %j with button %j', (status, label, action) => {
    expect(taskStatusLabel(status)).toBe(label);
    expect(taskAction(status)).toBe(action);
  });

  it('labels reservation statuses and shows others as they are', () => {
    expect([1, 2, 3, 4, 5, 6, 8, 'held'].map(reservationStatusLabel)).toEqual([
      'Tentative',
      'Confirmed',
      'Checked in',
      'Checked out',
      'No-show',
      'Cancelled',
      '8',
      'held',
    ]);
  });
});

describe('new reservations', () => {
  const PLANS = [
    { id: 'rp-suite', roomTypeId: 'suite' },
    { id: 'rp-rack', roomTypeId: 'deluxe' },
    { id: 'rp-promo', roomTypeId: 'deluxe' },
  ];
  const FIELDS = { locationId: 'L1', guestName: ' Ali Raza ', roomTypeId: 'deluxe', checkIn: '2026-05-12T14:00', checkOut: '2026-05-13T11:00' };

  it.each([
    ['no store, before any other check', { locationId: '', guestName: '' }, LOCATION_FIRST],
    ['a blank guest', { guestName: '   ' }, BOOKING_INCOMPLETE],
    ['no room type', { roomTypeId: '' }, BOOKING_INCOMPLETE],
    ['a room type without a rate plan', { roomTypeId: 'single' }, NO_RATE_PLAN],
  ])('refuses %s', (_name, change, error) => {
    expect(bookingBody({ ...FIELDS, ...change }, PLANS, NOW)).toEqual({ error });
  });

  it('books the first rate plan of the room type with the local times as UTC', () => {
    expect(bookingBody(FIELDS, PLANS, NOW)).toEqual({
      body: {
        locationId: 'L1',
        guestName: 'Ali Raza',
        roomTypeId: 'deluxe',
        ratePlanId: 'rp-rack',
        checkIn: '2026-05-12T09:00:00.000Z',
        checkOut: '2026-05-13T06:00:00.000Z',
        adults: 1,
        children: 0,
        status: 2,
      },
    });
  });

  it.each(['', 'tomorrow', '2026-02-30T10:00', '2026-05-12T25:00'])('takes the current time for the time %j', (value) => {
    const booking = bookingBody({ ...FIELDS, checkIn: value }, PLANS, NOW);
    expect(booking.body?.checkIn).toBe(NOW.toISOString());
  });
});
