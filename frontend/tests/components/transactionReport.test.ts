import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { transactionTotals } from '../../src/core/transactions/transactionFilters';
import { normaliseTransaction } from '../../src/core/transactions/transactionRows';
import { printReportPage, reportHtml } from '../../src/core/transactions/transactionReport';

// What the hidden frame held when it printed, and whether it was gone afterwards.
interface Printed {
  title: string;
  cells: string[];
  scripts: number;
}

let observer: MutationObserver | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  observer?.disconnect();
  vi.useRealTimers();
});

// The report printed with the page's clock moved past the 100 ms the frame is given to lay out.
async function print() {
  const done = printReportPage(html());
  await vi.advanceTimersByTimeAsync(100);
  await done;
}

// Every frame put on the page prints into `printed` instead of opening the dialog; `closeDialog`
// answers the print with the frame's "afterprint", as a cashier closing the dialog does.
function recordFramePrints(printed: Printed[], closeDialog: boolean) {
  observer = new MutationObserver(() => {
    for (const frame of document.querySelectorAll('iframe')) {
      const view = frame.contentWindow as (Window & { recorded?: boolean }) | null;
      if (!view || view.recorded) continue;
      view.recorded = true;
      view.print = () => {
        const page = frame.contentDocument!;
        printed.push({
          title: page.title,
          cells: [...page.querySelectorAll('tbody td')].map((cell) => cell.textContent ?? ''),
          scripts: page.querySelectorAll('script, img').length,
        });
        if (closeDialog) view.dispatchEvent(new Event('afterprint'));
      };
    }
  });
  observer.observe(document.body, { childList: true });
}

const rows = [
  normaliseTransaction({
    id: 'o1',
    receiptNumber: 'R-1',
    createdAt: '2025-06-09T04:00:00Z',
    status: 1,
    totalAmount: 25,
    amountPaid: 25,
    items: [{ productId: 'p1', productName: '<img src=x onerror=alert(1)>', quantity: 2 }],
    payments: [{ method: 1, amount: 25 }],
  }),
];
const html = () => reportHtml({ rows, totals: transactionTotals(rows), registerName: 'Front', currency: 'PKR', now: new Date() });

describe('printed transaction report', () => {
  it('prints the written page once from a hidden frame, and the frame goes when the dialog closes', async () => {
    const printed: Printed[] = [];
    recordFramePrints(printed, true);
    await print();
    expect(printed).toHaveLength(1);
    expect(printed[0].title).toBe('Transaction Report');
    expect(printed[0].cells.at(-1)).toBe('<img src=x onerror=alert(1)> x2');
    expect(printed[0].scripts).toBe(0);
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
  });

  it('takes the frame away after a second when the dialog says nothing', async () => {
    const printed: Printed[] = [];
    recordFramePrints(printed, false);
    await print();
    expect(printed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(document.querySelectorAll('iframe')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
  });
});
