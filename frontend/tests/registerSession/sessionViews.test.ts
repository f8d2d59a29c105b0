process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { describe, expect, it } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createRegisterSessionsApi } from '../../src/core/api/resources/registerSessions';
import type { RegisterSession } from '../../src/core/registerSession/registerSessionStore.svelte';
import {
  amountOf,
  historyCard,
  historyTitle,
  MINUS,
  paymentSources,
  runningLines,
  sessionClock,
  sessionList,
  zSummary,
} from '../../src/core/registerSession/sessionViews';

const at = (text: string) => Date.parse(text);
const session = (fields: Partial<RegisterSession>): RegisterSession => ({ id: 's-1', registerId: 'reg-1', status: 1, ...fields });

describe('the session clock', () => {
  const now = at('2026-12-14T09:00:00+05:00');
  it.each([
    ['opened 30 s before the hour', '2026-12-14T08:59:30+05:00', '00:00', ':30'],
    ['opened 26 h 5 min earlier', '2026-12-13T06:55:00+05:00', '26:05', ':00'],
    ['without an opening time', undefined, '00:00', ':00'],
    ['with an unreadable opening time', 'x', '00:00', ':00'],
    ['opened in the future', '2026-12-14T09:00:05+05:00', '00:00', ':00'],
  ])('%s', (_case, openedAt, main, seconds) => {
    expect(sessionClock(openedAt, now)).toEqual({ main, seconds });
  });
});

describe('the history cards', () => {
  it.each([
    [0.004, 'Balanced', 0],
    [-0.004, 'Balanced', 0],
    [-2.5, 'Short', 2.5],
    [3, 'Over', 3],
    [undefined, 'Balanced', 0],
  ])('variance %s reads %s %s', (variance, kind, amount) => {
    expect(historyCard(session({ variance })).badge).toEqual({ kind, amount });
  });

  it('shows the local span, and 0 for missing money', () => {
    const card = historyCard(
      session({ openedAt: '2026-12-14T04:00:00Z', closedAt: '2026-12-14T12:30:00Z', openingFloat: 600, cashSales: 100, expectedCash: 700 }),
    );
    expect(card).toMatchObject({ span: '14 Dec 09:00 → 17:30', openingFloat: 600, cashSales: 100, expectedCash: 700, countedCash: 0 });
    expect(historyCard(session({ openedAt: '2026-12-14T04:00:00Z', closedAt: null })).span).toBe('14 Dec 09:00');
    expect(historyCard(session({ openedAt: 'x' })).span).toBe('—');
  });

  it('titles the list by its length, and reads only lists of sessions', () => {
    expect([historyTitle(1), historyTitle(3)]).toEqual(['Last 1 session', 'Last 3 sessions']);
    expect(sessionList({ id: 's-1' })).toEqual([]);
    expect(sessionList([{ id: 's-1' }, null, 'x', [1]])).toEqual([{ id: 's-1' }]);
  });
});

describe('the running lines', () => {
  const labels = (fields: Partial<RegisterSession>) =>
    runningLines(session(fields)).map((line) => [line.label, line.sign, line.amount]);

  it.each([
    ['nothing moved', {}, []],
    ['refunds', { cashRefunds: 5 }, [['Cash refunds', MINUS, 5]]],
    ['more in than out', { cashIn: 30, cashOut: 10 }, [['Cash movements', '+', 20]]],
    ['more out than in', { cashIn: 10, cashOut: 60 }, [['Cash movements', MINUS, 50]]],
    ['movements that cancel out', { cashIn: 0.1, cashOut: 0.1 }, []],
  ])('%s', (_case, fields, extra) => {
    expect(labels({ openingFloat: 600, cashSales: 100, ...fields })).toEqual([
      ['Cash at open', '', 600],
      ['Cash sales', '+', 100],
      ...extra,
    ]);
  });
  it('writes the minus sign as U+2212', () => expect(MINUS).toBe('\u2212'));
});

describe('the Z summary', () => {
  it('falls back to the cash figures for the all-method totals and reads payment sources', () => {
    expect(zSummary(session({ openingFloat: 600, cashSales: 100, cashRefunds: 5, cashIn: 0, cashOut: 50, expectedCash: 645 })))
      .toEqual({
        opening: 600,
        allSales: 100,
        allRefunds: 5,
        movements: -50,
        expected: 645,
        cashSales: 100,
        cashRefunds: 5,
        nonCashSales: 0,
        nonCashRefunds: 0,
      });
    expect(zSummary(session({ totalSales: 180, cashSales: 100, totalRefunds: 0, cashRefunds: 5 }))).toMatchObject({
      allSales: 180,
      allRefunds: 0,
    });
    expect(paymentSources(session({}))).toEqual([]);
    expect(
      paymentSources(
        session({ paymentBreakdown: [{ method: 2, total: 50, refunds: 5 }, { method: 1, sales: 70, refunds: 0, net: 60 }] }),
      ),
    ).toEqual([
      { method: '2', sales: 50, refunds: 5, net: 45 },
      { method: '1', sales: 70, refunds: 0, net: 60 },
    ]);
  });

  it.each([
    ['', 0],
    [null, 0],
    ['12.5', 12.5],
    [Number.NaN, 0],
    [-0, 0],
  ])('sends the field value %s as %s', (value, amount) => {
    expect(Object.is(amountOf(value), amount)).toBe(true);
  });
});

describe('the register session requests', () => {
  it('sends recent with limit 5 unless given, the movement and the close', async () => {
    const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
    const mock = new MockAdapter(http);
    const api = createRegisterSessionsApi({ http } as unknown as ApiClient);
    mock.onGet('/registersessions/recent').reply((config) => [200, config.params]);
    mock.onPost('/registersessions/s%2F1/cash-movements').reply((config) => [200, JSON.parse(config.data)]);
    mock.onPost('/registersessions/s-1/close').reply((config) => [200, JSON.parse(config.data)]);
    expect(await api.recent('reg-1')).toEqual({ registerId: 'reg-1', limit: 5 });
    expect(await api.recent('reg-1', 2)).toEqual({ registerId: 'reg-1', limit: 2 });
    expect(await api.cashMovement('s/1', { type: 2, amount: 50, reason: 'Manual cash movement' })).toEqual({
      type: 2,
      amount: 50,
      reason: 'Manual cash movement',
    });
    expect(await api.close('s-1', { countedCash: 0, notes: null })).toEqual({ countedCash: 0, notes: null });
  });
});
