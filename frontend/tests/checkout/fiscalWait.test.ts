import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { receiptWithFiscalWait, RECEIPT_NOT_LOADED } from '../../src/core/receipts/fiscalWait';

type Receipt = Record<string, unknown>;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Reads answered from `answers` in turn (the last one repeats), each read's time noted.
function reader(answers: Array<Receipt | Error>) {
  const at: number[] = [];
  const start = Date.now();
  const read = vi.fn(async () => {
    at.push(Date.now() - start);
    const answer = answers.length > 1 ? answers.shift()! : answers[0];
    if (answer instanceof Error) throw answer;
    return answer;
  });
  return { read, at };
}

async function settle<T>(promise: Promise<T>): Promise<T> {
  await vi.runAllTimersAsync();
  return promise;
}

const pending = { fbrInvoice: { status: 'Pending', invoiceNumber: '' } };

describe('the fiscal wait after a sale', () => {
  it('reads seven times at 0, 250, 750, 1750, 3750, 7750 and 15750 ms, then takes the receipt as it is', async () => {
    const { read, at } = reader([{ receiptNumber: 'R1', ...pending }]);
    const receipt = await settle(receiptWithFiscalWait({ orderId: 'o1', read, waitForFiscal: true }));
    expect(at).toEqual([0, 250, 750, 1750, 3750, 7750, 15750]);
    expect(receipt).toEqual({ receiptNumber: 'R1', ...pending });
  });

  it.each([
    ['an invoice number', { fbrInvoice: { fbrInvoiceNumber: 'F1' } }],
    ['the status " Failed "', { fbrInvoice: { status: ' Failed ' } }],
    ['the status "skipped"', { fbrInvoice: { status: 'skipped' } }],
  ])('stops at %s', async (_name, settled) => {
    const { read, at } = reader([pending, pending, settled]);
    await settle(receiptWithFiscalWait({ orderId: 'o1', read, waitForFiscal: true }));
    expect(at).toEqual([0, 250, 750]);
  });

  it('keeps the held invoice when an answer has none, and starts from the sale’s own receipt', async () => {
    const invoice = { invoiceNumber: 'INV-7', status: 'Submitted' };
    const { read } = reader([{ receiptNumber: 'R2', fbrInvoice: null }]);
    const receipt = await settle(
      receiptWithFiscalWait({ orderId: 'o2', held: { receiptNumber: 'R2', total: 5, fbrInvoice: invoice }, read, waitForFiscal: true }),
    );
    expect(read).toHaveBeenCalledTimes(1);
    expect(receipt).toEqual({ receiptNumber: 'R2', total: 5, orderId: 'o2', fbrInvoice: invoice });
  });

  it('reads once without the wait, and answers the held receipt after a failed read', async () => {
    const { read } = reader([new Error('offline')]);
    const receipt = await settle(receiptWithFiscalWait({ orderId: 'o3', held: { receiptNumber: 'R3' }, read, waitForFiscal: false }));
    expect(read).toHaveBeenCalledTimes(1);
    expect(receipt).toEqual({ receiptNumber: 'R3', orderId: 'o3' });
  });

  it('ends a failed wait with the receipt held so far, or with the error when none is held', async () => {
    const { read } = reader([pending, new Error('gone')]);
    const receipt = await settle(receiptWithFiscalWait({ orderId: 'o4', read, waitForFiscal: true }));
    expect(read).toHaveBeenCalledTimes(2);
    expect(receipt).toEqual(pending);
    const failing = reader([new Error('gone')]);
    const attempt = receiptWithFiscalWait({ orderId: 'o5', read: failing.read, waitForFiscal: true });
    const outcome = expect(attempt).rejects.toThrow(RECEIPT_NOT_LOADED);
    await vi.runAllTimersAsync();
    await outcome;
  });
});
