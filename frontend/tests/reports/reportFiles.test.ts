process.env.TZ = 'Asia/Karachi';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { csvCell } from '../../src/core/files/csv';
import { formatMoney } from '../../src/core/format/money';
import { dateRangeToUtcIso, todayLocalYmd } from '../../src/core/screens/reports/reportDates';
import { executiveDashboardOf } from '../../src/core/screens/reports/executiveDashboard';
import {
  cashierChoices,
  cellText,
  filterDescription,
  reportCsv,
  reportFileName,
  reportOf,
  splitName,
  totalLabel,
  totalText,
} from '../../src/core/screens/reports/reportModel';
import { reportPageHtml } from '../../src/core/screens/reports/reportPage';

const money = (value: number) => formatMoney(value);
// 15 January 2026, 10:30 in Karachi.
const NOW = new Date(2026, 0, 15, 10, 30, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('report dates', () => {
  it('spans the local days in UTC, and stands for now where a date does not split', () => {
    expect(dateRangeToUtcIso('2026-01-01', '2026-01-31')).toEqual({ from: '2025-12-31T19:00:00.000Z', to: '2026-01-31T18:59:59.999Z' });
    expect(dateRangeToUtcIso('2026-1', 'garbage')).toEqual({ from: NOW.toISOString(), to: NOW.toISOString() });
    expect(todayLocalYmd()).toBe('2026-01-15');
    expect(todayLocalYmd(new Date(2026, 0, 15, 23, 59))).toBe('2026-01-15');
  });
});

describe('file names', () => {
  it.each([
    ['Daily Closing / Z Report', 'daily-closing-z-report-2026-01-01-2026-01-31.csv'],
    ['!!!', 'report-2026-01-01-2026-01-31.csv'],
    ['Café — Sales', 'caf-sales-2026-01-01-2026-01-31.csv'],
  ])('names %j %j', (title, name) => {
    expect(reportFileName(title, '2026-01-01', '2026-01-31', 'csv')).toBe(name);
  });
});

const FIXED = reportOf({
  title: 'Payment Method Breakdown',
  business: { name: 'Main <Shop>', address: '' },
  generatedAt: 1767225600000,
  columns: [
    { key: 'paymentMethod', label: 'Payment method' },
    { key: 'orderCount', label: 'Orders', type: 'number', align: 'right', total: true },
    { key: 'netAmount', label: 'Net', type: 'money', align: 'right', total: true },
  ],
  rows: [
    { paymentMethod: '=SUM(A1)', orderCount: 1, netAmount: 4.5 },
    { paymentMethod: '@x', orderCount: 1, netAmount: -1 },
    { paymentMethod: 'a"b', orderCount: null, netAmount: 'Café' },
  ],
  totals: { orderCount: 2, netAmount: 10.5 },
});

describe('the report as CSV', () => {
  it('writes labels, raw cells with the formula guard and quotes doubled, the totals line and a final line feed', () => {
    expect(reportCsv(FIXED)).toBe(
      [
        '"Payment method","Orders","Net"',
        `"'=SUM(A1)","1","4.5"`,
        `"'@x","1","-1"`,
        '"a""b","","Café"',
        '"Totals","2","10.5"',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['+1', `"'+1"`],
    ['-x', `"'-x"`],
    [-5, '"-5"'],
    [undefined, '""'],
  ])('writes the cell %j as %s', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});

describe('figures on screen', () => {
  it.each([
    ['abc', 'money', money(0)],
    [12.5, 'money', money(12.5)],
    ['', 'date', '-'],
    [null, 'date', '-'],
    ['1767225600000', 'date', new Date(1767225600000).toLocaleString()],
    ['garbage', 'date', 'garbage'],
    [1234.5, 'number', (1234.5).toLocaleString()],
    ['', 'status', '-'],
    ['Paid', 'status', 'Paid'],
  ])('shows %j of type %s as %j', (value, type, text) => {
    expect(cellText(value, type, money)).toBe(text);
  });

  it('shows money totals as money and counts as numbers, and splits names before capitals', () => {
    expect(totalText('orderCount', 2, money)).toBe('2');
    expect(totalText('netAmount', 10.5, money)).toBe(money(10.5));
    expect(totalText('refundTotal', 3, money)).toBe(money(3));
    expect(totalText('grossSales', 'x', money)).toBe(money(0));
    expect(splitName('grossRevenue')).toBe('gross Revenue');
  });

  it.each([
    ['discountAmount', 'Discount'],
    ['subtotalAmount', 'Subtotal'],
    ['orderCount', 'Orders'],
    ['invoiceCount', 'Invoices'],
    ['grossRevenue', 'Gross revenue'],
    ['netAmount', 'Net'],
  ])('names the total %s %j', (key, label) => {
    expect(totalLabel(SALES, key)).toBe(label);
  });
});

const SALES = reportOf({
  title: 'Sales Summary',
  business: { name: 'Corner Shop' },
  columns: [
    { key: 'receipt', label: 'Receipt' },
    { key: 'register', label: 'Register' },
    { key: 'cashier', label: 'Cashier' },
    { key: 'subtotalAmount', label: 'Subtotal', type: 'money', align: 'right', total: true },
    { key: 'discountAmount', label: 'Discount', type: 'money', align: 'right', total: true },
    { key: 'netAmount', label: 'Net', type: 'money', align: 'right', total: true },
  ],
  rows: [{ receipt: 'R-1', register: 'Front till', cashier: 'Amna Raza', subtotalAmount: 100, discountAmount: 0, netAmount: 100 }],
  totals: { subtotalAmount: 100, discountAmount: 0, netAmount: 100, orderCount: 1 },
});

describe('the totals line of the CSV', () => {
  it('puts each total under its column, leaves the text columns empty and names the loose counts', () => {
    const lines = reportCsv(SALES).split('\n');
    expect(lines[0]).toBe('"Receipt","Register","Cashier","Subtotal","Discount","Net"');
    expect(lines[2]).toBe('"Totals (Orders: 1)","","","100","0","100"');
    expect(lines[2].split(',').length).toBe(lines[0].split(',').length);
  });
});

describe('filters', () => {
  it('describes the chosen filters and leaves out the ones not chosen', () => {
    const base = { from: '2026-01-01', to: '2026-01-31', locationName: 'Main Street', registerName: '', cashierLabel: 'Amna Raza' };
    expect(filterDescription({ ...base, paymentLabel: '', channelLabel: '', exceptionLabel: '' })).toBe(
      '2026-01-01 to 2026-01-31 | Location: Main Street | All registers | Cashier: Amna Raza',
    );
    expect(
      filterDescription({ ...base, locationName: '', registerName: 'Front', cashierLabel: '', paymentLabel: 'Cash', channelLabel: 'POS', exceptionLabel: 'Low stock' }),
    ).toBe('2026-01-01 to 2026-01-31 | All locations | Register: Front | Payment: Cash | Channel: POS | Exception: Low stock');
  });

  it('names cashiers by their first known name, and by their place where they have none', () => {
    const users = [{ id: 'u1', displayName: 'Amna Raza' }, { userId: 'u2', fullName: 'Bilal', username: 'bil' }, {}, { id: 'u4', email: 'e@x.pk' }];
    const choices = [
      { value: 'u1', label: 'Amna Raza' },
      { value: 'u2', label: 'Bilal' },
      { value: 'user-2', label: 'User 3' },
      { value: 'u4', label: 'e@x.pk' },
    ];
    expect(cashierChoices(users)).toEqual(choices);
    expect(cashierChoices({ items: users })).toEqual(choices);
    expect(cashierChoices({ message: 'no' })).toEqual([]);
  });
});

describe('the printable page', () => {
  it('shows every inserted text as text and carries no script', () => {
    const report = reportOf({
      title: 'Sales "Best" <script>alert(1)</script>',
      business: { name: 'Shop & Co' },
      columns: [{ key: 'name', label: 'Item' }],
      rows: [{ name: '<b>x</b>' }],
      totals: { netAmount: 5 },
    });
    const page = new DOMParser().parseFromString(reportPageHtml(report, 'today | "All"', money), 'text/html');
    expect(page.querySelector('b')).toBeNull();
    expect(page.querySelector('script')).toBeNull();
    expect(page.querySelector('h1')?.textContent).toBe('Sales "Best" <script>alert(1)</script>');
    expect(page.querySelector('table:not(.summary) tbody td')?.textContent).toBe('<b>x</b>');
    expect(page.body.textContent).toContain('SHOP & CO');
    expect(page.querySelector('tfoot td')?.textContent).toBe('Totals');
  });

  it('says so when there are no rows', () => {
    const page = new DOMParser().parseFromString(reportPageHtml(reportOf({ title: 'T', columns: [], rows: [] }), '', money), 'text/html');
    expect(page.body.textContent).toContain('No rows found for the selected filters.');
    expect(page.body.textContent).toContain('POS BUSINESS');
  });
});

describe('the executive dashboard channels', () => {
  it('names each channel as the report filter does', () => {
    const dashboard = executiveDashboardOf({
      channelPerformance: [{ channel: 'pos', totalSales: 100 }, { channel: 'ONLINE', totalSales: 5 }, { totalSales: 1 }, { channel: 'kiosk', totalSales: 2 }],
    });
    expect(dashboard.channelPerformance.map((entry) => entry.channel)).toEqual(['POS', 'Online', 'POS', 'kiosk']);
  });
});
