import { formatMoney } from '../format/money';
import { receiptCardModel } from './receiptCard';
import { PdfAssembler } from './pdfWriter';
import type { ReceiptDocument } from './receiptDocument';

// The receipt as a one-page PDF of text lines in a fixed-width face: every column within the page
// whatever the receipt's widths, and its words readable by any PDF tool (search, copy, text
// extraction). The lines are those of the on-screen card.

const FONT_SIZE = 9;
const LEADING = 11;
const MARGIN = 18;
// Courier's advance is 600/1000 of the font size.
const CHARACTER_WIDTH = FONT_SIZE * 0.6;

const padRight = (text: string, width: number) => text + ' '.repeat(Math.max(0, width - text.length));
const padLeft = (text: string, width: number) => ' '.repeat(Math.max(0, width - text.length)) + text;
const centred = (text: string, width: number) => padLeft(text, text.length + Math.floor(Math.max(0, width - text.length) / 2));

// Pieces of at most `width` characters, broken at blanks where one is near.
function wrapped(text: string, width: number): string[] {
  const out: string[] = [];
  for (const row of text.split(/\r?\n/)) {
    let rest = row.trim();
    if (rest === '') {
      out.push('');
      continue;
    }
    while (rest.length > width) {
      const blank = rest.lastIndexOf(' ', width);
      const cut = blank > width / 2 ? blank : width;
      out.push(rest.slice(0, cut).trimEnd());
      rest = rest.slice(cut).trimStart();
    }
    out.push(rest);
  }
  return out;
}

// Label at the left, value at the right of `width`; a pair too long for one row takes two.
function spread(label: string, value: string, width: number): string[] {
  if (label.length + value.length + 1 <= width) return [label + padLeft(value, width - label.length)];
  return [label, padLeft(value, width)];
}

export function receiptTextLines(receipt: ReceiptDocument, currency?: string, width = 48): string[] {
  const model = receiptCardModel(receipt);
  const money = (value: number) => formatMoney(value, currency);
  const lines: string[] = [];
  const centre = (text: string) => {
    for (const piece of wrapped(text, width)) lines.push(centred(piece, width));
  };
  if (model.headerText) centre(model.headerText);
  centre(model.businessName);
  if (model.address) centre(model.address);
  if (model.contact) centre(model.contact);
  lines.push('='.repeat(width));
  for (const [label, value] of model.rows) lines.push(...spread(label, value, width));
  lines.push('-'.repeat(width));
  const qtyWidth = 5;
  const totalWidth = 14;
  const itemWidth = width - qtyWidth - totalWidth;
  lines.push(padRight('Item', itemWidth) + padLeft('Qty', qtyWidth) + padLeft('Total', totalWidth));
  lines.push('-'.repeat(width));
  if (model.lines.length === 0) lines.push('No items');
  for (const line of model.lines) {
    const [first, ...rest] = wrapped(line.name || 'Item', itemWidth - 1);
    lines.push(padRight(first ?? '', itemWidth) + padLeft(String(line.qty), qtyWidth) + padLeft(money(line.total), totalWidth));
    for (const piece of rest) lines.push(piece);
    let detail = `  ${line.code ? `[${line.code}] ` : ''}${money(line.unitPrice)}`;
    if (line.rateNote) detail += ` · +${line.rateNote.percent}% ${money(line.rateNote.price)}`;
    lines.push(...wrapped(detail, width).map((piece, index) => (index === 0 ? piece : `  ${piece}`)));
    for (const addOn of line.addOns) {
      const named = `+ ${addOn.name}${addOn.priceDelta !== 0 ? ` ${money(addOn.priceDelta)}` : ''}`;
      lines.push(...wrapped(named, width - 4).map((piece, index) => (index === 0 ? `  ${piece}` : `    ${piece}`)));
    }
  }
  lines.push('-'.repeat(width));
  lines.push(...spread(`Distinct items: ${model.distinctItems}`, `Total qty: ${model.totalQty}`, width));
  lines.push('='.repeat(width));
  for (const row of model.money) lines.push(...spread(row.label, `${row.sign ?? ''}${money(row.amount)}`, width));
  lines.push('-'.repeat(width));
  const fiscal = model.fiscal;
  for (const text of [fiscal.integration, fiscal.invoice, fiscal.posId, fiscal.usin, fiscal.error, fiscal.verify]) {
    if (text) centre(text);
  }
  if (model.footerText) {
    lines.push('');
    centre(model.footerText);
  }
  return lines;
}

// Punctuation beyond Latin-1 that WinAnsi still has (or has a plain stand-in for).
const WIN_ANSI: Record<number, number> = { 0x2212: 0x2d, 0x2013: 0x96, 0x2014: 0x97, 0x2022: 0x95, 0x2026: 0x85, 0x20ac: 0x80, 0x2019: 0x92 };

// A PDF literal string in WinAnsi: Latin-1 letters as their byte, others (a script Courier has no
// glyphs for) as "?", and the three characters the syntax reserves escaped.
function literal(text: string): string {
  let out = '';
  for (const character of text) {
    const code = character.codePointAt(0) ?? 63;
    const byte = WIN_ANSI[code] ?? (code <= 0xff ? code : 63);
    const char = String.fromCharCode(byte);
    out += char === '\\' || char === '(' || char === ')' ? `\\${char}` : char;
  }
  return out;
}

// Latin-1 text as its bytes (the PDF's own syntax and the WinAnsi strings alike).
function latin1(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

export function writeTextPdf(lines: readonly string[]): Uint8Array {
  const columns = Math.max(1, ...lines.map((line) => [...line].length));
  const width = (MARGIN * 2 + columns * CHARACTER_WIDTH).toFixed(2);
  const height = MARGIN * 2 + Math.max(1, lines.length) * LEADING;
  let content = `BT\n/F1 ${FONT_SIZE} Tf\n${LEADING} TL\n${MARGIN} ${height - MARGIN - FONT_SIZE} Td\n`;
  for (const line of lines) content += `(${literal(line)}) Tj T*\n`;
  content += 'ET';
  const contentBytes = latin1(content);

  const pdf = new PdfAssembler();
  pdf.put('%PDF-1.4\n%âãÏÓ\n');
  pdf.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  pdf.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  pdf.object(3, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>`);
  pdf.object(4, '<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>');
  pdf.object(5, `<< /Length ${contentBytes.length} >>`, contentBytes);
  return pdf.finish();
}
