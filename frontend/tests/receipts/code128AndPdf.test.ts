import { describe, expect, it } from 'vitest';
import { barcodeCharacters, barcodeDrawing, checkValue, PATTERNS, symbolValues } from '../../src/core/receipts/code128';
import { jpegSize, pageSize, writeImagePdf } from '../../src/core/receipts/pdfWriter';
import { LAYOUT_NOT_READY, pdfFileName, renderCardPdf } from '../../src/core/receipts/receiptPdf';

describe('Code 128', () => {
  it('has 107 distinct symbols of 11 modules, the stop 13', () => {
    expect(PATTERNS).toHaveLength(107);
    expect(new Set(PATTERNS).size).toBe(107);
    PATTERNS.forEach((pattern, value) => {
      const modules = [...pattern].reduce((sum, width) => sum + Number(width), 0);
      expect(modules, `value ${value}`).toBe(value === 106 ? 13 : 11);
    });
  });

  it('computes the check value and frames the data with start B and stop', () => {
    expect(checkValue('ABC')).toBe(1);
    expect(symbolValues('ABC')).toEqual([104, 33, 34, 35, 1, 106]);
    expect(checkValue('R-000123')).toBe((104 + [50, 13, 16, 16, 16, 17, 18, 19].reduce((sum, v, i) => sum + v * (i + 1), 0)) % 103);
    expect(barcodeCharacters('رقم R-1 ✓' + 'x'.repeat(60))).toHaveLength(48);
    expect(barcodeCharacters('رقم')).toBe('');
  });

  it('draws 1.25 px modules between 8 px quiet zones', () => {
    const drawing = barcodeDrawing('ABC');
    // Start, three characters and the check value of 11 modules, the stop of 13.
    expect(drawing.width).toBe(16 + (5 * 11 + 13) * 1.25);
    expect(drawing.height).toBe(46);
    expect(drawing.bars[0]).toEqual({ x: 8, width: 2.5 });
    expect(drawing.bars.at(-1)).toEqual({ x: 8 + (5 * 11 + 11) * 1.25, width: 2.5 });
  });
});

const latin1 = (bytes: Uint8Array) => String.fromCharCode(...bytes);

// A JPEG's start, a frame header of 300 × 120, and its end.
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x78, 0x01, 0x2c, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xd9]);

describe('the receipt PDF', () => {
  it('reads the JPEG size and sizes the page in points', () => {
    expect(jpegSize(JPEG)).toEqual({ width: 300, height: 120 });
    expect(jpegSize(new Uint8Array([1, 2, 3]))).toBeNull();
    expect(pageSize(320, 640, 1280)).toEqual({ width: 240, height: 480 });
    expect(pageSize(0, 0, 0)).toEqual({ width: 1, height: 1 });
  });

  it('points every cross-reference at its object and startxref at the table', () => {
    const pdf = writeImagePdf({ jpeg: JPEG, widthPx: 300, heightPx: 120, pageWidth: 240, pageHeight: 96 });
    const text = latin1(pdf);
    expect(text.startsWith('%PDF-1.4\n%')).toBe(true);
    expect(new TextDecoder().decode(pdf.slice(9, 19))).toBe('%âãÏÓ\n');
    const xref = text.lastIndexOf('xref\n0 6\n');
    const entries = text.slice(xref).split('\n').slice(2, 8);
    expect(entries[0]).toBe('0000000000 65535 f ');
    for (let number = 1; number <= 5; number++) {
      const offset = Number(entries[number].slice(0, 10));
      expect(entries[number]).toMatch(/^\d{10} 00000 n $/);
      expect(text.slice(offset, offset + 8), `object ${number}`).toBe(`${number} 0 obj\n`);
    }
    expect(text).toMatch(/trailer\n<< \/Size 6 \/Root 1 0 R >>\nstartxref\n(\d+)\n%%EOF\n$/);
    const startxref = Number(/startxref\n(\d+)\n/.exec(text)?.[1]);
    expect(startxref).toBe(xref);
    expect(text).toContain('/MediaBox [0 0 240.00 96.00]');
    expect(text).toContain('q\n240.00 0 0 96.00 0 0 cm\n/Im0 Do\nQ');
    expect(text).toContain(`/Width 300 /Height 120 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${JPEG.length}`);
    const stream = text.indexOf('stream\n', text.indexOf('4 0 obj')) + 7;
    expect(pdf.slice(stream, stream + JPEG.length)).toEqual(JPEG);
  });
});

describe('saving the card', () => {
  it('refuses a card not yet drawn, and names the file after the receipt', async () => {
    await expect(renderCardPdf(null)).rejects.toThrow(LAYOUT_NOT_READY);
    await expect(renderCardPdf(document.createElement('article'))).rejects.toThrow('Receipt layout is not ready yet');
    expect(pdfFileName({ receiptNumber: ' R-1 ', orderId: 'o' })).toBe('R-1.pdf');
    expect(pdfFileName({ receiptNumber: '', orderId: 'o-2' })).toBe('o-2.pdf');
  });
});
