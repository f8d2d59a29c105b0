process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { describe, expect, it, vi } from 'vitest';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createHotelApi } from '../../src/core/screens/hotel/hotelApi';
import { BOOKING_INCOMPLETE, LOCATION_FIRST, NO_RATE_PLAN } from '../../src/core/screens/hotel/hotelRules';
import { FrontDeskState, HousekeepingState, ReservationsState } from '../../src/core/screens/hotel/hotelState.svelte';

// Tuesday 12 May 2026, 09:30 in Karachi.
const NOW = new Date('2026-05-12T04:30:00.000Z');

function hotel() {
  const http = axios.create();
  const mock = new MockAdapter(http);
  const highlight = { highlight: vi.fn() };
  return { api: createHotelApi(http), mock, highlight };
}

const posts = (mock: MockAdapter) => mock.history.post.map((request) => [request.url, JSON.parse(request.data ?? 'null')]);
const gets = (mock: MockAdapter) => mock.history.get.map((request) => request.url);

describe('the front desk', () => {
  it('opens a folio for a stay without one, loads it, reloads the stays and marks the selection', async () => {
    const { api, mock, highlight } = hotel();
    const ali = { id: 'r1', guestName: 'Ali Raza', locationId: 'L1', status: 2 };
    mock.onGet('/hotel/reservations').reply(200, [ali, { id: 'r2', locationId: 'L2' }]);
    mock.onPost('/hotel/folios/open').reply(200, { id: 'f-123', status: 1, charges: [], payments: [] });
    mock.onGet('/hotel/folios/f-123').reply(200, { id: 'f-123', balance: 0, currency: 'PKR', charges: [], payments: [] });
    const desk = new FrontDeskState(api, screenMessage, highlight, NOW);
    expect(desk.date).toBe('2026-05-12');

    await desk.load('L1');
    expect(mock.history.get[0].params).toEqual({ from: '2026-05-11T19:00:00.000Z', to: '2026-05-12T18:59:59.999Z' });
    expect(desk.stays.map((stay) => stay.id)).toEqual(['r1']);
    desk.select(desk.stays[0]);
    expect(desk.folio).toBeNull();

    await desk.openFolio(desk.stays[0], 'L1');
    expect(posts(mock)).toEqual([['/hotel/folios/open', { reservationId: 'r1' }]]);
    expect(gets(mock)).toEqual(['/hotel/reservations', '/hotel/folios/f-123', '/hotel/reservations']);
    expect(desk.folio).toEqual({ balance: 0, currency: 'PKR', charges: [], payments: [] });
    expect(desk.selected).toEqual({ ...ali, folioId: 'f-123' });
    expect(desk.folioBusy).toBe(false);
    expect(highlight.highlight).toHaveBeenCalledWith('r1');

    // A stay that names its folio only loads it.
    await desk.openFolio({ id: 'r3', folioId: 'f-123' }, 'L1');
    expect(mock.history.post).toHaveLength(1);
    expect(gets(mock).at(-1)).toBe('/hotel/folios/f-123');
  });

  it('keeps the folio shown when a later folio load fails, and says why', async () => {
    const { api, mock, highlight } = hotel();
    mock.onGet('/hotel/folios/f1').reply(200, { balance: '12.5', currency: 'PKR' });
    mock.onGet('/hotel/folios/f2').reply(500, {});
    mock.onPost('/hotel/folios/open').reply(400);
    const desk = new FrontDeskState(api, screenMessage, highlight, NOW);
    desk.select({ id: 'r1', folioId: 'f1' });
    await vi.waitFor(() => expect(desk.folio?.balance).toBe(12.5));

    desk.select({ id: 'r2', folioId: 'f2' });
    await vi.waitFor(() => expect(desk.error).toBe('A server error occurred. Please try again.'));
    expect(desk.folio?.balance).toBe(12.5);

    await desk.openFolio({ id: 'r4' }, 'L1');
    expect(desk.error).toBe('Could not open folio');
    expect(highlight.highlight).not.toHaveBeenCalled();
  });
});

