// A customer's loyalty tier as the screens show it: its name, never a bare tier number (the till
// answers a number for a customer whose tier has no name on this till).
export function tierName(value: unknown): string {
  if (typeof value !== 'string') return '';
  const name = value.trim();
  return name === '' || /^\d+(?:\.\d+)?$/.test(name) ? '' : name;
}
