// The query string of every request. The till percent-decodes query values but keeps a "+" as a
// "+", so a space must travel as "%20": axios's own serializer writes "+" and a search for
// "coca cola" would reach the till as "coca+cola". Absent values (undefined, null) are left out;
// a list repeats its key.
export function serializeQuery(params: unknown): string {
  if (params === null || typeof params !== 'object') return '';
  const entries: Array<[string, unknown]> =
    params instanceof URLSearchParams ? Array.from(params.entries()) : Object.entries(params as Record<string, unknown>);
  const parts: string[] = [];
  for (const [key, value] of entries) {
    const values = Array.isArray(value) ? value : [value];
    for (const item of values) {
      if (item === undefined || item === null) continue;
      parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(queryText(item))}`);
    }
  }
  return parts.join('&');
}

function queryText(value: unknown): string {
  if (value instanceof Date) return value.toISOString();
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}
