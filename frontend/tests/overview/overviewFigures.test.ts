process.env.TZ = 'Asia/Karachi';

import { describe, expect, it } from 'vitest';
import { loadFailureText } from '../../src/core/screens/overview/cachedLoad.svelte';
import { hospitalFigures } from '../../src/core/screens/overview/hospitalFigures';
import { overviewFigures, stockList, type OrderSummary } from '../../src/core/screens/overview/overviewFigures';
import {
  allowedQuickLinks,
  overviewProfile,
  quickLinkSection,
} from '../../src/core/screens/overview/overviewProfiles';

// Monday 14 December 2026, noon in Karachi.
const NOW = new Date('2026-12-14T12:00:00+05:00');

const order = (createdAt: string, totalAmount: number, fields: Partial<OrderSummary> = {}): OrderSummary => ({
  id: createdAt,
  receiptNumber: `R-${createdAt}`,
  createdAt,
  totalAmount,
  status: 1,
  payments: [{ method: 1, amount: totalAmount }],
  items: [],
  ...fields,
});

describe('the cash collected of a blind count', () => {
  it('reads hidden when the till leaves the tender amounts out, and not otherwise', () => {
    const hidden = order('2026-12-14T10:00:00+05:00', 300, { payments: [{ method: 1, amount: null }] });
    expect(overviewFigures([hidden], [], NOW).amountsHidden).toBe(true);
    expect(overviewFigures([order('2026-12-14T10:00:00+05:00', 300)], [], NOW).amountsHidden).toBe(false);
  });
});

describe('the overview figures', () => {
  const orders = [
    order('2026-12-14T10:00:00+05:00', 100, {
      items: [
        { productId: 'p1', productName: 'Tea', quantity: 1, lineTotal: 60 },
        { productId: 'p2', productName: 'Rice', quantity: 1, lineTotal: 40 },
      ],
    }),
    order('2026-12-14T09:00:00+05:00', 50, {
      status: 0,
      payments: [{ method: 2, amount: 50 }],
      items: [{ productId: 'p1', productName: 'Tea again', quantity: 2, lineTotal: 50 }],
    }),
    // 23:30 yesterday in Karachi is 18:30 UTC: yesterday's bar, not today's sales.
    order('2026-12-13T18:30:00Z', 30),
    order('2026-12-10T12:00:00+05:00', 20),
  ];
  const figures = overviewFigures(orders, [], NOW);

  it('counts today by the local calendar day, and an open tab in no sales figure', () => {
    expect(figures).toMatchObject({
      salesToday: 100,
      transactionsToday: 1,
      cashCollected: 100,
      grossSales: 150,
      averageTicket: 50,
      transactions: 4,
      paidOrders: 3,
      openOrders: 1,
    });
    const byDate = Object.fromEntries(figures.trend.map((day) => [day.date, [day.sales, day.orders]]));
    expect(figures.trend.map((day) => day.date)).toEqual([
      '2026-12-08', '2026-12-09', '2026-12-10', '2026-12-11', '2026-12-12', '2026-12-13', '2026-12-14',
    ]);
    expect([byDate['2026-12-13'], byDate['2026-12-14']]).toEqual([[30, 1], [100, 1]]);
  });

  it('leaves a voided sale out of every sales figure, and a refund out of the cash received but off the day it was paid back', () => {
    const voided = order('2026-12-14T11:00:00+05:00', 900, {
      status: 2,
      items: [{ productId: 'p3', productName: 'Lamp', quantity: 1, lineTotal: 900 }],
    });
    const refunded = order('2026-12-14T11:30:00+05:00', 40, {
      payments: [{ method: 1, amount: 40 }, { method: 1, amount: -15 }],
    });
    const withVoid = overviewFigures([...orders, voided, refunded], [], NOW);
    expect(withVoid).toMatchObject({
      salesToday: 125,
      refundsToday: 15,
      transactionsToday: 2,
      cashCollected: 140,
      grossSales: 190,
      averageTicket: 47.5,
      transactions: 6,
    });
    expect(withVoid.trend.at(-1)).toMatchObject({ sales: 125, orders: 2 });
    expect(withVoid.topItems.map((item) => item.name)).not.toContain('Lamp');
  });

  it('counts a refund paid back today of an earlier sale today, and leaves the sale on its own day', () => {
    // Yesterday's 30 in cash, paid back in full at 11:00 today.
    const returned = order('2026-12-13T18:30:00Z', 30, {
      payments: [
        { method: 1, amount: 30, createdAt: '2026-12-13T18:30:00Z' },
        { method: 1, amount: -30, createdAt: '2026-12-14T06:00:00Z' },
      ],
    });
    const withReturn = overviewFigures([orders[0], orders[1], returned, orders[3]], [], NOW);
    expect(withReturn).toMatchObject({ salesToday: 70, refundsToday: 30, transactionsToday: 1, cashCollected: 100 });
    const byDate = Object.fromEntries(withReturn.trend.map((day) => [day.date, day.sales]));
    expect([byDate['2026-12-13'], byDate['2026-12-14']]).toEqual([30, 70]);

    // The same sale refunded on its own day reads 0 there.
    const sameDay = order('2026-12-14T10:30:00+05:00', 500, {
      payments: [
        { method: 1, amount: 500, createdAt: '2026-12-14T10:30:00+05:00' },
        { method: 1, amount: -500, createdAt: '2026-12-14T11:00:00+05:00' },
      ],
    });
    expect(overviewFigures([sameDay], [], NOW)).toMatchObject({ salesToday: 0, refundsToday: 500, grossSales: 500 });
  });

  it('sizes the bars by the best day, never below 10 percent', () => {
    expect(figures.trend.map((day) => Math.round(day.height))).toEqual([10, 10, 20, 10, 10, 30, 100]);
  });

  it('groups the lines of one product into one top item, by revenue', () => {
    expect(figures.topItems).toEqual([
      { productId: 'p1', name: 'Tea', quantity: 1, revenue: 60 },
      { productId: 'p2', name: 'Rice', quantity: 1, revenue: 40 },
    ]);
  });

  it('gives an average ticket of 0 without orders, and counts stock rows', () => {
    const stock = [
      { productId: 'p1', name: 'P1', quantity: 10, reorderPoint: 0 },
      { productId: 'p2', name: 'P2', quantity: 2, reorderPoint: 5 },
      { productId: 'p3', name: 'P3', quantity: 0, reorderPoint: 0 },
      { productId: 'p4', name: 'P4', quantity: 9, reorderPoint: 3 },
    ];
    const empty = overviewFigures([], stock, NOW);
    expect(empty).toMatchObject({ averageTicket: 0, salesToday: 0, stockCount: 21, skuCount: 4, lowStock: 2 });
    expect(empty.trend.every((day) => day.height === 10)).toBe(true);
    expect(empty.watchlist.map((watch) => [watch.row.productId, watch.fill])).toEqual([['p2', 40], ['p3', 0]]);
  });

  it('leaves the items the shop keeps no stock of out of the low stock', () => {
    const dish = (trackInventory: unknown) => ({ productId: 'd', name: 'Karahi', quantity: 0, reorderPoint: 10, trackInventory });
    expect(overviewFigures([], [dish(false), dish(0)], NOW).lowStock).toBe(0);
    expect(overviewFigures([], [dish(true), dish(1), dish(undefined)], NOW).lowStock).toBe(3);
  });

  it('reads the stock answer as a list or as an object with items', () => {
    expect(stockList([{ productId: 'p1' }])).toEqual([{ productId: 'p1' }]);
    expect(stockList({ items: [{ productId: 'p1' }], total: 1 })).toEqual([{ productId: 'p1' }]);
    expect(stockList(null)).toEqual([]);
  });
});

