import { SvelteSet } from 'svelte/reactivity';
import type { PaymentsClient } from '../api/resources/payments';
import {
  activeProviders,
  amountOf,
  newBatchProvider,
  paymentCsv,
  paymentCsvName,
  providerEntries,
  reconcileBody,
  settledAmountOf,
  textOf,
  trimmedOrNull,
  utcDate,
  type PaymentRow,
  type ProviderEntry,
  type ReportType,
  type SettlementBatch,
} from './paymentValues';

// The payments screen's state and acts: the providers, the settlement batches and the payment rows
// of one report, and the settlement controls. One act at a time: while one runs every act is
// refused, so a second press sends nothing.

export const PERMISSION_SENSITIVE_REPORTS = 'reports.sensitive.view';
export const PERMISSION_EXPORT = 'data.export';

export interface PaymentsDeps {
  client: PaymentsClient;
  // The sentence for a failed request, `fallback` when nothing better is known.
  readError(error: unknown, fallback: string): string;
  allowed(permission: string): boolean;
  download(text: string, fileName: string): void;
  now(): Date;
}

const recordsOf = (answer: unknown): Record<string, unknown>[] => {
  const list = Array.isArray(answer)
    ? answer
    : answer !== null && typeof answer === 'object' && Array.isArray((answer as { items?: unknown }).items)
      ? (answer as { items: unknown[] }).items
      : [];
  return list.filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === 'object' && !Array.isArray(entry));
};

const statusOf = (batch: SettlementBatch | null | undefined) => textOf(batch?.status).trim().toLowerCase();

export class PaymentsState {
  providers = $state.raw<ProviderEntry[]>([]);
  batches = $state.raw<SettlementBatch[]>([]);
  rows = $state.raw<PaymentRow[]>([]);
  providerFilter = $state('');
  reportType = $state<ReportType>('unsettled');
  selectedBatchId = $state('');
  settleProvider = $state('');
  businessDate = $state('');
  settledAmount = $state('0');
  reference = $state('');
  varianceNotes = $state('');
  locationId = $state('');
  registerId = $state('');
  loading = $state(false);
  working = $state(false);
  loaded = $state(false);
  error = $state('');
  readonly selected = new SvelteSet<string>();
  readonly #deps: PaymentsDeps;
  #loadSeq = 0;

  constructor(deps: PaymentsDeps) {
    this.#deps = deps;
    this.businessDate = utcDate(deps.now());
  }

  get mayViewRows(): boolean {
    return this.#deps.allowed(PERMISSION_SENSITIVE_REPORTS);
  }

  get mayExport(): boolean {
    return this.#deps.allowed(PERMISSION_EXPORT);
  }

  get active(): ProviderEntry[] {
    return activeProviders(this.providers);
  }

  get selectedBatch(): SettlementBatch | null {
    if (this.selectedBatchId === '') return null;
    return this.batches.find((batch) => textOf(batch.id) === this.selectedBatchId) ?? null;
  }

  get newProvider(): string {
    return newBatchProvider(this.settleProvider, this.providerFilter, this.rows, this.providers);
  }

  get selectedRows(): PaymentRow[] {
    return this.rows.filter((row) => this.selected.has(textOf(row.paymentId)));
  }

  get canOpen(): boolean {
    return !this.working && this.newProvider !== '';
  }
  get canAttach(): boolean {
    return !this.working && this.selectedBatchId !== '' && this.selected.size > 0;
  }
  get canClose(): boolean {
    return !this.working && statusOf(this.selectedBatch) === 'open';
  }
  get canReconcile(): boolean {
    const batch = this.selectedBatch;
    return !this.working && batch !== null && statusOf(batch) !== 'open';
  }
  get canExport(): boolean {
    return this.mayExport && this.rows.length > 0;
  }

  get openCount(): number {
    return this.batches.filter((batch) => statusOf(batch) === 'open').length;
  }
  get varianceCount(): number {
    return this.batches.filter((batch) => amountOf(batch.varianceAmount) !== 0).length;
  }
  get visibleSum(): number {
    return this.rows.reduce((sum, row) => sum + amountOf(row.amount), 0);
  }
  get selectedSum(): number {
    return this.selectedRows.reduce((sum, row) => sum + amountOf(row.amount), 0);
  }

  canPick(row: PaymentRow): boolean {
    return textOf(row.paymentId) !== '' && this.reportType === 'unsettled';
  }

