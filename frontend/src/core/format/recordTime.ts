// A time of an industry record: milliseconds since the epoch (also as digits in a text) or a
// date-time text; null for anything that names no time.
export function recordTime(value: unknown): Date | null {
  let date: Date | null = null;
  if (typeof value === 'number' && Number.isFinite(value)) date = new Date(value);
  else if (typeof value === 'string' && value.trim() !== '') {
    const text = value.trim();
    date = new Date(/^-?\d+$/.test(text) ? Number(text) : text);
  }
  return date !== null && Number.isFinite(date.getTime()) ? date : null;
}
