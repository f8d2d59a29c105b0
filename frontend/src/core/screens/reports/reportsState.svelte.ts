import type { ReportQuery } from '../../api/resources/reports';
import type { DialogOptions } from '../../dialogs/dialogService.svelte';
import { CSV_TYPE } from '../../files/csv';
import { hasPermission } from '../../session/roles';
import type { SessionUser } from '../../session/sessionStore.svelte';
import { executiveDashboardOf, type ExecutiveDashboard } from './executiveDashboard';
import {
  cashierChoices,
  CHANNEL_CHOICES,
  EXCEPTION_CHOICES,
  filterDescription,
  PAYMENT_CHOICES,
  reportCsv,
  reportFileName,
  reportOf,
  type Choice,
  type Report,
} from './reportModel';
import { cacheKey, ResultCache } from './resultCache';

export const PERMISSION_REPORTS_VIEW = 'reports.sensitive.view';
export const PERMISSION_DATA_EXPORT = 'data.export';
export const GENERATE_FAILED = 'Failed to generate report';
export const EXPORT_FAILED = 'CSV export failed';
export const ALERT_TITLE = 'Reports';

// What the screen is handed: the till's report routes (the dashboard and the exports optional),
// its users, and the page's shared helpers.
export interface ReportsServices {
  reportsAPI: {
    generate(query: ReportQuery): Promise<unknown>;
    executiveDashboard?: (query: ReportQuery) => Promise<unknown>;
    exportReportCsv?: (type: string, query: ReportQuery) => Promise<Blob>;
  };
  usersAPI: { list(): Promise<unknown> };
  readError: (error: unknown, fallback: string) => string;
  dialogs: { alert(message: string, options?: DialogOptions): Promise<void> };
  dateRangeToUtcIso: (from: string, to: string) => { from: string; to: string };
  todayLocalYmd: () => string;
}

export interface ReportsDeps extends ReportsServices {
  user: () => SessionUser | null | undefined;
  saveFile: (blob: Blob, fileName: string) => void;
  reportCache: ResultCache<Report>;
  dashboardCache: ResultCache<ExecutiveDashboard>;
}

export interface TerminalView {
  locations: ReadonlyArray<{ id: string; name: string }>;
  registers: ReadonlyArray<{ id: string; locationId: string; name: string }>;
  selectedLocationId: string;
  selectedRegisterId: string;
}

// The answers of this page, kept while it lives.
export const pageReportCache = new ResultCache<Report>();
export const pageDashboardCache = new ResultCache<ExecutiveDashboard>();

const labelOf = (choices: readonly Choice[], value: string) => (value === '' ? '' : (choices.find((choice) => choice.value === value)?.label ?? value));

export class ReportsState {
  reportType = $state('sales-summary');
  from = $state('');
  to = $state('');
  locationId = $state('');
  registerId = $state('');
  cashierId = $state('');
  paymentMethod = $state('');
  channel = $state('');
  exceptionType = $state('');
  cashiers = $state.raw<Choice[]>([]);
  report = $state.raw<Report | null>(null);
  dashboard = $state.raw<ExecutiveDashboard | null>(null);
  output = $state<'none' | 'pdf' | 'print'>('none');
  loading = $state(false);
  error = $state('');
  exporting = $state<string | null>(null);
  readonly #deps: ReportsDeps;
  readonly #terminal: TerminalView;
  #run = 0;

  constructor(deps: ReportsDeps, terminal: TerminalView) {
    this.#deps = deps;
    this.#terminal = terminal;
    this.from = deps.todayLocalYmd();
    this.to = this.from;
  }

