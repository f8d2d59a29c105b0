import { inertCellText } from '../files/csv';
import { hiddenFrame } from '../files/pageFiles';
import { saveFile } from '../files/saveFile';
import { formatMoney } from '../format/money';
import type { TransactionTotals } from './transactionFilters';
import { localDateKey, paymentText, statusLabel, type TransactionRow } from './transactionRows';

// The filtered list as it leaves the till: a CSV file and a printable page.

export const CSV_TYPE = 'text/csv;charset=utf-8;';
const CSV_HEAD = ['Receipt', 'Date', 'Status', 'Payment Method', 'Subtotal', 'Tax', 'Discount', 'Total', 'Paid', 'Items'];

export const reportFileName = (now: Date) => `transaction-report-${localDateKey(now)}.csv`;

export { inertCellText };

const quoted = (text: string) => `"${text.replace(/"/g, '""')}"`;

const dateTimeText = (createdAt: string) => {
  const date = new Date(createdAt);
  return createdAt === '' || Number.isNaN(date.getTime()) ? '' : date.toLocaleString();
};

const lineTexts = (row: TransactionRow) => row.items.map((line) => `${line.productName} x${line.quantity}`);

export function transactionCsv(rows: readonly TransactionRow[]): string {
  const lines = [CSV_HEAD.map(quoted).join(',')];
  for (const row of rows) {
    const texts = [row.receiptNumber, dateTimeText(row.createdAt), statusLabel(row.status), paymentText(row)].map(inertCellText);
    const amounts = [row.subtotalAmount, row.taxAmount, row.discountAmount, row.totalAmount, row.amountPaid].map(String);
    const items = lineTexts(row).map(inertCellText).join(' ; ');
    lines.push([...texts, ...amounts, items].map(quoted).join(','));
  }
  return lines.join('\n');
}

export function downloadCsv(text: string, fileName: string): void {
  saveFile(new Blob([text], { type: CSV_TYPE }), fileName);
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (character) => ESCAPES[character]);
}

export interface ReportPage {
  rows: readonly TransactionRow[];
  totals: TransactionTotals;
  registerName: string;
  currency: string;
  now: Date;
}

const STYLE =
  'body{font-family:sans-serif;margin:24px;color:#0f172a}h1{margin:0 0 4px}p{margin:0 0 16px;color:#475569}' +
  '.cards{display:flex;gap:12px;margin-bottom:16px}.card{border:1px solid #cbd5e1;border-radius:8px;padding:8px 12px}' +
  '.card span{display:block;font-size:11px;color:#475569}table{width:100%;border-collapse:collapse;font-size:12px}' +
  'th,td{border-bottom:1px solid #e2e8f0;padding:4px;text-align:left;vertical-align:top}.num{text-align:right}';

// The printable report: every text from the data escaped, and no script of any kind.
export function reportHtml(report: ReportPage): string {
  const money = (value: number) => escapeHtml(formatMoney(value, report.currency));
  const cards = [
    ['Transactions', String(report.totals.count)],
    ['Sales', formatMoney(report.totals.sales, report.currency)],
    ['Cash Collected', formatMoney(report.totals.cash, report.currency)],
    ['Avg Ticket', formatMoney(report.totals.average, report.currency)],
  ]
    .map(([label, value]) => `<div class="card"><span>${label}</span><strong>${escapeHtml(value)}</strong></div>`)
    .join('');
  const body = report.rows
    .map((row) => {
      const cells = [row.receiptNumber, dateTimeText(row.createdAt), statusLabel(row.status), paymentText(row)]
        .map((text) => `<td>${escapeHtml(text)}</td>`)
        .join('');
      return (
        `<tr>${cells}<td class="num">${money(row.totalAmount)}</td><td class="num">${money(row.amountPaid)}</td>` +
        `<td>${escapeHtml(lineTexts(row).join(', '))}</td></tr>`
      );
    })
    .join('');
  const head = ['Receipt', 'Date', 'Status', 'Payment', 'Total', 'Paid', 'Items']
    .map((label) => `<th${label === 'Total' || label === 'Paid' ? ' class="num"' : ''}>${label}</th>`)
    .join('');
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>Transaction Report</title><style>${STYLE}</style></head><body>` +
    `<h1>Transaction Report</h1><p>Register ${escapeHtml(report.registerName || '—')} · Generated ${escapeHtml(report.now.toLocaleString())}</p>` +
    `<div class="cards">${cards}</div><table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></body></html>`
  );
}

export const PRINT_FRAME_FAILED = 'Could not prepare browser print frame.';
export const PRINT_DIALOG_FAILED = 'Could not open browser print dialog.';
const PRINT_DELAY_MS = 100;
const FRAME_KEPT_MS = 1000;

// Writes the page into a hidden frame and opens the print dialog 100 ms later; the frame goes when
// the dialog closes or after a second, whichever is first. Rejects with the sentence to show.
export function printReportPage(html: string): Promise<void> {
  const hidden = hiddenFrame();
  if (!hidden) return Promise.reject(new Error(PRINT_FRAME_FAILED));
  const { frame, page, view } = hidden;
  try {
    page.open();
    page.write(html);
    page.close();
  } catch {
    frame.remove();
    return Promise.reject(new Error(PRINT_FRAME_FAILED));
  }
  return new Promise<void>((resolve, reject) => {
    setTimeout(() => {
      let removed = false;
      const remove = () => {
        if (removed) return;
        removed = true;
        frame.remove();
      };
      view.addEventListener('afterprint', remove, { once: true });
      setTimeout(remove, FRAME_KEPT_MS);
      try {
        view.focus();
        view.print();
        resolve();
      } catch {
        remove();
        reject(new Error(PRINT_DIALOG_FAILED));
      }
    }, PRINT_DELAY_MS);
  });
}
