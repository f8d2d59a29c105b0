import { PdfAssembler } from '../../receipts/pdfWriter';
import { dateText, DEFAULT_BUSINESS_NAME, NO_ROWS_TEXT, totalLabel, totalText, type MoneyFormat, type Report } from './reportModel';

// The report as an A4 PDF of text, built in the page: a header on every page, the totals summary,
// the table cut into pages of rows, the totals row on the last page and a footer with the page number.

export const PAGE_WIDTH = 595.28;
export const PAGE_HEIGHT = 841.89;
export const MARGIN = 42.52;
const TABLE_TOP = 190;
const ROW_STEP = 17;
export const ROWS_PER_PAGE = Math.max(1, Math.floor((PAGE_HEIGHT - TABLE_TOP - 58) / ROW_STEP));

const REGULAR = 'F1';
const BOLD = 'F2';

// Plain printable ASCII: accents dropped after the compatibility decomposition, the rest removed.
export function pdfPlainText(value: string): string {
  return value.normalize('NFKD').replace(/[^\x20-\x7e]/g, '');
}

export function cutText(value: string, length: number): string {
  const limit = Math.max(0, length);
  return value.length > limit ? `${value.slice(0, Math.max(0, limit - 3))}...` : value;
}

const escapeLiteral = (value: string) => value.replace(/[\\()]/g, (character) => `\\${character}`);
const at = (value: number) => value.toFixed(2);

class PageContent {
  #ops: string[] = [];

  // `top` is measured down from the top edge of the page.
  text(value: string, x: number, top: number, size: number, bold = false, cut = Infinity): void {
    const shown = escapeLiteral(cutText(pdfPlainText(value), cut));
    this.#ops.push(`BT /${bold ? BOLD : REGULAR} ${size} Tf ${at(x)} ${at(PAGE_HEIGHT - top)} Td (${shown}) Tj ET`);
  }

  rule(top: number): void {
    const y = at(PAGE_HEIGHT - top);
    this.#ops.push(`${at(MARGIN)} ${y} m ${at(PAGE_WIDTH - MARGIN)} ${y} l S`);
  }

  bytes(): Uint8Array {
    return new TextEncoder().encode(`0.5 w\n${this.#ops.join('\n')}\n`);
  }
}

export function writeReportPdf(report: Report, description: string, money: MoneyFormat): Uint8Array {
  const columns = report.columns;
  const columnWidth = (PAGE_WIDTH - MARGIN * 2) / Math.max(1, columns.length);
  const labelCut = Math.floor(columnWidth / 4.1);
  const cellCut = Math.floor(columnWidth / 4.2);
  const totals = Object.entries(report.totals);
  const pageCount = Math.max(1, Math.ceil(report.rows.length / ROWS_PER_PAGE));
  const generated = `Generated: ${dateText(report.generatedAt)}`;
  const columnX = (index: number) => MARGIN + index * columnWidth;

  const pages: Uint8Array[] = [];
  for (let pageIndex = 0; pageIndex < pageCount; pageIndex++) {
    const page = new PageContent();
    page.text(report.business.name || DEFAULT_BUSINESS_NAME, MARGIN, 34, 8, true);
    page.text(report.title, MARGIN, 52, 16, true);
    page.text(description, MARGIN, 68, 7);
    if (report.business.address) page.text(report.business.address, MARGIN, 82, 7);
    page.text(generated, PAGE_WIDTH - 160, 34, 7);
    page.rule(94);

    totals.slice(0, 8).forEach(([key, value], index) => {
      const x = MARGIN + (index % 2) * 255.12;
      const top = 112 + Math.floor(index / 2) * 13;
      page.text(`${totalLabel(report, key)}:`, x, top, 6, true);
      page.text(totalText(key, value, money), x + 88, top, 6);
    });

    if (report.rows.length === 0) {
      page.text(NO_ROWS_TEXT, MARGIN, TABLE_TOP, 9, true);
    } else {
      columns.forEach((column, index) => page.text(column.label.toUpperCase(), columnX(index), TABLE_TOP, 5.5, true, labelCut));
      page.rule(TABLE_TOP + 5);
      const rows = report.rows.slice(pageIndex * ROWS_PER_PAGE, (pageIndex + 1) * ROWS_PER_PAGE);
      let top = TABLE_TOP;
      for (const row of rows) {
        top += ROW_STEP;
        columns.forEach((column, index) => {
          const value = row[column.key];
          const shown = value === null || value === undefined ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value);
          page.text(shown, columnX(index), top, 6, false, cellCut);
        });
        page.rule(top + 5);
      }
      if (pageIndex === pageCount - 1 && totals.length > 0) {
        top += ROW_STEP;
        page.text('TOTALS', columnX(0), top, 6, true);
        columns.forEach((column, index) => {
          if (index === 0 || !column.total) return;
          page.text(totalText(column.key, report.totals[column.key], money), columnX(index), top, 6, false, cellCut);
        });
      }
    }

    page.text(`${report.title} | ${description}`, MARGIN, PAGE_HEIGHT - 30, 6);
    page.text(`Page ${pageIndex + 1}`, PAGE_WIDTH - 80, PAGE_HEIGHT - 30, 6);
    pages.push(page.bytes());
  }

  const pdf = new PdfAssembler();
  pdf.put('%PDF-1.4\n');
  pdf.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  const kids = pages.map((_, index) => `${5 + 2 * index} 0 R`).join(' ');
  pdf.object(2, `<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`);
  pdf.object(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  pdf.object(4, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>');
  pages.forEach((content, index) => {
    const pageNumber = 5 + 2 * index;
    pdf.object(
      pageNumber,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] ` +
        `/Resources << /Font << /${REGULAR} 3 0 R /${BOLD} 4 0 R >> >> /Contents ${pageNumber + 1} 0 R >>`,
    );
    pdf.object(pageNumber + 1, `<< /Length ${content.length} >>`, content);
  });
  return pdf.finish();
}
