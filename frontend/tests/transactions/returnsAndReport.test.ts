process.env.TZ = 'Asia/Karachi';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clampReturnQuantity,
  creditNoteText,
  emptyReturnForm,
  NO_REFUND_AMOUNT,
  NO_RETURN_LINES,
  NO_RETURN_REASON,
  refundLeft,
  refundMethodsFor,
  refundsAmountOnly,
  returnedQuantities,
  returnLines,
  returnRequest,
  storedValueOwed,
} from '../../src/core/transactions/returnForm';
import { transactionTotals } from '../../src/core/transactions/transactionFilters';
import { normaliseTransaction } from '../../src/core/transactions/transactionRows';
import { reportFileName, reportHtml, transactionCsv } from '../../src/core/transactions/transactionReport';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 5, 9, 10, 0, 0));
});
afterEach(() => vi.useRealTimers());

const SOLD = normaliseTransaction({
  id: 'o1',
  items: [
    { productId: 'p1', productName: 'Mug', quantity: 2 },
    { productId: 'p2', productName: 'Plate', quantity: 1 },
  ],
});

describe('return quantities', () => {
  const earlier = returnedQuantities([
    { id: 'r1', items: [{ productId: 'p1', quantity: 1 }] },
    { id: 'r2' },
    { id: 'r3', items: [{ productId: 'p2', quantity: 1 }] },
  ]);
  const lines = returnLines(SOLD.items, earlier);

  it.each([
    ['5', 2, 2],
    [5, 1, 1],
    ['', 2, 0],
    ['-3', 2, 0],
    ['abc', 2, 0],
    ['1', 0, 0],
  ])('keeps %j typed within %i as %i', (typed, returnable, kept) => {
    expect(clampReturnQuantity(typed, returnable)).toBe(kept);
  });

  it('allows what earlier returns left of each line', () => {
    expect(lines.map((line) => [line.productId, line.sold, line.returnable])).toEqual([
      ['p1', 2, 1],
      ['p2', 1, 0],
    ]);
    expect(returnLines(SOLD.items)[0].returnable).toBe(2);
  });

  it.each([
    [{ quantities: {} , reason: 'Damaged' }, NO_RETURN_LINES],
    [{ quantities: { p2: 1 }, reason: 'Damaged' }, NO_RETURN_LINES],
    [{ quantities: { p1: 1 }, reason: '   ' }, NO_RETURN_REASON],
  ])('refuses %j before any request', (fields, error) => {
    expect(returnRequest({ ...emptyReturnForm(), ...fields }, lines)).toEqual({ error });
  });

  it('sends the kept quantities, restocked, with the trimmed reason', () => {
    const form = { ...emptyReturnForm(), reason: ' Damaged ', refundMethod: 7, quantities: { p1: 9, p2: 0 } };
    expect(returnRequest(form, returnLines(SOLD.items))).toEqual({
      body: {
        reason: 'Damaged',
        refundMethod: 7,
        issueStoreCredit: false,
        items: [{ productId: 'p1', quantity: 2, restock: true, reason: 'Damaged' }],
      },
    });
  });
});

describe('what is left to refund', () => {
  // 3 x 100 with a 10 % coupon, paid 270; two units came back at 90 each under an older till, which
  // priced them at 100 each, so the last unit cannot reach what is left.
  const sale = normaliseTransaction({ id: 'o2', totalAmount: 270, amountPaid: 300, items: [{ productId: 'p1', productName: 'Mug', quantity: 3 }] });
  const earlier = [
    { id: 'r1', totalAmount: 100, items: [{ productId: 'p1', quantity: 2 }] },
    { id: 'r2', totalAmount: '100', items: [{ productId: 'p1', quantity: 1 }] },
  ];

  it('is what the sale took, its change left out, less what its returns refunded', () => {
    expect(refundLeft(sale, [])).toBe(270);
    expect(refundLeft(sale, earlier.slice(0, 1))).toBe(170);
    expect(refundLeft(sale, earlier)).toBe(70);
    expect(refundLeft(sale, [...earlier, { id: 'r3', totalAmount: 90 }])).toBe(0);
  });

  it('offers the amount left once no line can come back, and sends it instead of lines', () => {
    const lines = returnLines(sale.items, returnedQuantities(earlier));
    expect(refundsAmountOnly(lines, 70)).toBe(true);
    expect(refundsAmountOnly(lines, 0)).toBe(false);
    expect(refundsAmountOnly(returnLines(sale.items), 70)).toBe(false);
    const form = { ...emptyReturnForm(70), reason: ' Damaged ', refundMethod: 2 };
    expect(returnRequest(form, lines, 70)).toEqual({ body: { reason: 'Damaged', refundMethod: 2, issueStoreCredit: false, amount: 70 } });
    expect(returnRequest({ ...form, amount: 500 }, lines, 70)).toEqual({ body: { reason: 'Damaged', refundMethod: 2, issueStoreCredit: false, amount: 70 } });
    expect(returnRequest({ ...form, amount: 0 }, lines, 70)).toEqual({ error: NO_REFUND_AMOUNT });
    expect(returnRequest({ ...form, reason: '' }, lines, 70)).toEqual({ error: NO_RETURN_REASON });
    expect(returnRequest(form, lines, 0)).toEqual({ error: NO_RETURN_LINES });
  });
});

