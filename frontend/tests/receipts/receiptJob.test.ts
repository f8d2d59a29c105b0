import { describe, expect, it } from 'vitest';
import type { PrintSection } from '../../src/core/receipts/printJob';
import { buildReceiptJob, columnHead, columnsFor, pieces } from '../../src/core/receipts/receiptJob';
import { paperFor } from '../../src/core/receipts/printJob';
import {
  exampleReceipt,
  expectGolden,
  jobContext,
  PLUGIN_RECEIPT_GOLDEN,
  RESTAURANT_GOLDEN,
} from './receiptFixtures';

const texts = (sections: PrintSection[]) =>
  sections.flatMap((section) => ('Text' in section ? [section.Text.text] : 'Title' in section ? [section.Title.text] : []));
const kinds = (sections: PrintSection[]) => sections.map((section) => Object.keys(section)[0]);

describe('the receipt print job', () => {
  it('prints the example sale as the golden job, which the plug-in test also reads', async () => {
    const job = await buildReceiptJob(exampleReceipt(), jobContext());
    expectGolden(job, PLUGIN_RECEIPT_GOLDEN);

    expect(job.options).toEqual({ code_page: 0, encode: 'UTF_8', use_gbk: false });
    const rows = texts(job.sections);
    const itemRow = rows.find((row) => row.startsWith('Basmati Rice'));
    expect(itemRow?.endsWith('Rs 1000.00')).toBe(true);
    expect(itemRow).toHaveLength(48);
    expect(job.sections).toContainEqual({ Text: { text: '[RICE-5] Rs 500.00  +17% Rs 585.00', styles: { font: 'B' } } });
    expect(rows.some((row) => /^Sales tax \(17%\) +Rs 170\.00$/.test(row))).toBe(true);
    expect(job.sections).toContainEqual({
      Text: { text: 'TOTAL: Rs 1170.00', styles: { align: 'right', bold: true, size: 'double' } },
    });
    expect(job.sections.filter((section) => 'Text' in section && section.Text.text === '\u001Bp\u0000\u00FA')).toHaveLength(1);
    expect(kinds(job.sections).slice(-2)).toEqual(['Feed', 'Cut']);
  });

  it('names each add-on under its line, with the price it adds where it adds one', async () => {
    const job = await buildReceiptJob(
      exampleReceipt({
        items: [
          {
            name: 'Chicken Karahi',
            qty: 1,
            price: 1000,
            total: 1120.5,
            modifiers: [
              { name: 'Extra butter', priceDelta: 120.5 },
              { name: 'No onions', priceDelta: 0 },
            ],
          },
        ],
      }),
      jobContext(),
    );
    const rows = texts(job.sections);
    const at = rows.findIndex((row) => row.startsWith('Chicken Karahi'));
    expect(rows.slice(at + 2, at + 4)).toEqual(['+ Extra butter Rs 120.50', '+ No onions']);
  });

  it('prints each line at its own rate and names one rate only when the taxed lines share it', async () => {
    const basket = (milkRate: number, eggsRate: number) =>
      exampleReceipt({
        items: [
          { name: 'Bread', qty: 1, price: 150, total: 150, taxRate: 0 },
          { name: 'Milk', qty: 1, price: 100, total: 100, taxRate: milkRate },
          { name: 'Eggs', qty: 3, price: 50, total: 150, taxRate: eggsRate },
        ],
        subtotal: 400,
        tax: 100 * milkRate + 150 * eggsRate,
        total: 400 + 100 * milkRate + 150 * eggsRate,
      });
    const rowsOf = async (receipt: Record<string, unknown>) => texts((await buildReceiptJob(receipt, jobContext())).sections);

    const mixed = await rowsOf(basket(0.17, 0));
    expect(mixed.filter((row) => row.includes('%'))).toEqual(['Rs 100.00  +17% Rs 117.00', expect.stringMatching(/^Sales tax \(17%\) +Rs 17\.00$/)]);
    expect(mixed.filter((row) => /^(Bread|Milk|Eggs) /.test(row)).map((row) => row.split('Rs ')[1])).toEqual(['150.00', '100.00', '150.00']);

    const differing = await rowsOf(basket(0.17, 0.05));
    expect(differing.filter((row) => row.includes('%'))).toEqual(['Rs 100.00  +17% Rs 117.00', 'Rs 50.00  +5% Rs 52.50']);
    expect(differing).toContainEqual(expect.stringMatching(/^Sales tax +Rs 24\.50$/));
  });

  it('prints the restaurant variant with its status row, table row and money table', async () => {
    const receipt = exampleReceipt({
      paymentMethod: 3,
      paymentMethodLabel: ' ',
      paymentStatus: '',
      amountPaid: 1000,
      tableName: 'T4',
      guestCount: 3,
      serviceCharge: 50,
      deliveryCharge: 0,
      discount: 20,
      fbrInvoice: { invoiceNumber: '99', qrPayload: '', usin: 'U-1', revenueAuthority: 3 },
      receiptHeaderText: '',
      receiptFooterText: '',
    });
    const job = await buildReceiptJob(receipt, jobContext({ paperWidthMm: 58, restaurant: true, openCashDrawer: false }));
    expectGolden(job, RESTAURANT_GOLDEN);

    const rows = texts(job.sections);
    expect(rows).toEqual(expect.arrayContaining(['Table/Guest: T4', 'Guests: 3', 'Payment: Card', 'Status: Unpaid', 'SRB Invoice # 99']));
    const table = job.sections.find((section) => 'Table' in section);
    expect(table).toEqual({
      Table: {
        columns: 2,
        column_widths: [18, 14],
        truncate: true,
        body: [
          ['Subtotal', 'Rs 1000.00'],
          ['Sales tax (17%)', 'Rs 170.00'],
          ['Discount', '- Rs 20.00'],
          ['Service', 'Rs 50.00'],
          ['Revenue Authority Fee', 'Rs 1.00'],
        ].map(([label, amount]) => [
          { text: label, styles: { align: 'left' } },
          { text: amount, styles: { align: 'right' } },
        ]),
      },
    });
    expect(job.sections).toContainEqual({ Qr: { data: '99', size: 5, error_correction: 'M', model: 2, align: 'center' } });
  });

  it('always prints the restaurant status, from the amount paid when the receipt names none', async () => {
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ paymentStatus: 'Refunded' }, 'Status: Refunded'],
      [{ paymentStatus: undefined, amountPaid: 1169.996 }, 'Status: Paid'],
      [{ paymentStatus: undefined, amountPaid: 1169.99 }, 'Status: Unpaid'],
    ];
    for (const [fields, row] of cases) {
      const job = await buildReceiptJob(exampleReceipt(fields), jobContext({ restaurant: true }));
      expect(texts(job.sections)).toContain(row);
    }
  });

  it('heads the columns to the paper', () => {
    const head58 = columnHead(columnsFor(paperFor(58)));
    expect(head58).toBe('Item' + ' '.repeat(12) + '  ' + 'Qty' + ' '.repeat(6) + 'Total');
    expect(head58).toHaveLength(32);
    expect(columnHead(columnsFor(paperFor(72)))).toHaveLength(42);
    expect(columnHead(columnsFor(paperFor(80)))).toHaveLength(48);
    expect([57, 58, 59, 72, 73, 80, 110].map((width) => paperFor(width).size)).toEqual([
      'Mm58', 'Mm58', 'Mm72', 'Mm72', 'Mm80', 'Mm80', 'Mm80',
    ]);
  });

  it('continues a long name on rows of its own, cut at exactly the item width by code point', async () => {
    const name = 'Ghee Banaspati Premium Tin Large Pack';
    const job = await buildReceiptJob(
      exampleReceipt({ items: [{ name, qty: 1, price: 10, total: 10, taxRate: 0 }] }),
      jobContext({ paperWidthMm: 58 }),
    );
    const rows = texts(job.sections);
    const first = rows.findIndex((row) => row.startsWith('Ghee'));
    expect(rows[first].slice(0, 16)).toBe('Ghee Banaspati P');
    expect(rows[first]).toBe('Ghee Banaspati P    1   Rs 10.00');
    expect(rows.slice(first + 1, first + 3)).toEqual(['remium Tin Large', ' Pack']);
    expect(pieces('چائے والا بسکٹ', 4)).toEqual(['چائے', ' وال', 'ا بس', 'کٹ']);
  });

  it('prints no barcode for a receipt number without printable ASCII', async () => {
    const cases: Array<[string, string | null]> = [
      ['رسید', null],
      ['R-1', 'R-1'],
      ['ر-12', '-12'],
    ];
    for (const [receiptNumber, data] of cases) {
      const job = await buildReceiptJob(exampleReceipt({ receiptNumber }), jobContext());
      const barcode = job.sections.find((section) => 'Barcode' in section);
      expect(barcode && 'Barcode' in barcode ? barcode.Barcode.data : null).toBe(data);
    }
  });

  it('charges the authority fee only on a numbered invoice with fiscal reporting on', async () => {
    const feeRow = async (fields: Record<string, unknown>, configuredFee?: number) => {
      const job = await buildReceiptJob(exampleReceipt(fields), jobContext({ fbrPosFeeAmount: configuredFee }));
      return texts(job.sections).find((row) => row.startsWith('Revenue Authority Fee')) ?? null;
    };
    expect(await feeRow({ revenueAuthorityEnabled: false, revenueAuthorityFee: 1 })).toBeNull();
    expect(await feeRow({ fbrInvoice: { invoiceNumber: ' ' } })).toBeNull();
    expect(await feeRow({ revenueAuthorityFee: -3 })).toBeNull();
    expect(await feeRow({ revenueAuthorityFee: null }, 2)).toMatch(/ Rs 2\.00$/);
    expect(await feeRow({})).toMatch(/ Rs 1\.00$/);
  });

  it('takes paid and change from the tender, the cash payments, or what was paid', async () => {
    const cases: Array<[Record<string, unknown>, string, string]> = [
      [{ amountTendered: 1200, change: undefined }, 'Rs 1200.00', 'Rs 30.00'],
      [{ amountTendered: 1100, change: undefined }, 'Rs 1100.00', 'Rs 0.00'],
      [
        {
          amountTendered: '',
          change: undefined,
          payments: [
            { method: 1, amount: 700, amountPaid: 1000, changeAmount: 300 },
            { method: 2, amount: 470 },
            { method: 1, amount: 0, changeAmount: 5 },
          ],
        },
        'Rs 1000.00',
        'Rs 305.00',
      ],
      [{ amountTendered: null, change: undefined, payments: [{ method: 2, amount: 1170 }], amountPaid: 1180 }, 'Rs 1180.00', 'Rs 10.00'],
      [{ amountTendered: null, change: undefined, payments: [], amountPaid: undefined }, 'Rs 0.00', 'Rs 0.00'],
    ];
    for (const [fields, paid, change] of cases) {
      const rows = texts((await buildReceiptJob(exampleReceipt(fields), jobContext())).sections);
      expect(rows.find((row) => row.startsWith('Paid'))?.endsWith(` ${paid}`)).toBe(true);
      expect(rows.find((row) => row.startsWith('Change'))?.endsWith(` ${change}`)).toBe(true);
    }
  });

  it('prints free text beyond ASCII as one image as wide as the paper, and plain text as centred rows', async () => {
    const job = await buildReceiptJob(
      exampleReceipt({ receiptHeaderText: 'خوش آمدید', receiptFooterText: ' Line one\r\n\r\n  Two  ' }),
      jobContext({ paperWidthMm: 72 }),
    );
    expect(job.sections[1]).toEqual({
      Image: { data: 'image:bold:512:خوش آمدید', max_width: 512, align: 'center', dithering: true, size: 'normal' },
    });
    const thanks = job.sections.findIndex((section) => 'Text' in section && section.Text.text === 'Thank you');
    expect(job.sections.slice(thanks - 3, thanks)).toEqual(
      ['Line one', '', 'Two'].map((value) => ({ Text: { text: value, styles: { align: 'center' } } })),
    );
  });

  it('reads the document as the till and older answers write it', async () => {
    const job = await buildReceiptJob(
      {
        orderId: 'o-9',
        date: '1735725600000',
        tenantEmail: 'shop@example.test',
        paymentMethod: 'JazzCash',
        items: [],
        fbrInvoice: { status: '', revenueAuthority: 9 },
      },
      jobContext({ productLogo: null, openCashDrawer: false }),
    );
    const rows = texts(job.sections);
    expect(kinds(job.sections)[0]).toBe('Title');
    expect(rows).toEqual(
      expect.arrayContaining([
        'Tenant Name',
        'shop@example.test',
        'Receipt: o-9',
        'Date: 2025-01-01 10:00',
        'Payment: JazzCash',
        'No receipt items',
        'FBR Invoice pending',
        'POSID: Not configured',
        'USIN: -',
      ]),
    );
    expect(kinds(job.sections)).not.toContain('Qr');
    expect(kinds(job.sections)).not.toContain('Barcode');
    expect(rows.some((row) => row.startsWith('Status:'))).toBe(false);
    const unreadable = await buildReceiptJob({ date: 'soon', paymentMethod: 2 }, jobContext());
    expect(texts(unreadable.sections)).toEqual(expect.arrayContaining(['Date: -', 'Payment: Credit Card']));
  });
});
