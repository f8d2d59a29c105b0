// Finding the floor plan's tables by what a server types: case and spaces do not count, so "T1"
// finds the table "T 1" and "t 1" the table "T1". The table keeps its own name on screen.

const nameKey = (name: string) => name.toLowerCase().replace(/\s+/g, '');

export function tablesMatching<T extends { name: string }>(tables: readonly T[], typed: string): T[] {
  const wanted = nameKey(typed);
  return tables.filter((table) => nameKey(table.name).includes(wanted));
}

export function tableNamed<T extends { name: string }>(tables: readonly T[], typed: string): T | undefined {
  const wanted = nameKey(typed);
  return wanted === '' ? undefined : tables.find((table) => nameKey(table.name) === wanted);
}

// Whether the typed text is already one of the listed names (so no "Use … as guest name").
export const namesOne = (names: readonly string[], typed: string) => names.some((name) => nameKey(name) === nameKey(typed));
