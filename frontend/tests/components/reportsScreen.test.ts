import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'vitest-browser-svelte';
import { dialogState } from '../../src/core/dialogs/dialogService.svelte';
import { formatMoney } from '../../src/core/format/money';
import HeaderBar from '../../src/core/layout/HeaderBar.svelte';
import { dateRangeToUtcIso } from '../../src/core/screens/reports/reportDates';
import ReportsScreen from '../../src/core/screens/reports/ReportsScreen.svelte';
import type { ExecutiveDashboard } from '../../src/core/screens/reports/executiveDashboard';
import type { Report } from '../../src/core/screens/reports/reportModel';
import { ResultCache } from '../../src/core/screens/reports/resultCache';

const REPORT = {
  title: 'Sales Summary',
  business: { name: 'Page Shop' },
  generatedAt: 1767225600000,
  columns: [{ key: 'receipt', label: 'Receipt' }],
  rows: [{ receipt: '<b>R-1</b>' }],
  totals: {},
};
// Waits in real time: the test's own waits would move the faked clock along.
const realTimeout = globalThis.setTimeout.bind(globalThis);
async function until(ready: () => boolean) {
  for (let tries = 0; tries < 200 && !ready(); tries++) await new Promise((resolve) => realTimeout(resolve, 10));
  expect(ready()).toBe(true);
}
const TERMINAL = { locations: [], registers: [], selectedLocationId: '', selectedRegisterId: '' };

afterEach(() => {
  vi.useRealTimers();
  dialogState.lockCount = 0;
});

function renderScreen(reportsAPI: Record<string, unknown>) {
  return render(ReportsScreen, {
    reportsAPI: { generate: async () => REPORT, ...reportsAPI } as never,
    usersAPI: { list: async () => [] },
    formatMoney: (value: number) => formatMoney(value),
    readError: (_error: unknown, fallback: string) => fallback,
    dialogs: { alert: async () => {} },
    dateRangeToUtcIso,
    todayLocalYmd: () => '2026-01-15',
    HeaderBar,
    terminal: TERMINAL,
    user: { id: 'u1', role: 1 },
    saveFile: () => {},
    reportCache: new ResultCache<Report>(),
    dashboardCache: new ResultCache<ExecutiveDashboard>(),
  });
}

describe('the reports screen in the browser', () => {
  it('"Print report" prints the laid-out frame 200 ms after opening, once', async () => {
    const screen = renderScreen({});
    await expect.element(screen.getByText('<b>R-1</b>')).toBeVisible();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await screen.getByRole('button', { name: 'Print report' }).click();
    const frame = () => document.querySelector<HTMLIFrameElement>('iframe[title="Sales Summary preview"]');
    await until(() => frame()?.contentDocument?.querySelector('td') != null && frame()!.contentDocument!.readyState === 'complete');
    const element = frame()!;
    const print = vi.fn();
    element.contentWindow!.print = print;
    expect(element.contentDocument!.querySelector('td')!.textContent).toBe('<b>R-1</b>');
    expect(element.contentDocument!.querySelector('b, script')).toBeNull();

    await vi.advanceTimersByTimeAsync(199);
    expect(print).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(print).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(print).toHaveBeenCalledTimes(1);

    await screen.getByRole('button', { name: 'Print', exact: true }).click();
    expect(print).toHaveBeenCalledTimes(2);
  });

  it('shows the canonical exports row only with the export service', async () => {
    const without = renderScreen({});
    await expect.element(without.getByText('<b>R-1</b>')).toBeVisible();
    expect(without.container.querySelector('[data-pos-canonical-exports]')).toBeNull();
    expect(without.container.textContent).not.toContain('Canonical exports');
    without.unmount();

    const withExports = renderScreen({ exportReportCsv: async () => new Blob([]) });
    await expect.element(withExports.getByText('Canonical exports')).toBeVisible();
  });
});
