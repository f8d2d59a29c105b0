// Report dates as the user picks them (local calendar days) and as the till reads them (UTC).

const pad = (value: number) => String(value).padStart(2, '0');

export function todayLocalYmd(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function localDay(text: string): [number, number, number] | null {
  const parts = text.split('-');
  if (parts.length !== 3 || parts.some((part) => !/^\d+$/.test(part))) return null;
  const [year, month, day] = parts.map(Number);
  return [year, month - 1, day];
}

// From the start of the From day to the end of the To day, local time, as ISO texts in UTC; a date
// that is not year-month-day stands for the current time.
export function dateRangeToUtcIso(from: string, to: string, now: () => Date = () => new Date()): { from: string; to: string } {
  const start = localDay(from);
  const end = localDay(to);
  return {
    from: (start ? new Date(start[0], start[1], start[2], 0, 0, 0, 0) : now()).toISOString(),
    to: (end ? new Date(end[0], end[1], end[2], 23, 59, 59, 999) : now()).toISOString(),
  };
}
