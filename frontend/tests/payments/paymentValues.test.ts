import { describe, expect, it } from 'vitest';
import {
  newBatchProvider,
  NO_PROVIDER_NOTICE,
  paymentCsv,
  paymentCsvName,
  providerLabel,
  reconcileBody,
  settledAmountOf,
  shortId,
  timeText,
  titleCase,
  trimmedOrNull,
  badgeTone,
} from '../../src/core/payments/paymentValues';

const PROVIDERS = [
  { providerKey: 'cash', label: 'Cash', isActive: true },
  { providerKey: 'card.manual', label: 'Manual card', isActive: false },
  { providerKey: 'wallet.qr', label: 'QR / wallet', isActive: true },
];

describe('payment value rules', () => {
  it.each([
    ['reversed-refunded', 'Reversed Refunded'],
    ['card..manual__x', 'Card Manual X'],
    [undefined, '-'],
    ['', '-'],
  ])('title-cases %s as %s', (status, shown) => {
    expect(titleCase(status)).toBe(shown);
  });

  it.each([
    ['0123456789abcdef', '01234567...cdef'],
    ['0123456789', '0123456789'],
    [undefined, ''],
  ])('shortens the id %s to %s', (id, shown) => {
    expect(shortId(id)).toBe(shown);
  });

  it.each([
    ['cash', 'Cash'],
    ['stripe', 'stripe'],
    [null, 'No provider'],
    ['', 'No provider'],
  ])('labels the provider %s as %s', (key, shown) => {
    expect(providerLabel(PROVIDERS, key)).toBe(shown);
  });

  it.each([
    ['1733000000000', new Date(1733000000000).toLocaleString()],
    [1733000000000, new Date(1733000000000).toLocaleString()],
    ['2024-12-01T10:00:00Z', new Date('2024-12-01T10:00:00Z').toLocaleString()],
    ['later', 'later'],
    [null, '-'],
    ['', '-'],
  ])('shows the time %s as %s', (value, shown) => {
    expect(timeText(value)).toBe(shown);
  });

  it.each([
    ['CAPTURED', 'green'],
    ['reconciled', 'green'],
    ['open', 'blue'],
    ['variance', 'red'],
    ['Refunded', 'amber'],
    ['closed', 'grey'],
  ])('colours the status %s %s', (status, tone) => {
    expect(badgeTone(status)).toBe(tone);
  });
});

describe('a new batch and its settlement', () => {
  it.each([
    ['settle', 'wallet.qr', 'cash', [], 'wallet.qr'],
    ['filter', '', 'cash', [{ providerKey: 'wallet.qr' }], 'cash'],
    ['first row with one', '', '', [{}, { providerKey: 'card.manual' }], 'card.manual'],
    ['first active provider', '', '', [{}], 'cash'],
  ])('takes the provider from the %s', (_step, settle, filter, rows, key) => {
    expect(newBatchProvider(settle, filter, rows, PROVIDERS)).toBe(key);
  });

  it('has none without an active provider, and says so', () => {
    expect(newBatchProvider('', '', [], [{ providerKey: 'cash', label: 'Cash', isActive: false }])).toBe('');
    expect(NO_PROVIDER_NOTICE).toBe('No active provider is available for a new batch.');
  });

  it.each([
    [0, 'matched'],
    ['0.00', 'matched'],
    [0.01, 'variance'],
    [-3, 'variance'],
  ])('reconciles a variance of %s as %s', (varianceAmount, status) => {
    const body = reconcileBody({ varianceAmount, expectedAmount: '10', settledAmount: 10.01 }, '  bank fee ');
    expect(body).toEqual({
      lines: [{ status, expectedAmount: 10, settledAmount: 10.01, notes: 'bank fee' }],
      varianceNotes: 'bank fee',
    });
  });

  it('sends blank notes and references as null and unreadable amounts as 0', () => {
    expect(reconcileBody({}, '   ').varianceNotes).toBeNull();
    expect(reconcileBody({}, '').lines[0]).toEqual({ status: 'matched', expectedAmount: 0, settledAmount: 0, notes: null });
    expect(trimmedOrNull('   ')).toBeNull();
    expect(trimmedOrNull(' DEP-1 ')).toBe('DEP-1');
    expect(settledAmountOf('abc')).toBe(0);
    expect(settledAmountOf('')).toBe(0);
    expect(settledAmountOf('12.5')).toBe(12.5);
  });
});

describe('payment CSV', () => {
  it('quotes, neutralises formulas and ends rows with CR LF', () => {
    const csv = paymentCsv([
      { receiptNumber: 'R-1', providerKey: 'cash', status: 'captured', amount: -5, referenceNumber: 'a,"b"', createdAt: 1733000000000 },
      { receiptNumber: '=HYPERLINK("x")', status: 'failed', amount: 2.5, failureReason: 'line one\r\nline two' },
      { receiptNumber: '+1', referenceNumber: '@sum', failureReason: '-x', amount: null },
    ]);
    expect(csv.split('\r\n')).toEqual([
      'Receipt,Provider,Status,Amount,Reference,Failure reason,Created',
      'R-1,cash,captured,-5,"a,""b""",,1733000000000',
      '"\'=HYPERLINK(""x"")",,failed,2.5,,"line one',
      'line two",',
      "'+1,,,,'@sum,'-x,",
      '',
    ]);
  });

  it('names the file by the report type and the UTC date', () => {
    expect(paymentCsvName('unsettled', new Date('2026-01-02T23:30:00-05:00'))).toBe('payment-unsettled-2026-01-03.csv');
  });
});
