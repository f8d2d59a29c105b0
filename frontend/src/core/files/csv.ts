// The one way a cell leaves the till in a CSV file. Names, notes and receipt numbers come from
// other tills too: a text a spreadsheet would run as a formula gets a leading apostrophe.

export const CSV_TYPE = 'text/csv;charset=utf-8';

// The value as text, in double quotes with inner quotes doubled; a leading =, +, - or @ is
// preceded by an apostrophe. Absent values are empty cells.
export function csvCell(value: unknown): string {
  const text = value === null || value === undefined ? '' : String(value);
  const inert = /^[=+\-@]/.test(text) ? `'${text}` : text;
  return `"${inert.replace(/"/g, '""')}"`;
}

// Rows of cells joined by line feeds.
export function csvText(rows: ReadonlyArray<readonly unknown[]>): string {
  return rows.map((row) => row.map(csvCell).join(',')).join('\n');
}
