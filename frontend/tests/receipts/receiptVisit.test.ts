import { describe, expect, it } from 'vitest';
import { receiptCardModel } from '../../src/core/receipts/receiptCard';
import { visitRows } from '../../src/core/receipts/receiptVisit';

describe('a salon visit on its receipt', () => {
  it('shows the price, the deposit and the balance, and no order type', () => {
    const receipt = { receiptNumber: 'R-1', orderType: null, items: [], visit: { servicePrice: 1500, deposit: 500, balance: 1000 } };
    const rows = receiptCardModel(receipt).rows;
    expect(rows.map(([label]) => label)).not.toContain('Order type:');
    expect(rows.slice(-3)).toEqual([
      ['Service price:', '1500.00'],
      ['Deposit paid:', '500.00'],
      ['Balance:', '1000.00'],
    ]);
  });

  it('adds nothing to any other sale', () => {
    expect(visitRows({ visit: null })).toEqual([]);
    expect(visitRows({})).toEqual([]);
  });
});