describe('the quick links', () => {
  it.each([
    ['/dashboard/hotel', 'hotel-dashboard'],
    ['/dashboard/hospital/patients', 'hospital'],
    ['/dashboard/quick-order', 'quick-order'],
    ['/dashboard/', 'overview'],
  ])('%s belongs to the section %s', (path, section) => {
    expect(quickLinkSection(path)).toBe(section);
  });

  it('shows only the links whose section the till offers, and falls back to the retail profile', () => {
    const restaurant = overviewProfile(4);
    expect(allowedQuickLinks(restaurant, (section) => section !== 'kitchen').map((link) => link.label)).toEqual([
      'Order Pad',
      'Floor plan',
    ]);
    expect(restaurant.links[0].hint).toBe('Rush-hour touchpad');
    expect(overviewProfile(99)).toBe(overviewProfile(1));
  });
});

describe('the hospital figures', () => {
  it.each([
    ['claims partly approved', { claimAmount: 1200, approvedAmount: 800 }, 400, 67],
    ['approved above the claims', { claimAmount: 500, approvedAmount: 800 }, 0, 100],
    ['no claims', {}, 0, 0],
  ])('%s', (_case, answer, outstanding, approval) => {
    const figures = hospitalFigures(answer);
    expect([figures.outstandingClaims, figures.claimApproval]).toEqual([outstanding, approval]);
  });

  it('reads the ward occupancy, with no beds at 0 percent', () => {
    const figures = hospitalFigures({ wardOccupancy: { occupiedBeds: 1, totalBeds: 3, occupancyPercent: 33.3 } });
    expect([figures.occupiedBeds, figures.totalBeds, figures.occupancyPercent, figures.bedUtilization]).toEqual([1, 3, 33.3, 33]);
    expect(hospitalFigures({ wardOccupancy: {} }).bedUtilization).toBe(0);
    expect(hospitalFigures(null).billableAmount).toBe(0);
  });
});

describe('the failure text of a load', () => {
  it.each([
    ['a text body', { response: { data: ' Busy ' } }, 'Busy'],
    ['an envelope', { response: { data: { error: 'x', message: 'Locked' } } }, 'Locked'],
    ['no answer', new Error('Network Error'), 'Fallback'],
    ['an empty body', { response: { data: '' } }, 'Fallback'],
  ])('%s', (_case, failure, text) => {
    expect(loadFailureText(failure, 'Fallback')).toBe(text);
  });
});
