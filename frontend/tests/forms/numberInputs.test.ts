import { readdirSync, readFileSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { numberOrNull, ruleOfMin, typedNumber } from '../../src/core/forms/typedNumber';

const SOURCE = resolve(import.meta.dirname, '../../src');

describe('a typed number', () => {
  it.each([
    ['2.7', true, 2.7],
    ['0.05', false, 0.05],
    ['1e3', false, 1000],
    ['-1', true, -1],
    ['-1', false, null],
    ['-0', false, 0],
    ['-', true, null],
    ['2.', true, 2],
    ['', true, null],
    ['  ', true, null],
    ['Infinity', true, null],
    ['1e999', true, null],
    ['abc', true, null],
  ])('"%s" (signed %s) → %s', (text, signed, expected) => expect(typedNumber(text, { signed })).toBe(expected));

  it.each([
    ['0', false],
    [0, false],
    ['1', false],
    ['-5', true],
    [undefined, true],
    ['', true],
  ])('a min of %j takes negative numbers: %s', (min, signed) => expect(ruleOfMin(min).signed).toBe(signed));

  it('reads a form\'s kept text and a held number by the same rule', () => {
    expect(numberOrNull('2.50')).toBe(2.5);
    expect(numberOrNull(Number.NaN)).toBeNull();
    expect(numberOrNull(-3, { signed: false })).toBeNull();
    expect(numberOrNull(undefined)).toBeNull();
  });
});

// Every number entry of the screens is the one field: a plain number input would bring back the
// two-way bindings that rewrite "2." while it is typed.
describe('the screens\' number inputs', () => {
  function svelteFiles(folder: string): string[] {
    return readdirSync(folder).flatMap((name) => {
      const path = `${folder}/${name}`;
      if (statSync(path).isDirectory()) return svelteFiles(path);
      return name.endsWith('.svelte') ? [path] : [];
    });
  }

  it('are all the amount field', () => {
    const plain = svelteFiles(SOURCE)
      .filter((path) => !path.endsWith('forms/AmountInput.svelte'))
      .filter((path) => /type="number"|type=\{?'number'\}?|inputmode="decimal"/.test(readFileSync(path, 'utf8')))
      // The payment dialog's "Amount paid" keeps its text as typed and is read by the payment's amount reader.
      .filter((path) => !path.endsWith('dialogs/PaymentConfirmDialog.svelte'));
    expect(plain).toEqual([]);
  });
});