  get canView(): boolean {
    return hasPermission(this.#deps.user(), PERMISSION_REPORTS_VIEW);
  }

  get canExport(): boolean {
    return hasPermission(this.#deps.user(), PERMISSION_DATA_EXPORT);
  }

  get hasDashboard(): boolean {
    return typeof this.#deps.reportsAPI.executiveDashboard === 'function';
  }

  get hasExports(): boolean {
    return typeof this.#deps.reportsAPI.exportReportCsv === 'function';
  }

  // The registers of the chosen location, or every register without one.
  get registerChoices(): { id: string; name: string }[] {
    const registers = this.#terminal.registers;
    return this.locationId === '' ? [...registers] : registers.filter((register) => register.locationId === this.locationId);
  }

  // The header's store and register fill the fields the user has left empty.
  adoptHeaderSelection(): void {
    if (this.locationId === '' && this.#terminal.selectedLocationId !== '') this.locationId = this.#terminal.selectedLocationId;
    if (this.registerId === '' && this.#terminal.selectedRegisterId !== '') this.registerId = this.#terminal.selectedRegisterId;
    this.dropForeignRegister();
  }

  setLocation(locationId: string): void {
    this.locationId = locationId;
    this.dropForeignRegister();
  }

  dropForeignRegister(): void {
    if (this.registerId !== '' && !this.registerChoices.some((register) => register.id === this.registerId)) this.registerId = '';
  }

  get description(): string {
    return filterDescription({
      from: this.from,
      to: this.to,
      locationName: this.locationId === '' ? '' : (this.#terminal.locations.find((entry) => entry.id === this.locationId)?.name ?? this.locationId),
      registerName: this.registerId === '' ? '' : (this.#terminal.registers.find((entry) => entry.id === this.registerId)?.name ?? this.registerId),
      cashierLabel: labelOf(this.cashiers, this.cashierId),
      paymentLabel: labelOf(PAYMENT_CHOICES, this.paymentMethod),
      channelLabel: labelOf(CHANNEL_CHOICES, this.channel),
      exceptionLabel: labelOf(EXCEPTION_CHOICES, this.exceptionType),
    });
  }

  // The filters shared by the dashboard and the exports.
  filterQuery(): ReportQuery {
    const range = this.#deps.dateRangeToUtcIso(this.from, this.to);
    const query: ReportQuery = { from: range.from, to: range.to };
    if (this.locationId !== '') query.locationId = this.locationId;
    if (this.registerId !== '') query.registerId = this.registerId;
    if (this.cashierId !== '') query.cashierId = this.cashierId;
    if (this.paymentMethod !== '') query.paymentMethod = Number(this.paymentMethod);
    if (this.channel !== '') query.channel = this.channel;
    return query;
  }

  reportQuery(): ReportQuery {
    return { reportType: this.reportType, ...this.filterQuery() };
  }

  dashboardQuery(): ReportQuery {
    const query = this.filterQuery();
    if (this.exceptionType !== '') query.exceptionType = this.exceptionType;
    return query;
  }

  async loadCashiers(): Promise<void> {
    try {
      this.cashiers = cashierChoices(await this.#deps.usersAPI.list());
    } catch {
      this.cashiers = [];
    }
  }

  // One run of the report and then the dashboard; an answer of an older run is dropped.
  async generate(force: boolean): Promise<void> {
    if (!this.canView) return;
    const run = ++this.#run;
    const { reportCache, dashboardCache, reportsAPI } = this.#deps;
    const user = this.#deps.user();
    const query = this.reportQuery();
    const dashboardQuery = this.dashboardQuery();
    const key = cacheKey(user, query);
    const dashboardKey = cacheKey(user, { ...dashboardQuery, reportType: 'executive-dashboard' });
    const cached = reportCache.peek(key);
    const cachedDashboard = this.hasDashboard ? dashboardCache.peek(dashboardKey) : undefined;
    this.error = '';
    if (cached) this.report = cached;
    this.dashboard = cachedDashboard ?? null;
    this.loading = true;
    try {
      const report = await reportCache.load(key, async () => reportOf(await reportsAPI.generate(query)), force);
      if (run !== this.#run) return;
      this.report = report;
    } catch (failure) {
      if (run !== this.#run) return;
      const message = this.#deps.readError(failure, GENERATE_FAILED);
      this.error = message;
      if (!cached) {
        this.report = null;
        void this.#deps.dialogs.alert(message, { title: ALERT_TITLE, tone: 'danger' });
        return;
      }
    } finally {
      if (run === this.#run) this.loading = false;
    }
    const load = reportsAPI.executiveDashboard;
    if (!load) return;
    try {
      const dashboard = await dashboardCache.load(dashboardKey, async () => executiveDashboardOf(await load(dashboardQuery)), force);
      if (run === this.#run) this.dashboard = dashboard;
    } catch {
      if (run === this.#run && !cachedDashboard) this.dashboard = null;
    }
  }

  fileName(extension: 'csv' | 'pdf'): string {
    return reportFileName(this.report?.title ?? '', this.from, this.to, extension);
  }

  downloadCsv(): void {
    if (!this.report || !this.canExport) return;
    this.#deps.saveFile(new Blob([reportCsv(this.report)], { type: CSV_TYPE }), this.fileName('csv'));
  }

  savePdf(bytes: Uint8Array): void {
    if (!this.report || !this.canExport) return;
    this.#deps.saveFile(new Blob([bytes as BlobPart], { type: 'application/pdf' }), this.fileName('pdf'));
  }

  async exportCanonical(type: string): Promise<void> {
    const exportCsv = this.#deps.reportsAPI.exportReportCsv;
    if (!exportCsv || !this.canExport || this.exporting !== null || this.loading) return;
    this.exporting = type;
    try {
      const file = await exportCsv(type, this.dashboardQuery());
      this.#deps.saveFile(file, `${type}-${this.from}-${this.to}.csv`);
    } catch (failure) {
      void this.#deps.dialogs.alert(this.#deps.readError(failure, EXPORT_FAILED), { title: ALERT_TITLE, tone: 'danger' });
    } finally {
      this.exporting = null;
    }
  }
}
