import { describe, expect, it } from 'vitest';
import { receiptCardModel, singleRate } from '../../src/core/receipts/receiptCard';
import { receiptDialogHeading } from '../../src/core/receipts/receiptDocument';
import { exampleReceipt } from './receiptFixtures';

const line = (taxRate?: number) => ({ name: 'x', qty: 1, price: 100, total: 100, ...(taxRate === undefined ? {} : { taxRate }) });

describe('the receipt card', () => {
  it('names a single tax rate only when the lines agree on one', () => {
    const cases: Array<[unknown[], number | null]> = [
      [[line(0.17), line(0.17000001), line(0)], 0.17],
      [[line(0.17), line(0.05)], null],
      [[line(0), line(0)], null],
      [[line(0.05), line()], 0.17],
      [[], 0.17],
    ];
    for (const [items, rate] of cases) expect(singleRate({ subtotal: 1000, tax: 170, items })).toBe(rate);
    expect(singleRate({ subtotal: 0, tax: 0, items: [] })).toBeNull();
  });

  it('notes each line rate only on receipts of differing rates', () => {
    const mixed = receiptCardModel(exampleReceipt({ items: [line(0.17), line(0.05), line(0)] }));
    expect(mixed.lines.map((entry) => entry.rateNote)).toEqual([{ percent: '17', price: 117 }, { percent: '5', price: 105 }, null]);
    expect(mixed.money[1].label).toBe('Sales tax');
    const example = receiptCardModel(exampleReceipt());
    expect(example.lines).toEqual([{ name: 'Basmati Rice 5kg', code: 'RICE-5', unitPrice: 500, rateNote: null, qty: 2, total: 1000, addOns: [] }]);
    expect(example.money.map((row) => [row.label, row.amount, row.sign])).toEqual([
      ['Subtotal', 1000, undefined],
      ['Sales tax (17%)', 170, undefined],
      ['Revenue Authority Fee', 1, '+ '],
      ['Total', 1170, undefined],
      ['Paid', 1200, undefined],
      ['Change', 30, undefined],
    ]);
  });

  it('lists each add-on of a line under it', () => {
    const model = receiptCardModel(
      exampleReceipt({ items: [{ name: 'Karahi', qty: 1, price: 1000, total: 1120.5, modifiers: [{ name: 'Extra butter', priceDelta: 120.5 }, { name: ' ' }, 'Mild'] }] }),
    );
    expect(model.lines[0].addOns).toEqual([
      { name: 'Extra butter', priceDelta: 120.5 },
      { name: 'Mild', priceDelta: 0 },
    ]);
  });

  it('shows line totals that add up to the subtotal, whatever their rates', () => {
    const items = [
      { name: 'Bread', qty: 1, price: 150, total: 150, taxRate: 0 },
      { name: 'Milk', qty: 1, price: 100, total: 100, taxRate: 0.17 },
      { name: 'Eggs', qty: 3, price: 50, total: 150, taxRate: 0 },
    ];
    const card = receiptCardModel(exampleReceipt({ items, subtotal: 400, tax: 17, total: 417 }));
    expect(card.lines.reduce((sum, entry) => sum + entry.total, 0)).toBe(card.money[0].amount);
    expect(card.money[1].label).toBe('Sales tax (17%)');
  });

  it('always shows the fiscal block, saying what the authority has done', () => {
    const numbered = receiptCardModel(exampleReceipt()).fiscal;
    expect(numbered).toMatchObject({
      qr: '123456789012345',
      integration: 'Integrated with FBR',
      invoice: 'FBR Invoice # 123456789012345',
      posId: 'POSID: 812345',
      usin: 'USIN: R-000123',
      verify: 'Verify this receipt using the FBR invoice number and QR code.',
    });
    const failed = receiptCardModel(exampleReceipt({ fbrInvoice: { status: 'failed', errorMessage: 'Rejected', revenueAuthority: 5 } })).fiscal;
    expect(failed).toMatchObject({ qr: null, integration: 'PRA failed', invoice: 'Fiscal invoice pending', error: 'Rejected', showsFiscalLogo: false });
    const none = receiptCardModel(exampleReceipt({ fbrInvoice: null, revenueAuthority: undefined })).fiscal;
    expect(none).toMatchObject({ integration: 'FBR not configured', posId: 'POSID: Not configured', usin: 'USIN: R-000123' });
    expect(receiptCardModel(exampleReceipt({ receiptNumber: 'رسید-1' })).barcode).toBe('-1');
  });
});

describe('the receipt dialog heading', () => {
  it.each([
    [{ total: 1170, amountPaid: 0 }, { restaurant: true }, 'Customer bill', 'Not paid yet'],
    [{ total: 1170, paymentStatus: 'Unpaid' }, { restaurant: true, reprint: true }, 'Customer bill', 'Not paid yet'],
    [{ total: 1170, amountPaid: 1170 }, { restaurant: true }, 'Sale complete', 'Customer receipt'],
    [{ total: 1170, amountPaid: 0 }, {}, 'Sale complete', 'Customer receipt'],
    [{ total: 1170, amountPaid: 1170 }, { reprint: true }, 'Receipt reprinted', 'Customer receipt'],
  ])('%o with %o reads %s', (receipt, options, title, subtitle) => {
    expect(receiptDialogHeading(receipt, options)).toEqual({ title, subtitle });
  });
});
