import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { receiptTextLines, writeTextPdf } from '../../src/core/receipts/receiptTextPdf';
import { exampleReceipt } from './receiptFixtures';

// Bread 0%, milk 17%, three eggs 0%, paid in cash with a long-named line and an Urdu footer.
const mixed = () =>
  exampleReceipt({
    items: [
      { name: 'Bread', qty: 1, price: 150, total: 150, taxRate: 0 },
      { name: 'Full cream milk 1.5 litre carton, family pack', qty: 1, price: 100, total: 100, taxRate: 0.17, sku: 'MILK-15' },
      { name: 'Eggs', qty: 3, price: 50, total: 150, taxRate: 0 },
    ],
    subtotal: 400,
    tax: 17,
    discount: 10,
    total: 407,
    amountTendered: 1000,
    change: 593,
    receiptFooterText: 'شکریہ',
  });

function havePoppler(): boolean {
  try {
    execFileSync('pdftotext', ['-v'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('the receipt PDF', () => {
  it('names each add-on under its line, with the price it adds where it adds one', () => {
    const receipt = exampleReceipt({
      items: [{ name: 'Chicken Karahi', qty: 1, price: 1000, total: 1120.5, modifiers: [{ name: 'Extra butter', priceDelta: 120.5 }, 'No onions'] }],
    });
    const lines = receiptTextLines(receipt, 'PKR', 48);
    const at = lines.findIndex((line) => line.startsWith('Chicken Karahi'));
    expect(lines[at + 2]).toMatch(/^ {2}\+ Extra butter PKR\s?120\.50$/);
    expect(lines[at + 3]).toBe('  + No onions');
  });

  it('writes every line within its width, the totals and payments with them', () => {
    const lines = receiptTextLines(mixed(), 'PKR', 48);
    expect(lines.every((line) => [...line].length <= 48)).toBe(true);
    const text = lines.join('\n');
    for (const wanted of ['Subtotal', 'Sales tax (17%)', 'Total', 'Paid', 'Change', 'Distinct items: 3']) expect(text).toContain(wanted);
    expect(text).toMatch(/Paid +PKR\s1,000\.00/);
    const pdf = new TextDecoder('latin1').decode(writeTextPdf(lines));
    expect(pdf.startsWith('%PDF-1.4\n')).toBe(true);
    expect(pdf).toContain('/BaseFont /Courier');
    expect(pdf).not.toContain('/Subtype /Image');
  });

  it.skipIf(!havePoppler())('keeps all its text inside the page, as a PDF reader finds it', () => {
    const dir = mkdtempSync(join(tmpdir(), 'receipt-pdf-'));
    try {
      const file = join(dir, 'R-000123.pdf');
      writeFileSync(file, writeTextPdf(receiptTextLines(mixed(), 'PKR')));
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      expect(text).toMatch(/Total +PKR\s407\.00/);
      expect(text).toMatch(/Paid +PKR\s1,000\.00/);
      const boxes = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
      const page = /<page width="([\d.]+)" height="([\d.]+)"/.exec(boxes);
      expect(page).not.toBeNull();
      const [width, height] = [Number(page![1]), Number(page![2])];
      const words = [...boxes.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">/g)];
      expect(words.length).toBeGreaterThan(20);
      for (const [, xMin, yMin, xMax, yMax] of words) {
        expect(Number(xMin)).toBeGreaterThanOrEqual(0);
        expect(Number(yMin)).toBeGreaterThanOrEqual(0);
        expect(Number(xMax)).toBeLessThanOrEqual(width);
        expect(Number(yMax)).toBeLessThanOrEqual(height);
      }
      // Drawn at 100% (72 dpi), the page is as wide as the PDF says: nothing lies beyond it.
      execFileSync('pdftoppm', ['-r', '72', '-png', '-singlefile', file, join(dir, 'page')]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
