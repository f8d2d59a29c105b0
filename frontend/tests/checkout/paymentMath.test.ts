import { describe, expect, it } from 'vitest';
import { canCompleteSale, exactTender, paymentFigures, roundedUpTender } from '../../src/core/checkout/paymentMath';
import { emptySplitRow, type SplitTenderRow } from '../../src/core/checkout/paymentState.svelte';

const G = 1234.5;
const row = (method: number, amount: string): SplitTenderRow => ({ method, amount, referenceNumber: '' });

describe('payment figures over a grand total of 1,234.50', () => {
  const cases: Array<{ name: string; method: number; cash: string; rows: SplitTenderRow[]; registerId: string; T: number; change: number; remaining: number; can: boolean }> = [
    { name: 'cash, field empty', method: 1, cash: '', rows: [emptySplitRow()], registerId: 'reg', T: 1234.5, change: 0, remaining: 0, can: true },
    { name: 'cash "1500"', method: 1, cash: '1500', rows: [emptySplitRow()], registerId: 'reg', T: 1500, change: 265.5, remaining: 0, can: true },
    { name: 'split 500 + 734.50', method: 1, cash: '', rows: [row(1, '500'), row(2, '734.50')], registerId: 'reg', T: 1234.5, change: 0, remaining: 0, can: true },
    { name: 'split 500 + ""', method: 1, cash: '', rows: [row(1, '500'), row(2, '')], registerId: 'reg', T: 500, change: 0, remaining: 734.5, can: false },
    { name: 'split "abc" + 1234.50', method: 1, cash: '', rows: [row(1, 'abc'), row(2, '1234.50')], registerId: 'reg', T: 1234.5, change: 0, remaining: 0, can: true },
    { name: 'no register selected', method: 1, cash: '', rows: [emptySplitRow()], registerId: '', T: 1234.5, change: 0, remaining: 0, can: false },
    { name: 'card ignores the cash typed', method: 2, cash: '100', rows: [emptySplitRow()], registerId: 'reg', T: 1234.5, change: 0, remaining: 0, can: true },
    { name: 'cash "800" falls short', method: 1, cash: '800', rows: [emptySplitRow()], registerId: 'reg', T: 800, change: 0, remaining: 434.5, can: false },
  ];
  it.each(cases)('$name', (c) => {
    const figures = paymentFigures({ method: c.method, cashTendered: c.cash, splitRows: c.rows }, G);
    expect([figures.tendered, figures.change, figures.remaining]).toEqual([c.T, c.change, c.remaining]);
    expect(canCompleteSale({ lineCount: 1, running: false, tendered: figures.tendered, grand: G, registerId: c.registerId })).toBe(c.can);
  });

  it('refuses an empty cart and a completion already running', () => {
    const gate = { lineCount: 1, running: false, tendered: G, grand: G, registerId: 'reg' };
    expect(canCompleteSale({ ...gate, lineCount: 0 })).toBe(false);
    expect(canCompleteSale({ ...gate, running: true })).toBe(false);
  });

  it('counts the rows in the explicit split mode even while they add up to 0', () => {
    const figures = paymentFigures({ method: 1, cashTendered: '', splitRows: [emptySplitRow()] }, G, true);
    expect([figures.tendered, figures.remaining]).toEqual([0, G]);
  });
});

describe('quick cash amounts', () => {
  it.each([
    [250, 100, 400],
    [300, 100, 400],
    [250, 500, 1000],
    [500, 500, 1000],
    [1200.1, 100, 1400],
    [1234.5, 100, 1400],
  ])('%d rounded by %d gives %d', (grand, step, expected) => {
    expect(roundedUpTender(grand, step)).toBe(expected);
  });

  it('gives the exact amount with two decimals', () => {
    expect(exactTender(G)).toBe('1234.50');
  });
});
