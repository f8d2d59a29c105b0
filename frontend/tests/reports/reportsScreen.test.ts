process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createReportsApi } from '../../src/core/api/resources/reports';
import { createUsersApi } from '../../src/core/api/resources/users';
import { formatMoney } from '../../src/core/format/money';
import HeaderBar from '../../src/core/layout/HeaderBar.svelte';
import type { ExecutiveDashboard } from '../../src/core/screens/reports/executiveDashboard';
import { dateRangeToUtcIso, todayLocalYmd } from '../../src/core/screens/reports/reportDates';
import type { Report } from '../../src/core/screens/reports/reportModel';
import ReportsScreen from '../../src/core/screens/reports/ReportsScreen.svelte';
import { ReportsState, type ReportsDeps } from '../../src/core/screens/reports/reportsState.svelte';
import { ResultCache } from '../../src/core/screens/reports/resultCache';

const OWNER = { id: 'u1', tenantId: 't1', role: 1 };
const MANAGER = (permissions: string[]) => ({ id: 'u2', tenantId: 't1', role: 2, permissions });
const TERMINAL = {
  locations: [
    { id: 'loc-1', name: 'Main Street' },
    { id: 'loc-2', name: 'Mall Road' },
  ],
  registers: [
    { id: 'reg-1', locationId: 'loc-1', name: 'Front' },
    { id: 'reg-2', locationId: 'loc-2', name: 'Kiosk' },
  ],
  selectedLocationId: 'loc-1',
  selectedRegisterId: 'reg-1',
};
const REPORT = {
  title: 'Sales Summary',
  business: { name: 'Page Shop' },
  generatedAt: 1767225600000,
  columns: [
    { key: 'receipt', label: 'Receipt' },
    { key: 'totalAmount', label: 'Total', type: 'money', align: 'right', total: true },
  ],
  rows: [{ receipt: 'R-1', totalAmount: 100 }],
  totals: { orderCount: 1, totalAmount: 100 },
};
const DASHBOARD = {
  generatedAt: 1767225600000,
  scorecards: [{ key: 'daily-sales', label: 'Daily sales', value: 100, format: 'money' }],
  verticalMetrics: [],
  channelPerformance: [{ totalSales: 100 }],
  exceptions: [
    { id: 'e1', title: 'Unsettled', severity: 'critical', description: 'Card payment', sourceType: 'return', sourceId: '7f134bf0-0000-4000-8000-000000000001', sourceName: 'R-000042' },
  ],
};

let view: ReturnType<typeof mount> | null = null;
let reportCache: ResultCache<Report>;
let dashboardCache: ResultCache<ExecutiveDashboard>;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 0, 15, 10, 0, 0));
  reportCache = new ResultCache();
  dashboardCache = new ResultCache();
});
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 10; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

function tillDouble() {
  const http = axios.create();
  const mock = new MockAdapter(http);
  mock.onGet('/users').reply(200, { items: [{ id: 'u9', displayName: 'Amna Raza' }] });
  mock.onGet('/reports/generate').reply(200, REPORT);
  mock.onGet('/reports/executive-dashboard').reply(200, DASHBOARD);
  mock.onGet('/reports/export/sales-summary.csv').reply(200, new Blob(['"a"\n'], { type: 'text/csv' }));
  return { client: { http } as unknown as ApiClient, mock };
}

