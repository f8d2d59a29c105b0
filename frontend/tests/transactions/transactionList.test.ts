process.env.TZ = 'Asia/Karachi';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isCashSale } from '../../src/core/receipts/drawerLedger';
import { receiptCardModel } from '../../src/core/receipts/receiptCard';
import { paidAndChange } from '../../src/core/receipts/receiptDocument';
import { displayReceipt } from '../../src/core/transactions/displayReceipt';
import { rowActions, voidWording } from '../../src/core/transactions/transactionActions';
import {
  filterTransactions,
  NO_FILTERS,
  quickRange,
  summaryQuery,
  transactionTotals,
  type TransactionFilters,
} from '../../src/core/transactions/transactionFilters';
import {
  fiscalState,
  normaliseTransaction,
  paymentText,
  sortTransactions,
  withReceipt,
} from '../../src/core/transactions/transactionRows';

// Monday 9 June 2025, 10:00 in Karachi.
const MONDAY = new Date(2025, 5, 9, 10, 0, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(MONDAY);
});
afterEach(() => vi.useRealTimers());

const row = (fields: Record<string, unknown>) => normaliseTransaction({ id: 'o1', receiptNumber: 'R-1', ...fields });

describe('transaction rows', () => {
  it.each([
    [1700000000, '2023-11-14T22:13:20.000Z'],
    ['1700000000000', '2023-11-14T22:13:20.000Z'],
    ['2025-06-09T05:00:00Z', '2025-06-09T05:00:00Z'],
    ['soon', ''],
    [undefined, ''],
  ])('reads the creation time %j as %j', (createdAt, expected) => {
    expect(row({ createdAt }).createdAt).toBe(expected);
  });

  it.each([
    ['Pending', 0],
    ['Open', 0],
    ['Voided', 2],
    ['Paid', 1],
    [3, 3],
  ])('reads the status %j as %i', (status, expected) => {
    expect(row({ status }).status).toBe(expected);
  });

  it.each([
    [{ status: 1, payments: [{ method: 1, amount: 5 }, { method: 1, amount: 2 }, { method: 2, amount: 3 }] }, 'Cash / Credit Card'],
    [{ status: 1, payments: [{ method: 9, amount: 1 }] }, 'Method 9'],
    [{ status: 0, payments: [] }, 'Unpaid'],
    [{ status: 1 }, '—'],
  ])('names the payments of %j as %j', (fields, expected) => {
    expect(paymentText(row(fields))).toBe(expected);
  });

  it.each([
    [{}, 'Not queued'],
    [{ fbrInvoice: { status: 'submitted' } }, 'Submitted'],
    [{ fbrInvoice: { status: 'Retrying' } }, 'Retrying'],
    [{ fbrInvoice: { status: '' } }, 'Unknown'],
  ])('reads the fiscal state of %j as %j', (fields, expected) => {
    expect(fiscalState(row(fields))).toBe(expected);
  });

  it('takes the first present of the older names, and the id, receipt and lines fall back in turn', () => {
    const older = normaliseTransaction({
      orderId: 42,
      date: 1700000000,
      subtotal: 10,
      tax: 1.7,
      discount: 'x',
      total: 11.7,
      items: [{ itemCode: 'SKU-1', name: 'Mug', qty: 2, price: 5, total: 10, modifiers: [{ name: 'Gift wrap', priceDelta: 1.5 }, 'Card'] }, {}],
    });
    expect(older).toMatchObject({
      id: '42',
      orderId: '42',
      receiptNumber: '42',
      subtotalAmount: 10,
      taxAmount: 1.7,
      discountAmount: 0,
      totalAmount: 11.7,
      amountPaid: 11.7,
    });
    expect(older.items).toEqual([
      { productId: 'SKU-1', productName: 'Mug', quantity: 2, unitPrice: 5, lineTotal: 10, taxRate: null,
        addOns: [{ name: 'Gift wrap', priceDelta: 1.5 }, { name: 'Card', priceDelta: 0 }] },
      { productId: '42-1', productName: 'Item 2', quantity: 0, unitPrice: 0, lineTotal: 0, taxRate: null, addOns: [] },
    ]);
    expect(normaliseTransaction({}).receiptNumber).toBe('Receipt');
  });

  it('sorts newest first, and keeps the till order for sales of one second', () => {
    const sorted = sortTransactions([
      row({ id: 'a', receiptNumber: 'R-001', createdAt: '2025-06-09T05:00:00Z' }),
      row({ id: 'b', receiptNumber: 'R-003', createdAt: '2025-06-09T05:00:00Z' }),
      row({ id: 'c', receiptNumber: 'R-002', createdAt: '2025-06-09T06:00:00Z' }),
      row({ id: 'd', receiptNumber: 'R-009', createdAt: '' }),
    ]);
    expect(sorted.map((entry) => entry.id)).toEqual(['c', 'a', 'b', 'd']);
  });

  it('fills an opened row from its receipt only where the list had nothing', () => {
    const listed = row({ items: [{ productId: 'p1', productName: 'Mug', quantity: 1 }], payments: [] });
    const merged = withReceipt(listed, {
      items: [{ productId: 'p9', name: 'Other' }],
      payments: [{ method: 2, amount: 4, referenceNumber: 'AUTH-7' }],
      fbrInvoice: { status: 'Pending' },
      revenueAuthorityEnabled: true,
      revenueAuthorityFee: 1,
    });
    expect(merged.items.map((line) => line.productId)).toEqual(['p1']);
    expect(merged.payments).toEqual([
      { method: 2, amount: 4, amountPaid: null, changeAmount: null, referenceNumber: 'AUTH-7', amountHidden: false },
    ]);
    expect(merged).toMatchObject({ fbrInvoice: { status: 'Pending' }, revenueAuthorityEnabled: true, revenueAuthorityFee: 1 });
  });
});