describe('stored value goes back as stored value', () => {
  const paid = (payments: Record<string, unknown>[]) => normaliseTransaction({ id: 'o9', totalAmount: 100, payments }).payments;

  it.each([
    ['a cash sale', [{ method: 1, amount: 100 }], 0],
    ['a gift card and cash', [{ method: 7, amount: 60 }, { method: 1, amount: 40 }], 60],
    ['store credit partly refunded', [{ method: 7, amount: 60 }, { method: 7, amount: -25 }], 35],
    ['store credit refunded whole', [{ method: 7, amount: 60 }, { method: 7, amount: -60 }], 0],
  ])('%s owes its stored value %d, and the dialog offers only store credit while it does', (_name, payments, owed) => {
    expect(storedValueOwed(paid(payments))).toBe(owed);
    const offered = refundMethodsFor(owed).map((method) => method.code);
    expect(offered).toEqual(owed > 0 ? [7] : [1, 2, 3, 4, 5, 6, 7]);
    expect(emptyReturnForm(0, owed).refundMethod).toBe(owed > 0 ? 7 : 1);
  });
});

describe('credit-note answer', () => {
  it.each([
    [{ success: true, creditNoteNumber: 'CN-1' }, 'Credit note: CN-1'],
    [{ success: false, errorMessage: 'x' }, 'x'],
    [{ success: true }, 'Submitted.'],
    [{ id: 'r1', fbrCreditNoteNumber: 'CN-r1' }, 'Credit note: CN-r1'],
    [{}, 'SRB credit note failed.'],
  ])('reads %j as %j', (answer, text) => {
    expect(creditNoteText(answer, 'SRB')).toBe(text);
  });
});

describe('transaction report', () => {
  const rows = [
    normaliseTransaction({
      id: 'o1',
      receiptNumber: '@R-1',
      createdAt: '2025-06-09T04:00:00Z',
      status: 1,
      subtotalAmount: 30,
      taxAmount: 0,
      discountAmount: -5,
      totalAmount: 25,
      amountPaid: 25,
      items: [
        { productId: 'p1', productName: 'Mug "XL"', quantity: 1 },
        { productId: 'p2', productName: '=2+3', quantity: 2 },
      ],
      payments: [{ method: 1, amount: 25 }],
    }),
  ];

  it('quotes every cell, keeps formulas inert and amounts plain, and ends lines with a line feed', () => {
    const csv = transactionCsv(rows);
    const [head, line] = csv.split('\n');
    expect(csv).not.toContain('\r');
    expect(head).toBe('"Receipt","Date","Status","Payment Method","Subtotal","Tax","Discount","Total","Paid","Items"');
    expect(line).toBe(
      `"'@R-1","${new Date('2025-06-09T04:00:00Z').toLocaleString()}","Paid","Cash","30","0","-5","25","25","Mug ""XL"" x1 ; '=2+3 x2"`,
    );
    expect(reportFileName(new Date())).toBe('transaction-report-2025-06-09.csv');
  });

  it('prints data as text only: no element and no script comes from a product name', () => {
    const hostile = normaliseTransaction({
      ...rows[0],
      receiptNumber: '<script>alert(1)</script>',
      items: [{ productId: 'p1', productName: '<img src=x onerror=alert(1)>', quantity: 1 }],
    });
    const html = reportHtml({
      rows: [hostile],
      totals: transactionTotals([hostile]),
      registerName: `Front "till" <b>`,
      currency: 'PKR',
      now: new Date(),
    });
    const page = new DOMParser().parseFromString(html, 'text/html');
    expect(page.querySelectorAll('img, script, b').length).toBe(0);
    expect(page.title).toBe('Transaction Report');
    const cells = [...page.querySelectorAll('tbody td')].map((cell) => cell.textContent);
    expect(cells[0]).toBe('<script>alert(1)</script>');
    expect(cells.at(-1)).toBe('<img src=x onerror=alert(1)> x1');
    expect(page.querySelector('p')?.textContent).toContain('Register Front "till" <b> · Generated');
    expect([...page.querySelectorAll('.card span')].map((span) => span.textContent)).toEqual([
      'Transactions',
      'Sales',
      'Cash Collected',
      'Avg Ticket',
    ]);
  });
});