describe('the reservations screen', () => {
  function screen() {
    const parts = hotel();
    parts.mock.onGet('/hotel/room-types').reply(200, [{ id: 'single', name: 'Single' }, { id: 'deluxe', name: 'Deluxe' }]);
    parts.mock.onGet('/hotel/rate-plans').reply(200, [{ id: 'rack', roomTypeId: 'deluxe' }]);
    parts.mock.onGet('/hotel/reservations').reply(200, [{ id: 'x', locationId: 'L1' }, { id: 'y', locationId: 'L9' }]);
    parts.mock.onPost('/hotel/reservations').reply(201, { id: 'new-1' });
    const model = new ReservationsState(parts.api, screenMessage, parts.highlight, () => NOW);
    return { ...parts, model };
  }

  it('starts from today, chooses the first room type, and asks nothing without a store', async () => {
    const { mock, model } = screen();
    expect([model.from, model.to, model.checkIn, model.checkOut]).toEqual(['2026-05-12', '2026-05-26', '2026-05-12T14:00', '2026-05-13T11:00']);
    await model.loadChoices();
    expect(model.roomTypeId).toBe('single');
    model.rows = [{ id: 'old' }];
    await model.load('');
    expect(model.rows).toEqual([]);
    expect(gets(mock)).not.toContain('/hotel/reservations');
    await model.load('L1');
    expect(model.rows.map((row) => row.id)).toEqual(['x']);
    expect(mock.history.get.at(-1)?.params).toEqual({ from: '2026-05-11T19:00:00.000Z', to: '2026-05-26T18:59:59.999Z' });
  });

  it('checks the form in order, sends nothing while it fails, and highlights the new booking', async () => {
    const { mock, model, highlight } = screen();
    await model.loadChoices();
    await model.create('');
    expect(model.error).toBe(LOCATION_FIRST);
    await model.create('L1');
    expect(model.error).toBe(BOOKING_INCOMPLETE);
    model.guestName = 'Ali Raza';
    await model.create('L1');
    // The first room type has no rate plan on this till: the screen says where plans come from.
    expect(model.error).toBe(NO_RATE_PLAN);
    expect(mock.history.post).toHaveLength(0);

    model.roomTypeId = 'deluxe';
    await model.create('L1');
    expect(model.error).toBeNull();
    expect(posts(mock)).toEqual([
      [
        '/hotel/reservations',
        {
          locationId: 'L1',
          guestName: 'Ali Raza',
          roomTypeId: 'deluxe',
          ratePlanId: 'rack',
          checkIn: '2026-05-12T09:00:00.000Z',
          checkOut: '2026-05-13T06:00:00.000Z',
          adults: 1,
          children: 0,
          status: 2,
        },
      ],
    ]);
    expect(model.guestName).toBe('');
    expect(gets(mock).at(-1)).toBe('/hotel/reservations');
    expect(highlight.highlight).toHaveBeenCalledWith('new-1');
  });
});

describe('housekeeping', () => {
  it('starts a task only for a signed-in user, completes with {}, and names rooms by number', async () => {
    const { api, mock, highlight } = hotel();
    mock.onGet('/hotel/rooms').reply(200, [{ id: 'room-1', number: '101' }]);
    mock.onGet('/hotel/housekeeping').reply(200, [{ id: 't1', roomId: 'room-1', status: 1 }, { id: 't2', roomId: 'room-9', status: 2 }]);
    mock.onPost(/\/start$|\/complete$/).reply(200, {});
    const model = new HousekeepingState(api, screenMessage, highlight);
    await model.load();
    expect(model.tasks.map((task) => model.roomOf(task))).toEqual(['Room 101', 'Room room-9']);

    await model.start(model.tasks[0], '');
    expect(model.error).toBe('Signed-in user id missing — re-login and try again.');
    expect(mock.history.post).toHaveLength(0);

    await model.start(model.tasks[0], 'owner-1');
    await model.complete(model.tasks[1]);
    expect(posts(mock)).toEqual([
      ['/hotel/housekeeping/t1/start', { staffId: 'owner-1' }],
      ['/hotel/housekeeping/t2/complete', {}],
    ]);
    expect(model.error).toBeNull();
    expect(highlight.highlight.mock.calls).toEqual([['t1'], ['t2']]);
  });
});
