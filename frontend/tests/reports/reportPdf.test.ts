import { describe, expect, it } from 'vitest';
import { formatMoney } from '../../src/core/format/money';
import { reportOf } from '../../src/core/screens/reports/reportModel';
import { cutText, pdfPlainText, ROWS_PER_PAGE, writeReportPdf } from '../../src/core/screens/reports/reportPdf';

const money = (value: number) => formatMoney(value);
const latin1 = (bytes: Uint8Array) => Array.from(bytes, (byte) => String.fromCharCode(byte)).join('');

const COLUMNS = [
  { key: 'productName', label: 'Item' },
  { key: 'quantity', label: 'Qty', type: 'number', align: 'right', total: true },
  { key: 'totalAmount', label: 'Total', type: 'money', align: 'right', total: true },
];

function rows(count: number) {
  return Array.from({ length: count }, (_, index) => ({ productName: `Row ${index + 1}`, quantity: 1, totalAmount: 10 }));
}

// The objects by number, with their offsets; and the cross-reference table as written.
function parse(text: string) {
  const objects = new Map<number, number>();
  for (const match of text.matchAll(/(\d+) 0 obj\n/g)) objects.set(Number(match[1]), match.index);
  const xrefAt = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)?.[1]);
  const table = text.slice(xrefAt).split('trailer')[0].split('\n');
  return { objects, xrefAt, table };
}

const contentOf = (text: string, number: number) => {
  const start = text.indexOf(`${number} 0 obj\n`);
  return text.slice(text.indexOf('stream\n', start) + 7, text.indexOf('\nendstream', start));
};

describe('the report PDF', () => {
  it('puts 35 rows on two pages, the second with one row and the totals, and every offset where it points', () => {
    expect(ROWS_PER_PAGE).toBe(34);
    const report = reportOf({ title: 'Product / Item Sales', columns: COLUMNS, rows: rows(35), totals: { quantity: 35, totalAmount: 350 } });
    const text = latin1(writeReportPdf(report, '2026-01-01 to 2026-01-31 | All locations | All registers', money));
    const { objects, xrefAt, table } = parse(text);

    expect(text.startsWith('%PDF-1.4\n')).toBe(true);
    expect(text.endsWith('%%EOF\n')).toBe(true);
    expect(text.slice(xrefAt, xrefAt + 4)).toBe('xref');
    expect([...objects.keys()]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(text).toContain('/Kids [5 0 R 7 0 R] /Count 2');
    expect(text).toContain('/Contents 6 0 R');
    expect(text).toContain('/Contents 8 0 R');
    expect(text).toContain('/BaseFont /Helvetica ');
    expect(text).toContain('/BaseFont /Helvetica-Bold ');
    expect(table[1]).toBe('0 9');
    for (let number = 1; number <= 8; number++) {
      const entry = table[2 + number];
      expect(entry.length + 1).toBe(20);
      expect(text.slice(Number(entry.slice(0, 10)), Number(entry.slice(0, 10)) + `${number} 0 obj`.length)).toBe(`${number} 0 obj`);
    }
    expect(text).toContain('<< /Size 9 /Root 1 0 R >>');

    const first = contentOf(text, 6);
    const second = contentOf(text, 8);
    expect(first).toContain('(Row 34)');
    expect(first).not.toContain('(Row 35)');
    expect(first).not.toContain('(TOTALS)');
    expect(first).toContain('(Page 1)');
    expect(second.match(/\(Row \d+\)/g)).toEqual(['(Row 35)']);
    expect(second).toContain('(TOTALS)');
    expect(second).toContain('(Page 2)');
    expect(second).toContain('(ITEM)');
  });

  it('writes plain ASCII with the reserved characters escaped, and cuts long texts', () => {
    const report = reportOf({ title: 'Café (x)\\', columns: [{ key: 'a', label: 'A' }], rows: [{ a: 'ok' }], totals: {} });
    const text = latin1(writeReportPdf(report, '', money));
    expect(text).toContain('(Cafe \\(x\\)\\\\) Tj');
    expect(pdfPlainText('Ⅻ ½ مرحبا')).toBe('XII 12 ');
    expect(cutText('abcdefghij', 6)).toBe('abc...');
    expect(cutText('abcdef', 6)).toBe('abcdef');
  });

  it('prints one page saying so for an empty report', () => {
    const text = latin1(writeReportPdf(reportOf({ title: 'Sales Summary', columns: COLUMNS, rows: [], totals: {} }), '', money));
    expect(text).toContain('/Count 1');
    expect(contentOf(text, 6)).toContain('(No rows found for the selected filters.) Tj');
    expect(text).not.toContain('7 0 obj');
  });
});