describe('acts on a sale', () => {
  const all = () => true;
  it.each([
    ['an open sale with money owed', { status: 0, totalAmount: 40, amountPaid: 10 }, all, { open: true, canPay: true, canVoid: true, canReturn: false, voidHint: '', returnHint: 'Only a paid sale can be returned.' }],
    ['an open sale fully paid', { status: 'Pending', totalAmount: 40, amountPaid: 40 }, all, { open: true, canPay: false, canVoid: true, canReturn: false, voidHint: '', returnHint: 'Only a paid sale can be returned.' }],
    ['a paid sale', { status: 1, totalAmount: 40 }, all, { open: false, canPay: false, canVoid: true, canReturn: true, voidHint: '', returnHint: '' }],
    ['a paid sale without the keys', { status: 1, totalAmount: 40 }, () => false, { open: false, canPay: false, canVoid: false, canReturn: false, voidHint: 'Voiding a sale needs a manager.', returnHint: 'Returns and refunds need a manager.' }],
    ['a voided sale', { status: 2, totalAmount: 40 }, all, { open: false, canPay: false, canVoid: false, canReturn: false, voidHint: 'This sale is already voided or refunded.', returnHint: 'Only a paid sale can be returned.' }],
    ['a refunded sale', { status: 3, totalAmount: 40 }, all, { open: false, canPay: false, canVoid: false, canReturn: false, voidHint: 'This sale is already voided or refunded.', returnHint: 'Only a paid sale can be returned.' }],
  ])('offers on %s', (_what, fields, allowed, acts) => {
    expect(rowActions(row(fields), allowed)).toEqual(acts);
  });

  it('cancels an unpaid restaurant order and voids a paid one; other tills always void', () => {
    expect(voidWording(row({ amountPaid: 0, totalAmount: 9 }), 4)).toMatchObject({
      label: 'Cancel transaction',
      prompt: 'Cancel receipt R-1. Enter a reason:',
      defaultReason: 'Cancelled before payment',
      confirm: 'Cancel R-1? This will restore stock quantities and mark the order cancelled.',
      confirmTitle: 'Confirm cancel transaction',
      failure: 'Failed to cancel transaction',
    });
    expect(voidWording(row({ amountPaid: 9, totalAmount: 9 }), 4)).toMatchObject({
      label: 'Void transaction',
      confirm: 'Void R-1? This will restore stock quantities and mark the order voided.',
    });
    expect(voidWording(row({ amountPaid: 0, totalAmount: 9 }), 1).label).toBe('Void transaction');
  });
});