async function openScreen(user: Record<string, unknown>, { exports = true } = {}) {
  const { client, mock } = tillDouble();
  const dialogs = { alert: vi.fn(async () => {}) };
  const saveFile = vi.fn();
  const reportsAPI = createReportsApi(client);
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(ReportsScreen, {
    target,
    props: {
      reportsAPI: exports ? reportsAPI : { generate: reportsAPI.generate, executiveDashboard: reportsAPI.executiveDashboard },
      usersAPI: createUsersApi(client),
      formatMoney: (value: number) => formatMoney(value),
      readError: screenMessage,
      dialogs,
      dateRangeToUtcIso: (from: string, to: string) => dateRangeToUtcIso(from, to),
      todayLocalYmd: () => todayLocalYmd(),
      HeaderBar,
      terminal: TERMINAL,
      user,
      saveFile,
      reportCache,
      dashboardCache,
    },
  });
  await settle();
  return { mock, target, dialogs, saveFile };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement | undefined;
const gets = (mock: MockAdapter, url: string) => mock.history.get.filter((entry) => entry.url === url);

describe('the reports screen', () => {
  it('generates today for the header store on entry, from the cache within a minute, and asks again on "Generate"', async () => {
    const first = await openScreen(OWNER);
    const [generate] = gets(first.mock, '/reports/generate');
    expect(generate.params).toEqual({
      reportType: 'sales-summary',
      from: '2026-01-14T19:00:00.000Z',
      to: '2026-01-15T18:59:59.999Z',
      locationId: 'loc-1',
      registerId: 'reg-1',
    });
    expect(gets(first.mock, '/reports/executive-dashboard')[0].params).toEqual({
      from: '2026-01-14T19:00:00.000Z',
      to: '2026-01-15T18:59:59.999Z',
      locationId: 'loc-1',
      registerId: 'reg-1',
    });
    expect(gets(first.mock, '/users')[0].params).toEqual({ page: 1, pageSize: 100 });
    const table = first.target.querySelector('[data-pos-report-table]')!;
    expect([...table.querySelectorAll('tbody td')].map((cell) => cell.textContent)).toEqual(['R-1', formatMoney(100)]);
    expect([...table.querySelectorAll('tfoot td')].map((cell) => cell.textContent)).toEqual(['Totals', formatMoney(100)]);
    expect(first.target.querySelector('[data-pos-report-business]')?.textContent).toBe('Page Shop');
    const summary = first.target.querySelector('[data-pos-report-summary]')!;
    expect([...summary.querySelectorAll('tr')].map((row) => row.querySelector('td')?.textContent)).toEqual(['Orders', 'Total']);
    expect(first.target.querySelector('[data-pos-report-filters]')?.textContent).toBe(
      '2026-01-15 to 2026-01-15 | Location: Main Street | Register: Front',
    );
    expect(first.target.querySelector('[data-pos-scorecard="daily-sales"]')?.textContent).toContain('Daily sales');
    // The sale by its receipt number, never the record's id.
    const exception = first.target.querySelector('[data-pos-exception="e1"]')?.textContent ?? '';
    expect(exception).toContain('Return of sale R-000042');
    expect(exception).not.toContain('7f134bf0');
    await unmount(view!);

    const again = await openScreen(OWNER);
    expect(again.mock.history.get.filter((entry) => entry.url !== '/users')).toEqual([]);
    expect(again.target.querySelector('[data-pos-report-table] tbody td')?.textContent).toBe('R-1');
    button(again.target, 'Generate')!.click();
    await settle();
    expect(gets(again.mock, '/reports/generate')).toHaveLength(1);
    expect(gets(again.mock, '/reports/executive-dashboard')).toHaveLength(1);
  });

  it('clears the register when the chosen location lacks it', async () => {
    const { target } = await openScreen(OWNER);
    const [location, register] = [...target.querySelectorAll('select')].slice(1, 3) as HTMLSelectElement[];
    location.value = 'loc-2';
    location.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(target.querySelector('[data-pos-report-filters]')?.textContent).toBe('2026-01-15 to 2026-01-15 | Location: Mall Road | All registers');
    expect(register.value).toBe('');
    expect([...register.options].map((option) => option.value)).toEqual(['', 'reg-2']);
  });

  it('without "reports.sensitive.view" asks the till for no report and no dashboard', async () => {
    const { mock, target } = await openScreen(MANAGER(['data.export']));
    expect(gets(mock, '/reports/generate')).toEqual([]);
    expect(gets(mock, '/reports/executive-dashboard')).toEqual([]);
    expect(button(target, 'Generate')!.disabled).toBe(true);
  });

  it('without "data.export" offers no CSV, no PDF download and no canonical export', async () => {
    const { target, saveFile } = await openScreen(MANAGER(['reports.sensitive.view']));
    expect(button(target, 'CSV')!.disabled).toBe(true);
    expect(button(target, 'Sales')!.disabled).toBe(true);
    button(target, 'PDF')!.click();
    flushSync();
    expect(button(document, 'Download PDF')!.disabled).toBe(true);
    expect(saveFile).not.toHaveBeenCalled();
  });

  it('saves the CSV and the PDF under the report\'s name, and a canonical export under its type', async () => {
    const { target, saveFile, mock } = await openScreen(OWNER);
    button(target, 'CSV')!.click();
    expect(saveFile.mock.calls[0][1]).toBe('sales-summary-2026-01-15-2026-01-15.csv');
    expect(await (saveFile.mock.calls[0][0] as Blob).text()).toContain('"Receipt","Total"\n"R-1","100"\n');
    button(target, 'PDF')!.click();
    flushSync();
    expect(document.querySelector('iframe')?.title).toBe('Sales Summary preview');
    button(document, 'Download PDF')!.click();
    expect(saveFile.mock.calls[1][1]).toBe('sales-summary-2026-01-15-2026-01-15.pdf');
    button(document, 'Close')!.click();
    flushSync();
    expect(document.querySelector('iframe')).toBeNull();

    button(target, 'Sales')!.click();
    flushSync();
    expect(button(target, 'Exporting...')).toBeDefined();
    expect(button(target, 'Settlements')!.disabled).toBe(true);
    await settle();
    expect(gets(mock, '/reports/export/sales-summary.csv')[0]).toMatchObject({ responseType: 'blob', params: { locationId: 'loc-1' } });
    expect(saveFile.mock.calls[2][1]).toBe('sales-summary-2026-01-15-2026-01-15.csv');
    expect(button(target, 'Sales')!.disabled).toBe(false);
  });

  it('alerts on a failed export and keeps the report', async () => {
    const { target, mock, dialogs, saveFile } = await openScreen(OWNER);
    mock.onGet('/reports/export/settlements.csv').reply(500, new Blob(['{}']));
    button(target, 'Settlements')!.click();
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith('A server error occurred. Please try again.', { title: 'Reports', tone: 'danger' });
    expect(saveFile).not.toHaveBeenCalled();
    expect(target.querySelector('[data-pos-report-table]')).not.toBeNull();
  });

  it('shows no canonical exports without the export service', async () => {
    const { target } = await openScreen(OWNER, { exports: false });
    expect(target.querySelector('[data-pos-canonical-exports]')).toBeNull();
    expect(target.querySelector('[data-pos-executive-dashboard]')).not.toBeNull();
  });
});

function stateWith(generate: ReportsDeps['reportsAPI']['generate'], executiveDashboard?: ReportsDeps['reportsAPI']['executiveDashboard']) {
  const dialogs = { alert: vi.fn(async () => {}) };
  const deps: ReportsDeps = {
    reportsAPI: { generate, executiveDashboard },
    usersAPI: { list: async () => [] },
    readError: screenMessage,
    dialogs,
    dateRangeToUtcIso,
    todayLocalYmd: () => '2026-01-15',
    user: () => OWNER,
    saveFile: vi.fn(),
    reportCache,
    dashboardCache,
  };
  return { model: new ReportsState(deps, TERMINAL), dialogs };
}

describe('generating', () => {
  it('ignores the answer of a run that a newer run overtook', async () => {
    const answers: Array<(value: unknown) => void> = [];
    const { model } = stateWith(() => new Promise((resolve) => answers.push(resolve)));
    const older = model.generate(true);
    model.reportType = 'product-sales';
    const newer = model.generate(true);
    answers[1]({ ...REPORT, title: 'Product / Item Sales' });
    await newer;
    answers[0]({ ...REPORT, title: 'Sales Summary' });
    await older;
    expect(model.report?.title).toBe('Product / Item Sales');
    expect(model.loading).toBe(false);
  });

  it('alerts and shows the error when nothing was cached; keeps a cached report and only notes the error', async () => {
    let fail = true;
    const dashboard = vi.fn(async () => {
      throw new Error('dashboard down');
    });
    const { model, dialogs } = stateWith(async () => {
      if (fail) throw Object.assign(new Error('Request failed with status code 500'), { response: { status: 500, data: {} } });
      return REPORT;
    }, dashboard);
    await model.generate(false);
    expect(model.report).toBeNull();
    expect(model.error).toBe('A server error occurred. Please try again.');
    expect(dialogs.alert).toHaveBeenCalledWith('A server error occurred. Please try again.', { title: 'Reports', tone: 'danger' });
    expect(dashboard).not.toHaveBeenCalled();

    fail = false;
    await model.generate(true);
    expect(model.report?.title).toBe('Sales Summary');
    expect(model.dashboard).toBeNull();
    fail = true;
    await model.generate(true);
    expect(model.report?.title).toBe('Sales Summary');
    expect(model.error).toBe('A server error occurred. Please try again.');
    expect(dialogs.alert).toHaveBeenCalledTimes(1);
  });
});