  pick(row: PaymentRow, checked: boolean): void {
    const id = textOf(row.paymentId);
    if (!this.canPick(row)) return;
    if (checked) this.selected.add(id);
    else this.selected.delete(id);
  }

  // The header's store and register (and the live-update revision) changed, or the screen opened.
  setScope(locationId: string, registerId: string): Promise<void> {
    this.locationId = locationId;
    this.registerId = registerId;
    return this.load();
  }

  setReportType(type: ReportType): Promise<void> {
    this.reportType = type;
    return this.load();
  }

  setProviderFilter(key: string): Promise<void> {
    this.providerFilter = key;
    return this.load();
  }

  refresh(): Promise<void> {
    this.selected.clear();
    return this.load();
  }

  // The three lists at once; an answer that arrives after a newer load started is dropped.
  async load(): Promise<void> {
    const seq = ++this.#loadSeq;
    const { client } = this.#deps;
    this.loading = true;
    this.error = '';
    const filter = this.providerFilter;
    try {
      // Payment rows are sensitive: without the key none are asked for.
      const [providers, batches, rows] = await Promise.all([
        client.providers(),
        client.settlements(filter),
        this.mayViewRows
          ? client.paymentRows(this.reportType, { providerKey: filter, locationId: this.locationId, registerId: this.registerId })
          : Promise.resolve([]),
      ]);
      if (seq !== this.#loadSeq) return;
      this.providers = providerEntries(recordsOf(providers));
      this.batches = recordsOf(batches);
      this.rows = recordsOf(rows);
      this.loaded = true;
      const first = this.active[0]?.providerKey ?? '';
      if (this.settleProvider === '') this.settleProvider = first;
      if (this.selectedBatchId === '' && this.batches.length > 0) this.selectedBatchId = textOf(this.batches[0].id);
      if (this.providerFilter === '' && first !== '') {
        this.providerFilter = first;
        void this.load();
      }
    } catch (failure) {
      if (seq === this.#loadSeq) this.error = this.#deps.readError(failure, 'Failed to load payment settlement data');
    } finally {
      if (seq === this.#loadSeq) this.loading = false;
    }
  }

  async #act(fallback: string, work: () => Promise<void>): Promise<void> {
    if (this.working) return;
    this.working = true;
    this.error = '';
    try {
      await work();
    } catch (failure) {
      this.error = this.#deps.readError(failure, fallback);
      return;
    } finally {
      this.working = false;
    }
    await this.load();
  }

  openBatch(): Promise<void> {
    const providerKey = this.newProvider;
    if (this.working || providerKey === '') return Promise.resolve();
    return this.#act('Failed to open settlement batch', async () => {
      const answer = await this.#deps.client.openBatch({
        providerKey,
        businessDate: this.businessDate,
        locationId: this.locationId === '' ? null : this.locationId,
        registerId: this.registerId === '' ? null : this.registerId,
        referenceNumber: trimmedOrNull(this.reference),
      });
      const id = textOf((answer as { id?: unknown } | null)?.id);
      if (id !== '') this.selectedBatchId = id;
    });
  }

  attach(): Promise<void> {
    if (!this.canAttach) return Promise.resolve();
    const batchId = this.selectedBatchId;
    const ids = [...this.selected];
    return this.#act('Failed to attach payments', async () => {
      await this.#deps.client.attach(batchId, ids);
      this.selected.clear();
    });
  }

  closeBatch(): Promise<void> {
    if (!this.canClose) return Promise.resolve();
    const batchId = this.selectedBatchId;
    return this.#act('Failed to close settlement batch', async () => {
      await this.#deps.client.close(batchId, {
        settledAmount: settledAmountOf(this.settledAmount),
        referenceNumber: trimmedOrNull(this.reference),
      });
    });
  }

  reconcile(): Promise<void> {
    const batch = this.selectedBatch;
    if (!this.canReconcile || batch === null) return Promise.resolve();
    const batchId = this.selectedBatchId;
    return this.#act('Failed to reconcile settlement batch', async () => {
      await this.#deps.client.reconcile(batchId, reconcileBody(batch, this.varianceNotes));
    });
  }

  exportCsv(): void {
    if (!this.canExport) return;
    this.#deps.download(paymentCsv(this.rows), paymentCsvName(this.reportType, this.#deps.now()));
  }
}