describe('filters, totals and the list request', () => {
  // Local dates of Karachi (UTC+5): 2 June 23:30 local is still 2 June.
  const rows = [
    row({ id: 'mon-2', receiptNumber: 'R-10', createdAt: '2025-06-02T18:30:00Z', status: 1, totalAmount: 10 }),
    row({ id: 'tue-3', receiptNumber: 'R-11', createdAt: '2025-06-02T19:30:00Z', status: 2, totalAmount: 20 }),
    row({
      id: 'today',
      receiptNumber: 'R-12',
      createdAt: '2025-06-09T04:00:00Z',
      status: 3,
      totalAmount: 30,
      taxAmount: 3,
      discountAmount: 1,
      amountPaid: 30,
      items: [{ productId: 'p-mug', productName: 'Blue Mug', quantity: 1 }],
      payments: [{ method: 1, amount: 25 }, { method: 2, amount: 5 }],
      fbrInvoice: { invoiceNumber: 'SRB-77' },
    }),
    row({ id: 'open', receiptNumber: 'R-13', createdAt: '2025-06-09T05:00:00Z', status: 0, totalAmount: 40, amountPaid: 0 }),
  ];
  const ids = (filters: Partial<TransactionFilters>) => filterTransactions(rows, { ...NO_FILTERS, ...filters }).map((entry) => entry.id);

  it('keeps Tuesday to today by local date for "Week" on a Monday, and the quick ranges by the calendar', () => {
    expect(quickRange('week', new Date())).toEqual({ fromDate: '2025-06-03', toDate: '2025-06-09' });
    expect(quickRange('today', new Date())).toEqual({ fromDate: '2025-06-09', toDate: '2025-06-09' });
    expect(quickRange('month', new Date())).toEqual({ fromDate: '2025-05-11', toDate: '2025-06-09' });
    expect(ids(quickRange('week', new Date()))).toEqual(['tue-3', 'today', 'open']);
  });

  it.each([
    [{ status: 'void' }, ['tue-3', 'today']],
    [{ status: 'paid' }, ['mon-2']],
    [{ status: 'open' }, ['open']],
    [{ search: '  SRB-77 ' }, ['today']],
    [{ search: 'blue' }, ['today']],
    [{ search: 'P-MUG' }, ['today']],
    [{ search: 'open' }, ['open']],
    [{ toDate: '2025-06-02' }, ['mon-2']],
  ] as Array<[Partial<TransactionFilters>, string[]]>)('filters %j to %j', (filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it('adds up the filtered rows, the voided one in none of the money', () => {
    expect(transactionTotals(rows)).toEqual({
      count: 4,
      sales: 80,
      refunded: 0,
      net: 80,
      tax: 3,
      discount: 1,
      paid: 10 + 30 + 0,
      cash: 25,
      average: 26.67,
      paidCount: 1,
      openCount: 1,
      voidCount: 1,
      refundedCount: 1,
      amountsHidden: false,
    });
    expect(transactionTotals([]).average).toBe(0);
  });

  it('knows the tender figures are hidden while the drawer is counted blind, not 0', () => {
    const blind = row({ id: 'blind', status: 1, totalAmount: 300, payments: [{ method: 1, amount: null }] });
    expect(blind.payments[0].amountHidden).toBe(true);
    expect(transactionTotals([blind]).amountsHidden).toBe(true);
    expect(transactionTotals([row({ status: 1, payments: [{ method: 1, amount: 300 }] })]).amountsHidden).toBe(false);
  });

  it('counts what returns paid back as refunded, apart from the sales and the cash taken', () => {
    const returned = row({
      id: 'returned',
      status: 1,
      totalAmount: 1716.6,
      amountPaid: 1716.6,
      payments: [
        { method: 1, amount: 1716.6 },
        { method: 1, amount: -420 },
        { method: 7, amount: -80.5 },
      ],
    });
    const voided = row({ id: 'voided', status: 2, totalAmount: 300, payments: [{ method: 1, amount: 300 }] });
    expect(transactionTotals([returned, voided])).toMatchObject({
      count: 2,
      sales: 1716.6,
      refunded: 500.5,
      net: 1216.1,
      cash: 1716.6,
      average: 1716.6,
      voidCount: 1,
    });
  });

  it.each([
    ['', '', { limit: 200 }],
    ['2025-06-03', '2025-06-05', { limit: 500, startDate: '2025-06-02T19:00:00.000Z', endDate: '2025-06-05T18:59:59.999Z' }],
    ['2025-06-09', '', { limit: 500, startDate: '2025-06-08T19:00:00.000Z', endDate: '2025-06-09T18:59:59.999Z' }],
    ['', '2025-06-05', { limit: 500, endDate: '2025-06-05T18:59:59.999Z' }],
  ])('asks from %j to %j for %j', (fromDate, toDate, query) => {
    expect(summaryQuery(fromDate, toDate, new Date())).toEqual(query);
  });
});

describe('the receipt shown for a listed sale', () => {
  const listed = row({
    status: 1,
    createdAt: '2025-06-09T04:00:00Z',
    totalAmount: 100,
    amountPaid: 100,
    subtotalAmount: 90,
    items: [{ productId: 'p1', productName: 'Mug', quantity: 2, unitPrice: 45, lineTotal: 90 }],
    payments: [{ method: 2, amount: 100 }],
    fbrInvoice: { status: 'Submitted', invoiceNumber: 'SRB-1', submittedAt: 'x', extra: 1 },
  });

  it('fills what the receipt lacks from the row', () => {
    const shown = displayReceipt({ items: [] }, listed);
    expect(shown).toMatchObject({
      items: [{ name: 'Mug', qty: 2, price: 45, taxRate: 0, total: 90 }],
      total: 100,
      amountPaid: 100,
      orderId: 'o1',
      receiptNumber: 'R-1',
      date: '2025-06-09T04:00:00Z',
      paymentMethodLabel: 'Credit Card',
      paymentStatus: 'Paid',
      fbrInvoice: { status: 'Submitted', invoiceNumber: 'SRB-1' },
      revenueAuthorityFee: 0,
      subtotal: 90,
      change: 0,
    });
    expect(shown.fbrInvoice).not.toHaveProperty('submittedAt');
  });

  it('keeps the receipt own texts and takes the cash rule with a cash tender', () => {
    const shown = displayReceipt(
      {
        total: 100,
        amountPaid: 100,
        paymentMethod: 1,
        paymentStatus: 'Refunded',
        payments: [{ method: 1, amount: 100, amountPaid: 120, changeAmount: 20 }],
      },
      listed,
    );
    expect(shown).toMatchObject({ paymentMethodLabel: 'Cash', paymentStatus: 'Refunded', amountTendered: 120, change: 20 });
  });

  it('shows what a card sale was paid, not the cash a return handed back', () => {
    const refunded = row({
      status: 1,
      totalAmount: 420,
      amountPaid: 420,
      payments: [
        { method: 2, amount: 420 },
        { method: 1, amount: -420, status: 'refunded' },
      ],
    });
    // As the till answers it: no cash was tendered, so no amount tendered.
    const receipt = {
      total: 420,
      amountPaid: 420,
      amountTendered: null,
      change: 0,
      paymentMethod: 2,
      paymentMethodLabel: 'Card',
      payments: [
        { method: 2, amount: 420, status: 'captured' },
        { method: 1, amount: -420, status: 'refunded' },
      ],
    };
    const shown = displayReceipt(receipt, refunded);
    expect(paidAndChange(shown)).toEqual({ paid: 420, change: 0 });
    expect(receiptCardModel(shown).money.filter((entry) => entry.label === 'Paid' || entry.label === 'Change')).toEqual([
      { label: 'Paid', amount: 420 },
      { label: 'Change', amount: 0 },
    ]);
    expect(isCashSale(shown)).toBe(false);
    expect(paymentText(refunded)).toBe('Credit Card');
  });
});
