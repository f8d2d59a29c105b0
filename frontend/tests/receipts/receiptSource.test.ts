import { describe, expect, it } from 'vitest';
import {
  FISCAL_WAIT_MS,
  PARTICULARS_PENDING,
  RECEIPT_NOT_LOADED,
  receiptForPrinting,
  receiptWithFiscalWait,
} from '../../src/core/receipts/receiptSource';

type Answer = Record<string, unknown> | Error;

// A till answering `answers` in turn (the last one again after that), with the pauses recorded.
function source(answers: Answer[], offline = false) {
  const pauses: number[] = [];
  let reads = 0;
  return {
    pauses,
    reads: () => reads,
    deps: {
      readReceipt: async () => {
        const answer = answers[Math.min(reads++, answers.length - 1)];
        if (answer instanceof Error) throw answer;
        return answer;
      },
      isOffline: () => offline,
      sleep: async (ms: number) => {
        pauses.push(ms);
      },
    },
  };
}

const pending = { revenueAuthorityEnabled: true, receiptNumber: 'R-1', fbrInvoice: { status: 'pending' } };
const numbered = { revenueAuthorityEnabled: true, fbrInvoice: { invoiceNumber: 'INV-7' } };

describe('the receipt to print', () => {
  it('prints the held receipt when fiscal reporting is off', async () => {
    const till = source([{ revenueAuthorityEnabled: false, receiptNumber: 'read' }]);
    expect(await receiptForPrinting('o', { receiptNumber: 'held' }, till.deps)).toEqual({ receiptNumber: 'held' });
    expect(await receiptForPrinting('o', undefined, till.deps)).toEqual({ revenueAuthorityEnabled: false, receiptNumber: 'read' });
  });

  it('prints at once when the particulars are there, a failed or skipped submission counting', async () => {
    for (const invoice of [{ invoiceNumber: 'INV-1' }, { fbrInvoiceNumber: 'INV-2' }, { status: ' Failed ' }, { status: 'skipped' }]) {
      const till = source([{ revenueAuthorityEnabled: true, fbrInvoice: invoice }]);
      expect((await receiptForPrinting('o', { held: true }, till.deps)).fbrInvoice).toEqual(invoice);
      expect(till.reads()).toBe(1);
    }
  });

  it('reads again until the particulars arrive, keeping the held invoice over answers without one', async () => {
    const till = source([pending, { ...pending, fbrInvoice: null, total: 5 }, numbered]);
    const receipt = await receiptForPrinting('o', undefined, till.deps);
    expect(receipt).toMatchObject({ receiptNumber: 'R-1', total: 5, fbrInvoice: { invoiceNumber: 'INV-7' } });
    expect(till.pauses).toEqual([0, 250]);
  });

  it('fails with its text when the particulars never come, after every pause', async () => {
    const till = source([pending]);
    await expect(receiptForPrinting('o', undefined, till.deps)).rejects.toThrow(PARTICULARS_PENDING);
    expect(till.pauses).toEqual([...FISCAL_WAIT_MS]);
    expect(till.reads()).toBe(8);
  });

  it('reads once more offline and prints the receipt unchanged', async () => {
    const till = source([pending], true);
    expect(await receiptForPrinting('o', undefined, till.deps)).toEqual(pending);
    expect(till.reads()).toBe(2);
    expect(till.pauses).toEqual([]);
  });
});

describe('the receipt after a sale or for "Print last"', () => {
  it('reads at most seven times, once without fiscal reporting or offline', async () => {
    const waiting = source([pending]);
    expect(await receiptWithFiscalWait('o', waiting.deps)).toEqual(pending);
    expect(waiting.reads()).toBe(7);
    const plain = source([{ revenueAuthorityEnabled: false }]);
    await receiptWithFiscalWait('o', plain.deps);
    expect(plain.reads()).toBe(1);
    const offline = source([pending], true);
    await receiptWithFiscalWait('o', offline.deps);
    expect(offline.reads()).toBe(1);
  });

  it('ends a failed read with the receipt held, or its text when none is', async () => {
    const later = source([pending, new Error('Network Error')]);
    expect(await receiptWithFiscalWait('o', later.deps)).toEqual(pending);
    const first = source([new Error('Network Error')]);
    await expect(receiptWithFiscalWait('o', first.deps)).rejects.toThrow(RECEIPT_NOT_LOADED);
    const started = source([new Error('Network Error')]);
    expect(await receiptWithFiscalWait('o', started.deps, { receiptNumber: 'from the order' })).toEqual({ receiptNumber: 'from the order' });
  });
});
