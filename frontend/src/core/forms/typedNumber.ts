// What a number field's text means to the screen: a finite number, or nothing while the text is
// empty, not yet a number ("-", "2." where the browser withholds it, "1e") or a sign the field
// does not take.

export interface NumberRule {
  // Negative numbers are taken; without it a typed "-1" hands the screen nothing.
  signed: boolean;
}

export function typedNumber(text: string, rule: NumberRule): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const number = Number(trimmed);
  if (!Number.isFinite(number)) return null;
  if (number < 0 && !rule.signed) return null;
  // "-0" is zero: the till never sees a signed zero from a typed field.
  return number === 0 ? 0 : number;
}

// The rule an input's `min` gives: a lower bound of zero or more refuses negative numbers.
export function ruleOfMin(min: unknown): NumberRule {
  const bound = typeof min === 'number' ? min : typeof min === 'string' && min.trim() !== '' ? Number(min) : NaN;
  return { signed: !(Number.isFinite(bound) && bound >= 0) };
}

// The bound value as the field's number: text a model keeps is read by the same rule.
export function numberOrNull(value: unknown, rule: NumberRule = { signed: true }): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? typedNumber(String(value), rule) : null;
  return typeof value === 'string' ? typedNumber(value, rule) : null;
}

// A field's number as the text a model keeps: nothing is the empty text.
export function numberText(value: number | string | null | undefined): string {
  return value === null || value === undefined ? '' : String(value);
}
