import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createKitchenApi } from '../../src/core/api/resources/kitchen';
import { createOrdersApi } from '../../src/core/api/resources/orders';
import type { ApiClient } from '../../src/core/api/createApiClient';
import {
  isLate,
  kitchenFigures,
  laneTickets,
  lineFrom,
  stationLabel,
  ticketsFrom,
  ticketTitle,
  visibleTickets,
} from '../../src/core/kitchen/kitchenTickets';
import { forgetKitchenState, KitchenState } from '../../src/core/kitchen/kitchenState.svelte';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');

describe('kitchen tickets', () => {
  it.each([
    [{ status: 0 }, 1],
    [{ kitchenStatus: 3, status: 1 }, 3],
    [{}, 1],
  ])('reads the status of %o as %i', (line, status) => {
    expect(lineFrom(line, 'o1', 0)?.status).toBe(status);
  });

  it.each([
    [null, 'Expo'],
    [0, 'Expo'],
    [-1, 'Expo'],
    [2, 'Grill'],
    [5, 'Dessert'],
    [9, 'Station 9'],
  ])('labels station %s "%s"', (station, label) => {
    expect(stationLabel(station)).toBe(label);
  });

  it('reads a line with its fallbacks', () => {
    expect(lineFrom({ name: 'Tea', qty: 0, kitchenStation: '2', sku: 'T-1', modifiers: [{ name: 'Hot' }, 'Extra'], notes: ' no ice ' }, 'o1', 3)).toEqual({
      orderItemId: 'o1:3',
      itemCode: 'T-1',
      productName: 'Tea',
      quantity: 1,
      course: 1,
      seat: null,
      station: 2,
      status: 1,
      notes: 'no ice',
      modifiers: ['Hot', 'Extra'],
    });
  });

  it.each([
    ['the table name', { tableName: 'T4', seatLabel: 'Table 4', receiptNumber: 'R1', orderId: 'order-123456789' }, 'T4'],
    ['the seat label', { tableName: null, seatLabel: 'Table 4', receiptNumber: 'R1', orderId: 'order-123456789' }, 'Table 4'],
    ['the receipt', { tableName: null, seatLabel: null, receiptNumber: 'R1', orderId: 'order-123456789' }, 'R1'],
    ['the order id', { tableName: null, seatLabel: null, receiptNumber: null, orderId: 'order-123456789' }, 'Order order-12'],
  ])('titles a card by %s', (_case, ticket, title) => {
    expect(ticketTitle(ticket)).toBe(title);
  });

  it('is late from exactly 18 minutes of age', () => {
    expect(isLate(NOW - 18 * 60_000, NOW)).toBe(true);
    expect(isLate(NOW - (18 * 60_000 - 1000), NOW)).toBe(false);
    expect(isLate(NOW + 60_000, NOW)).toBe(false);
  });

  it('drops tickets without an order id or lines, and shows a chosen station, overrides and lanes', () => {
    const tickets = ticketsFrom(
      [
        { orderId: 'o1', createdAt: new Date(NOW - 20 * 60_000).toISOString(), items: [
          { orderItemId: 'a', kitchenStation: 2, kitchenStatus: 1 },
          { orderItemId: 'b', kitchenStation: 0, kitchenStatus: 2 },
          { orderItemId: 'c', kitchenStation: 2, kitchenStatus: 4 },
        ] },
        { orderId: 'o2', items: [] },
        { items: [{ orderItemId: 'x' }] },
      ],
      NOW,
    );
    expect(tickets.map((ticket) => ticket.orderId)).toEqual(['o1']);
    expect(visibleTickets(tickets, new Map(), 2)[0].items.map((line) => line.orderItemId)).toEqual(['a']);
    const shown = visibleTickets(tickets, new Map([['a', 3], ['c', 2]]), undefined);
    expect(laneTickets(shown, 2)[0].items.map((line) => line.orderItemId)).toEqual(['b', 'c']);
    expect(laneTickets(shown, 1)).toEqual([]);
    expect(kitchenFigures(shown, NOW)).toEqual({ tickets: 1, items: 3, new: 0, cooking: 2, ready: 1, late: 1 });
  });
});

