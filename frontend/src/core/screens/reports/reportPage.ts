import { cellText, DEFAULT_BUSINESS_NAME, NO_ROWS_TEXT, totalLabel, totalText, dateText, type MoneyFormat, type Report } from './reportModel';

// The report as a printable A4 page. Every text from the report is escaped and the page carries
// no script: it is shown in a frame and printed from there.

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
export const escapeText = (value: string) => value.replace(/[&<>"]/g, (character) => ESCAPES[character]);

const STYLE =
  '@page{size:A4 portrait;margin:15mm}*{box-sizing:border-box}' +
  'body{font-family:Arial,Helvetica,sans-serif;font-size:10px;color:#0f172a;margin:0}' +
  'header{display:flex;justify-content:space-between;gap:16px;border-bottom:1px solid #94a3b8;padding-bottom:8px;margin-bottom:10px}' +
  'h1{font-size:16px;margin:2px 0}.business{font-weight:700;letter-spacing:.04em}.muted{color:#475569}' +
  '.generated{text-align:right;white-space:nowrap}table{width:100%;border-collapse:collapse}' +
  'th,td{border-bottom:1px solid #e2e8f0;padding:3px 4px;text-align:left;vertical-align:top}' +
  'thead{display:table-header-group}tr{page-break-inside:avoid;break-inside:avoid}.num{text-align:right}' +
  '.summary{width:auto;margin-bottom:10px}.summary td{border:0;padding:1px 12px 1px 0}tfoot td{font-weight:700;border-top:1px solid #94a3b8}';

export function reportPageHtml(report: Report, description: string, money: MoneyFormat): string {
  const name = escapeText((report.business.name || DEFAULT_BUSINESS_NAME).toUpperCase());
  const address = report.business.address ? `<div class="muted">${escapeText(report.business.address)}</div>` : '';
  const header =
    `<header><div><div class="business">${name}</div><h1>${escapeText(report.title)}</h1>` +
    `<div class="muted">${escapeText(description)}</div>${address}</div>` +
    `<div class="generated"><div class="muted">Generated</div><div>${escapeText(dateText(report.generatedAt))}</div></div></header>`;
  const totals = Object.entries(report.totals);
  const summary =
    totals.length === 0
      ? ''
      : `<table class="summary"><tbody>${totals
          .map(([key, value]) => `<tr><td class="muted">${escapeText(totalLabel(report, key))}</td><td>${escapeText(totalText(key, value, money))}</td></tr>`)
          .join('')}</tbody></table>`;
  let body: string;
  if (report.rows.length === 0) {
    body = `<p>${escapeText(NO_ROWS_TEXT)}</p>`;
  } else {
    const align = (right: boolean) => (right ? ' class="num"' : '');
    const head = report.columns.map((column) => `<th${align(column.align === 'right')}>${escapeText(column.label)}</th>`).join('');
    const rows = report.rows
      .map(
        (row) =>
          `<tr>${report.columns
            .map((column) => `<td${align(column.align === 'right')}>${escapeText(cellText(row[column.key], column.type, money))}</td>`)
            .join('')}</tr>`,
      )
      .join('');
    const foot =
      totals.length === 0
        ? ''
        : `<tfoot><tr>${report.columns
            .map((column, index) => {
              if (index === 0) return '<td>Totals</td>';
              const value = column.total ? escapeText(totalText(column.key, report.totals[column.key], money)) : '';
              return `<td${align(column.align === 'right')}>${value}</td>`;
            })
            .join('')}</tr></tfoot>`;
    body = `<table><thead><tr>${head}</tr></thead><tbody>${rows}</tbody>${foot}</table>`;
  }
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>${escapeText(report.title)}</title><style>${STYLE}</style></head>` +
    `<body>${header}${summary}${body}</body></html>`
  );
}
