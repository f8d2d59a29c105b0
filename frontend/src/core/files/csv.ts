// CSV cells as the page writes them: every cell quoted, inner quotes doubled.

export const CSV_TYPE = 'text/csv;charset=utf-8';

// Receipt numbers, product and customer names come from other tills too: a text a spreadsheet would
// run as a formula is written with a leading apostrophe.
export function inertCellText(text: string): string {
  return /^[=+\-@]/.test(text) ? `'${text}` : text;
}

// A figure stays a figure (a refund of -5 is no formula); anything else is written as inert text.
export function csvCell(value: unknown): string {
  let text: string;
  if (typeof value === 'number' && Number.isFinite(value)) text = String(value);
  else text = inertCellText(value === null || value === undefined ? '' : String(value));
  return `"${text.replace(/"/g, '""')}"`;
}
