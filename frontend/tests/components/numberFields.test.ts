import { describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { typedAmount } from '../../src/core/checkout/paymentState.svelte';
import { finiteOr0 } from '../../src/core/format/money';
import { amountOf } from '../../src/core/registerSession/sessionViews';
import { amountToCents } from '../../src/core/screens/customers/customerReaders';
import { positiveOr } from '../../src/core/screens/inventory/inventoryControl.svelte';
import NumberFieldProbe from './NumberFieldProbe.svelte';

type Reader = (kept: number | string | null) => unknown;
const asText = (kept: number | string | null) => (kept === null ? '' : String(kept));

// The money and quantity fields of the screens: their lower bound, what the screen's form keeps,
// and how the screen reads it into the request it sends.
const FIELDS: ReadonlyArray<[screen: string, label: string, min: string | undefined, model: 'number' | 'text', send: Reader]> = [
  ['Inventory → Transfers', 'Quantity', '0', 'text', (kept) => positiveOr(asText(kept), 1)],
  ['Inventory → Wastage', 'Quantity', '0', 'text', (kept) => positiveOr(asText(kept), 1)],
  ['Purchasing', 'Unit cost', '0', 'text', finiteOr0],
  ['Purchasing', 'Quantity', '0', 'text', finiteOr0],
  ['Register', 'Opening float', '0', 'number', amountOf],
  ['Register', 'Movement amount', undefined, 'number', amountOf],
  ['Register', 'Counted cash', undefined, 'number', amountOf],
  ['Checkout', 'Tender 1 amount', '0', 'text', (kept) => typedAmount(asText(kept))],
  ['Checkout', 'Cash tendered', '0', 'text', (kept) => typedAmount(asText(kept))],
  ['Customers', 'Store credit amount', '0', 'text', (kept) => amountToCents(asText(kept)) / 100],
  ['Catalog', 'Cost price', '0', 'text', finiteOr0],
  ['Promotions', 'Minimum subtotal', '0', 'text', finiteOr0],
  ['Payments', 'Settled amount', '0', 'text', finiteOr0],
  ['Salon', 'Service price', '0', 'text', finiteOr0],
  ['Invoicing', 'Unit', '0', 'text', finiteOr0],
  ['Menu → Add-ons', 'Option price', undefined, 'text', finiteOr0],
  ['Promotions', 'Value', '0', 'text', finiteOr0],
  ['Salon', 'Deposit', '0', 'text', finiteOr0],
  ['Invoicing', 'Qty', '0', 'text', finiteOr0],
  ['Menu', 'Combo price', '0', 'text', finiteOr0],
  ['Orders', 'Service charge', '0', 'number', (kept) => kept ?? 0],
  ['Orders', 'Delivery charge', '0', 'number', (kept) => kept ?? 0],
];

// Typed key by key; what the screen sends; for a field that takes no negative number "-1" is
// refused: the field hands nothing, marks itself, and the screen sends what it sends for nothing.
const TYPED = ['2.7', '0.05', '-1', '1e3'] as const;
const EXPECTED: Record<(typeof TYPED)[number], number | 'refused'> = { '2.7': 2.7, '0.05': 0.05, '-1': 'refused', '1e3': 1000 };

describe('a number field of every screen', () => {
  it.each(FIELDS.flatMap(([screen, label, min, model, send]) => TYPED.map((typed) => [screen, label, typed, min, model, send] as const)))(
    '%s, %s: typing %s key by key',
    async (_screen, label, typed, min, model, send) => {
      let kept: number | string | null = null;
      const screen = await render(NumberFieldProbe, { label, min, model, kept: (value: number | string | null) => (kept = value) });
      const field = screen.getByLabelText(label);
      await userEvent.click(field);
      for (const key of typed) await userEvent.keyboard(key);
      // The text stays as typed: no key was lost or put back in front of another.
      expect((field.element() as HTMLInputElement).value).toBe(typed);
      const expected = EXPECTED[typed];
      if (expected === 'refused' && min !== undefined) {
        expect(kept === null || kept === '').toBe(true);
        await expect.element(field).toHaveAttribute('aria-invalid', 'true');
        expect(send(kept)).toBe(send(null));
      } else {
        expect(send(kept)).toBe(expected === 'refused' ? -1 : expected);
        await expect.element(field).not.toHaveAttribute('aria-invalid');
      }
    },
  );

  it('keeps "2.", "-" and "0.0" while they are not yet the number meant', async () => {
    const seen: Array<number | string | null> = [];
    const screen = await render(NumberFieldProbe, { label: 'Amount', model: 'number', kept: (value: number | string | null) => seen.push(value) });
    const field = screen.getByLabelText('Amount');
    await userEvent.click(field);
    for (const key of '-0.05') await userEvent.keyboard(key);
    expect((field.element() as HTMLInputElement).value).toBe('-0.05');
    // Only numbers or nothing ever reached the screen, the last one the number meant.
    expect(seen.every((value) => value === null || typeof value === 'number')).toBe(true);
    expect(seen.at(-1)).toBe(-0.05);
  });
});