describe('the kitchen display', () => {
  const http = axios.create();
  let mock: MockAdapter;
  beforeEach(() => {
    mock = new MockAdapter(http);
    forgetKitchenState();
  });
  afterEach(() => mock.restore());

  function kitchenFor() {
    const client = { http } as unknown as ApiClient;
    const highlight = vi.fn();
    const state = new KitchenState({ kitchen: createKitchenApi(client), orders: createOrdersApi(client), highlight, now: () => NOW });
    return { state, highlight };
  }
  const OPEN_ORDER = { id: 'order-1', createdAt: NOW, items: [{ id: 'l1', productName: 'Chai', quantity: 1, kitchenStatus: 0 }] };

  it.each([
    ['no tickets', [], 'reg-1', ['order-1'], 1],
    ['only tickets without lines', [{ orderId: 'k1', items: [] }], 'reg-1', ['order-1'], 1],
    ['no register', [], '', [], 0],
    ['a usable ticket', [{ orderId: 'k1', items: [{ orderItemId: 'x' }] }], 'reg-1', ['k1'], 0],
  ])('falls back to the open orders on %s only with a register', async (_case, tickets, registerId, shown, openReads) => {
    mock.onGet('/kitchen/tickets').reply(200, tickets);
    mock.onGet('/orders/register/reg-1/open').reply(200, [OPEN_ORDER]);
    const { state } = kitchenFor();
    await state.open(registerId);
    expect(state.shown.map((ticket) => ticket.orderId)).toEqual(shown);
    expect(mock.history.get.filter((request) => request.url?.endsWith('/open'))).toHaveLength(openReads);
    if (openReads > 0) expect(mock.history.get.find((request) => request.url?.endsWith('/open'))?.params).toEqual({ limit: 200 });
  });

  it('shows the asked status while its request runs, then what the till stored, and a failure through its sentence', async () => {
    let release: () => void = () => {};
    mock.onGet('/kitchen/tickets').reply(() => [200, [{ orderId: 'o1', items: [{ orderItemId: 'l1', kitchenStatus: 1 }, { orderItemId: 'l2', kitchenStatus: 1 }] }]]);
    mock.onPost('/kitchen/items/l1/status').reply(() => new Promise((resolve) => (release = () => resolve([200, {}]))));
    mock.onPost('/kitchen/orders/o1/bump').reply(403, { error: 'permission_required', message: 'Kitchen access is required.' });
    const { state, highlight } = kitchenFor();
    await state.open('reg-1');
    const advancing = state.advanceLine(state.shown[0].items[0], 2);
    // A refresh answering before the till wrote the line does not undo the tap.
    await state.load();
    expect(state.shown[0].items.map((entry) => entry.status)).toEqual([2, 1]);
    await vi.waitFor(() => expect(mock.history.post).toHaveLength(1));
    release();
    await advancing;
    expect(JSON.parse(mock.history.post[0].data)).toEqual({ status: 2 });
    expect(highlight).toHaveBeenCalledWith('l1');
    // The till still holds New: what it stored is what the screen shows.
    expect(state.shown[0].items.map((entry) => entry.status)).toEqual([1, 1]);
    await state.bump(state.shown[0], 4);
    expect(state.error).toBe('Kitchen access is required.');
    expect(JSON.parse(mock.history.post[1].data)).toEqual({ status: 4 });
    expect(state.shown[0].items.map((entry) => entry.status)).toEqual([1, 1]);
  });

  it('moves a ticket by the stored state after "Serve all" on another lane\'s part of it', async () => {
    const stored: Record<string, number> = { l1: 1, l2: 1 };
    const lines = () => Object.entries(stored).map(([orderItemId, kitchenStatus]) => ({ orderItemId, kitchenStatus }));
    mock.onGet('/kitchen/tickets').reply(() => [200, lines().some((line) => line.kitchenStatus < 4) ? [{ orderId: 'o1', items: lines().filter((line) => line.kitchenStatus < 4) }] : []]);
    mock.onGet('/orders/register/reg-1/open').reply(() => [200, [{ id: 'o1', items: lines().map((line) => ({ id: line.orderItemId, kitchenStatus: line.kitchenStatus })) }]]);
    mock.onPost(/\/kitchen\/items\/(.+)\/status/).reply((config) => {
      stored[config.url!.split('/')[3]] = JSON.parse(config.data).status;
      return [200, {}];
    });
    mock.onPost('/kitchen/orders/o1/bump').reply((config) => {
      for (const key of Object.keys(stored)) stored[key] = JSON.parse(config.data).status;
      return [200, {}];
    });
    const { state } = kitchenFor();
    await state.open('reg-1');
    await state.advanceLine(state.shown[0].items[0], 2);
    const newLane = laneTickets(state.shown, 1);
    expect(laneTickets(state.shown, 2).map((ticket) => ticket.orderId)).toEqual(['o1']);
    await state.bump(newLane[0], 4);
    expect(state.shown).toEqual([]);
  });

  it('shows the station\'s cached tickets at once and asks the till for that station', async () => {
    mock.onGet('/kitchen/tickets').reply((config) => [200, [{ orderId: `s${config.params?.station ?? 'all'}`, items: [{ orderItemId: 'x', kitchenStation: config.params?.station ?? 1 }] }]]);
    const { state } = kitchenFor();
    await state.open('reg-1');
    await state.setStation('2');
    expect(state.shown.map((ticket) => ticket.orderId)).toEqual(['s2']);
    mock.onGet('/kitchen/tickets').reply(() => new Promise(() => {}));
    void state.setStation('all');
    expect(state.tickets.map((ticket) => ticket.orderId)).toEqual(['sall']);
  });
});
