import { SvelteSet } from 'svelte/reactivity';
import { screenMessage } from '../api/errorMessages';
import type { FiscalApi } from '../api/resources/fiscal';
import type { OrdersApi } from '../api/resources/orders';
import type { SettingsApi } from '../api/resources/settings';
import { payOpenOrder } from '../checkout/openOrderPayment';
import { ACTIVE_CHECKOUT_ORDER_KEY, completeOrderHandoff } from '../checkout/orderCompletion';
import type { Dialogs } from '../dialogs/dialogService.svelte';
import { DEFAULT_CURRENCY } from '../format/money';
import type { ReceiptDialogRequest } from '../receipts/receiptDialog';
import { authorityLabel, recordOf, textOf, type ReceiptDocument } from '../receipts/receiptDocument';
import { LAYOUT_NOT_READY, pdfFileName, type ReceiptPdfOptions } from '../receipts/receiptPdf';
import type { PrintReceiptAnswer, PrintReceiptOptions } from '../receipts/receiptPrinting';
import { displayReceipt } from './displayReceipt';
import {
  creditNoteText,
  emptyReturnForm,
  refundLeft,
  refundsAmountOnly,
  returnedQuantities,
  returnLines,
  returnRequest,
  storedValueOwed,
  type ReturnForm,
  type ReturnLine,
} from './returnForm';
import { PERMISSION_EXPORT, PERMISSION_REFUND, PERMISSION_VOID, screenWording, voidWording, RESTAURANT_CODE } from './transactionActions';
import { filterTransactions, NO_FILTERS, summaryQuery, transactionTotals, type TransactionFilters } from './transactionFilters';
import { fiscalState, normaliseTransaction, sortTransactions, STATUS_PAID, withReceipt, type TransactionRow } from './transactionRows';
import { downloadCsv, printReportPage, reportFileName, reportHtml, transactionCsv } from './transactionReport';

// The transactions screen's state and acts: the register's sales, what the cashier narrowed them
// to, and every act on one sale. One act at a time per sale: a second press while one runs does
// nothing, so a double click sends one request.

export const NO_REGISTER = 'Select a register in the header to load transactions for this terminal.';
export const MISSING_ORDER_ID = 'This receipt is missing its order ID. Refresh transactions and try again.';

export interface TransactionsDeps {
  industry: number;
  orders: Pick<OrdersApi, 'registerSummary' | 'receipt' | 'void' | 'createReturn' | 'returnsOf' | 'recordPayments'>;
  fiscal: FiscalApi;
  settings: SettingsApi;
  dialogs: Pick<Dialogs, 'alert' | 'confirm' | 'prompt' | 'toast'>;
  allowed(permission: string): boolean;
  isManager(): boolean;
  navigate(path: string): void;
  sessionStorage(): Storage | undefined;
  clearCart(): void;
  // The receipt with the wait for the authority's particulars.
  readReceiptWithWait(orderId: string): Promise<ReceiptDocument>;
  printReceipt(orderId: string, options: PrintReceiptOptions): Promise<PrintReceiptAnswer>;
  openReceiptDialog(request: ReceiptDialogRequest): Promise<void>;
  // Draws the receipt off-screen and answers its card once laid out (null when it is not).
  drawCard(receipt: ReceiptDocument): Promise<HTMLElement | null>;
  printCard(card: HTMLElement, rollWidthMm: number): Promise<void>;
  downloadPdf(card: HTMLElement, fileName: string, options: ReceiptPdfOptions): Promise<void>;
  // Marks the sale an act has just changed.
  highlight(rowId: string): void;
  now(): Date;
}

interface RegisterCache {
  rows: TransactionRow[];
  fiscalEnabled: boolean | null;
  rollWidth: number;
  authority: number;
  currency: string;
}

// Kept for the life of the page: returning to the screen shows a register's rows at once.
const registerCache = new Map<string, RegisterCache>();
// Returns recorded from this page, by order id, for the quantities still returnable.
const pageReturns = new Map<string, Record<string, unknown>[]>();

export function forgetTransactionsCache(): void {
  registerCache.clear();
  pageReturns.clear();
}

export interface ReturnDialogState {
  row: TransactionRow;
  lines: ReturnLine[];
  // What the sale may still refund.
  left: number;
  // What its gift cards and store credit paid and have not had back (storedValueOwed).
  storedValue: number;
  form: ReturnForm;
  submitting: boolean;
}

function rollWidthOf(value: unknown): number {
  return value === 58 || value === 72 || value === 80 ? value : 80;
}

export class TransactionsState {
  registerId = $state('');
  rows = $state.raw<TransactionRow[]>([]);
  loading = $state(false);
  error = $state('');
  filters = $state<TransactionFilters>({ ...NO_FILTERS });
  expandedId = $state<string | null>(null);
  fiscalEnabled = $state<boolean | null>(null);
  rollWidth = $state(80);
  authority = $state(1);
  currency = $state(DEFAULT_CURRENCY);
  syncRunning = $state(false);
  syncProgress = $state<{ done: number; total: number } | null>(null);
  returnDialog = $state<ReturnDialogState | null>(null);
  readonly busy = new SvelteSet<string>();
  readonly readingReceipt = new SvelteSet<string>();
  readonly sendingFiscal = new SvelteSet<string>();
  readonly wording;
  readonly #deps: TransactionsDeps;
  readonly #receiptRead = new Set<string>();
  #loadSeq = 0;

  constructor(deps: TransactionsDeps) {
    this.#deps = deps;
    this.wording = screenWording(deps.industry);
  }

  get label(): string {
    return authorityLabel(this.authority);
  }

  get restaurant(): boolean {
    return this.#deps.industry === RESTAURANT_CODE;
  }

  get filtered(): TransactionRow[] {
    return filterTransactions(this.rows, this.filters);
  }

  get totals() {
    return transactionTotals(this.filtered);
  }

  allowed(permission: string): boolean {
    return this.#deps.allowed(permission);
  }

  // A register chosen (or chosen again): its cached rows and settings at once, then fresh ones.
  async showRegister(registerId: string): Promise<void> {
    this.registerId = registerId;
    this.expandedId = null;
    this.error = '';
    const cached = registerCache.get(registerId);
    this.rows = cached?.rows ?? [];
    this.fiscalEnabled = cached?.fiscalEnabled ?? null;
    this.rollWidth = cached?.rollWidth ?? 80;
    this.authority = cached?.authority ?? 1;
    this.currency = cached?.currency ?? DEFAULT_CURRENCY;
    if (registerId === '') {
      this.#loadSeq++;
      this.loading = false;
      return;
    }
    await Promise.all([this.#loadSettings(registerId), this.load()]);
  }

  #cacheFor(registerId: string): RegisterCache {
    let entry = registerCache.get(registerId);
    if (!entry) {
      entry = { rows: [], fiscalEnabled: null, rollWidth: 80, authority: 1, currency: DEFAULT_CURRENCY };
      registerCache.set(registerId, entry);
    }
    return entry;
  }

  // A failed read counts as fiscal reporting off, an 80 mm roll and the first authority.
  async #loadSettings(registerId: string): Promise<void> {
    let answer: Record<string, unknown> = {};
    try {
      answer = await this.#deps.settings.forRegister(registerId);
    } catch {
      answer = {};
    }
    if (registerId !== this.registerId) return;
    const authority = Number(answer.revenueAuthority);
    const currency = textOf(answer.defaultCurrency).trim();
    this.fiscalEnabled = recordOf(answer.fbr)?.enabled === true;
    this.rollWidth = rollWidthOf(recordOf(answer.hardware)?.printerPaperWidth);
    this.authority = Number.isFinite(authority) && authority > 0 ? authority : 1;
    this.currency = currency || DEFAULT_CURRENCY;
    Object.assign(this.#cacheFor(registerId), {
      fiscalEnabled: this.fiscalEnabled,
      rollWidth: this.rollWidth,
      authority: this.authority,
      currency: this.currency,
    });
  }

  // The list again; an answer that arrives after a newer request started is dropped.
  async load(): Promise<void> {
    const registerId = this.registerId;
    const seq = ++this.#loadSeq;
    if (registerId === '') return;
    const { fromDate, toDate } = this.filters;
    this.loading = true;
    try {
      const answer = await this.#deps.orders.registerSummary(registerId, summaryQuery(fromDate, toDate, this.#deps.now()));
      if (seq !== this.#loadSeq) return;
      // The list does not carry fiscal invoices: what a receipt or a resend told stays.
      const known = new Map(this.rows.map((row) => [row.id, row.fbrInvoice]));
      this.rows = sortTransactions(answer.map(normaliseTransaction)).map((row) =>
        row.fbrInvoice ? row : { ...row, fbrInvoice: known.get(row.id) ?? null },
      );
      this.#receiptRead.clear();
      this.error = '';
      if (fromDate === '' && toDate === '') this.#cacheFor(registerId).rows = this.rows;
    } catch (failure) {
      if (seq === this.#loadSeq) this.error = screenMessage(failure, 'Failed to load transactions');
    } finally {
      if (seq === this.#loadSeq) this.loading = false;
    }
  }

  setDates(fromDate: string, toDate: string): void {
    this.filters.fromDate = fromDate;
    this.filters.toDate = toDate;
    void this.load();
  }

  #replace(id: string, change: (row: TransactionRow) => TransactionRow): void {
    this.rows = this.rows.map((row) => (row.id === id ? change(row) : row));
  }

  // A click opens the row (its receipt read once when the list lacks its lines or payments); a
  // second click closes it. A failed read leaves the row as it was.
  async toggle(row: TransactionRow): Promise<void> {
    if (this.expandedId === row.id) {
      this.expandedId = null;
      return;
    }
    this.expandedId = row.id;
    if ((row.items.length > 0 && row.payments.length > 0) || this.#receiptRead.has(row.id) || row.orderId === '') return;
    this.#receiptRead.add(row.id);
    this.readingReceipt.add(row.id);
    try {
      const receipt = await this.#deps.orders.receipt(row.orderId);
      this.#replace(row.id, (current) => withReceipt(current, receipt));
    } catch {
      // The panel shows what the list had.
    } finally {
      this.readingReceipt.delete(row.id);
    }
  }

  async #run(row: TransactionRow, work: () => Promise<void>): Promise<void> {
    if (this.busy.has(row.id)) return;
    this.busy.add(row.id);
    try {
      await work();
    } finally {
      this.busy.delete(row.id);
    }
  }

  #alert(message: string, title: string): Promise<void> {
    return this.#deps.dialogs.alert(message, { title, tone: 'danger' });
  }

  payOpen(row: TransactionRow, method: 1 | 2): Promise<void> {
    return this.#run(row, async () => {
      try {
        await payOpenOrder(this.#deps.orders, { id: row.orderId, totalAmount: row.totalAmount, amountPaid: row.amountPaid }, method);
      } catch (failure) {
        await this.#alert(screenMessage(failure, 'Failed to mark sale as paid'), 'Mark paid failed');
        return;
      }
      // The hand-off forgets which order the checkout holds, so that is asked first.
      let heldByCheckout = false;
      try {
        heldByCheckout = this.#deps.sessionStorage()?.getItem(ACTIVE_CHECKOUT_ORDER_KEY) === row.orderId;
      } catch {
        heldByCheckout = false;
      }
      completeOrderHandoff(row.orderId);
      if (heldByCheckout) this.#deps.clearCart();
      this.expandedId = row.id;
      await this.load();
      this.#deps.highlight(row.id);
    });
  }

  openInSelling(row: TransactionRow): void {
    try {
      this.#deps.sessionStorage()?.setItem(this.wording.resumeKey, row.orderId);
    } catch {
      return;
    }
    this.#deps.navigate(this.wording.sellingPath);
  }

  async #sendFiscal(row: TransactionRow): Promise<void> {
    this.sendingFiscal.add(row.id);
    try {
      const invoice = await this.#deps.fiscal.retryOrder(row.orderId);
      this.#replace(row.id, (current) => ({ ...current, fbrInvoice: invoice }));
    } finally {
      this.sendingFiscal.delete(row.id);
    }
  }

  sendToAuthority(row: TransactionRow): Promise<void> {
    return this.#run(row, async () => {
      try {
        await this.#sendFiscal(row);
      } catch {
        const text = `Failed to send receipt to ${this.label}`;
        await this.#alert(text, text);
      }
    });
  }

  async #receiptToShow(row: TransactionRow): Promise<ReceiptDocument> {
    const receipt =
      this.fiscalEnabled === true ? await this.#deps.readReceiptWithWait(row.orderId) : await this.#deps.orders.receipt(row.orderId);
    return displayReceipt(receipt, row);
  }

  #dialogRequest(receipt: ReceiptDocument): ReceiptDialogRequest {
    return { receipt, paperWidthMm: this.rollWidth, openCashDrawer: false, currency: this.currency, restaurant: this.restaurant };
  }

  // An act on the sale's receipt: it needs the order id; a failure shows the answer's sentence,
  // else `fallback`, under `title`.
  #receiptAct(row: TransactionRow, title: string, fallback: string, work: () => Promise<void>): Promise<void> {
    if (row.orderId === '') return this.#alert(MISSING_ORDER_ID, title);
    return this.#run(row, () => work().catch((failure: unknown) => this.#alert(screenMessage(failure, fallback), title)));
  }

  async #drawnCard(receipt: ReceiptDocument): Promise<HTMLElement> {
    const card = await this.#deps.drawCard(receipt);
    if (!card) throw new Error(LAYOUT_NOT_READY);
    return card;
  }

  viewReceipt(row: TransactionRow): Promise<void> {
    return this.#receiptAct(row, 'Failed to open receipt', 'Failed to open receipt', async () => {
      void this.#deps.openReceiptDialog(this.#dialogRequest(await this.#receiptToShow(row)));
    });
  }

  // The register's printer first, without the drawer; when that cannot print, the browser's.
  reprint(row: TransactionRow): Promise<void> {
    return this.#receiptAct(row, 'Failed to reprint receipt', 'Failed to reprint receipt', async () => {
      try {
        const answer = await this.#deps.printReceipt(row.orderId, { openCashDrawer: false, restaurant: this.restaurant });
        if (!answer.skipped) {
          this.#deps.dialogs.toast(answer.message, 'success');
          return;
        }
      } catch {
        // The browser's print below.
      }
      await this.#deps.printCard(await this.#drawnCard(await this.#receiptToShow(row)), this.rollWidth);
    });
  }

  downloadPdf(row: TransactionRow): Promise<void> {
    return this.#receiptAct(row, 'Failed to download PDF', 'Failed to download PDF receipt', async () => {
      const receipt = await this.#receiptToShow(row);
      await this.#deps.downloadPdf(await this.#drawnCard(receipt), pdfFileName(receipt), {
        receipt,
        action: { label: 'View', onClick: () => void this.#deps.openReceiptDialog(this.#dialogRequest(receipt)) },
      });
    });
  }

  voidRow(row: TransactionRow): Promise<void> {
    if (!this.allowed(PERMISSION_VOID)) return Promise.resolve();
    const words = voidWording(row, this.#deps.industry);
    const { dialogs } = this.#deps;
    return this.#run(row, async () => {
      const reason = await dialogs.prompt(words.prompt, words.defaultReason, { title: words.promptTitle });
      if (reason === null || reason.trim() === '') return;
      if (!(await dialogs.confirm(words.confirm, { title: words.confirmTitle, tone: 'danger' }))) return;
      try {
        await this.#deps.orders.void(row.orderId, reason.trim());
      } catch (failure) {
        await this.#alert(screenMessage(failure, words.failure), words.confirmTitle);
        return;
      }
      this.expandedId = null;
      await this.load();
      this.#deps.highlight(row.id);
    });
  }

  // The returns already recorded against the sale, from the till and from this page, by id.
  async #earlierReturns(orderId: string): Promise<Record<string, unknown>[]> {
    const records = new Map<string, Record<string, unknown>>();
    for (const record of pageReturns.get(orderId) ?? []) records.set(textOf(record.id), record);
    const listed = await this.#deps.orders.returnsOf(orderId).catch(() => []);
    for (const entry of listed) {
      const record = recordOf(entry);
      if (record && (Array.isArray(record.items) || !records.has(textOf(record.id)))) records.set(textOf(record.id), record);
    }
    return [...records.values()];
  }

  openReturn(row: TransactionRow): Promise<void> {
    if (!this.allowed(PERMISSION_REFUND)) return Promise.resolve();
    return this.#run(row, async () => {
      const records = await this.#earlierReturns(row.orderId);
      const lines = returnLines(row.items, returnedQuantities(records));
      const left = refundLeft(row, records);
      const storedValue = storedValueOwed(row.payments);
      const form = emptyReturnForm(refundsAmountOnly(lines, left) ? left : 0, storedValue);
      this.returnDialog = { row, lines, left, storedValue, form, submitting: false };
    });
  }

  closeReturn(): void {
    if (!this.returnDialog?.submitting) this.returnDialog = null;
  }

  async completeReturn(): Promise<void> {
    const dialog = this.returnDialog;
    if (!dialog || dialog.submitting || !this.allowed(PERMISSION_REFUND)) return;
    const { dialogs } = this.#deps;
    const request = returnRequest(dialog.form, dialog.lines, dialog.left);
    if ('error' in request) {
      await dialogs.alert(request.error, { title: 'Return' });
      return;
    }
    dialog.submitting = true;
    const row = dialog.row;
    let answer: Record<string, unknown>;
    try {
      answer = await this.#deps.orders.createReturn(row.orderId, request.body);
    } catch (failure) {
      dialog.submitting = false;
      await this.#alert(screenMessage(failure, 'Failed to process return'), 'Return failed');
      return;
    }
    const recorded = { ...answer, items: Array.isArray(answer.items) ? answer.items : (request.body.items ?? []) };
    pageReturns.set(row.orderId, [...(pageReturns.get(row.orderId) ?? []), recorded]);
    this.returnDialog = null;
    this.expandedId = row.id;
    await this.load();
    this.#deps.highlight(row.id);
    const returnId = textOf(answer.id).trim();
    const label = this.label;
    if (this.fiscalEnabled === true && returnId !== '') {
      const title = `${label} credit note`;
      if (await dialogs.confirm(`Submit a ${label} credit note for this return now?`, { title })) {
        try {
          await dialogs.alert(creditNoteText(await this.#deps.fiscal.creditNote(returnId), label), { title: label });
        } catch (failure) {
          await this.#alert(screenMessage(failure, `${label} credit note failed`), title);
        }
      }
    }
    if (await dialogs.confirm(this.wording.exchangeQuestion, { title: 'Exchange' })) this.#deps.navigate(this.wording.sellingPath);
  }

  get syncButtonText(): string {
    if (this.syncRunning) return this.syncProgress ? `Sync ${this.syncProgress.done}/${this.syncProgress.total}` : 'Sync…';
    return this.fiscalEnabled === false ? `${this.label} off` : `Sync ${this.label}`;
  }

  get syncButtonTitle(): string {
    if (this.registerId === '') return 'Select a register first';
    if (this.fiscalEnabled === null) return `Checking ${this.label} settings…`;
    if (this.fiscalEnabled) return `Retry all pending/failed ${this.label} receipts`;
    return `Enable ${this.label} integration in Settings to use this action`;
  }

  // Every loaded paid sale the authority has not confirmed, sent one after another; a single
  // failure does not stop the rest.
  async syncAll(): Promise<void> {
    if (this.syncRunning) return;
    const label = this.label;
    const title = `${label} sync`;
    const { dialogs } = this.#deps;
    if (!this.#deps.isManager()) return dialogs.alert('Only managers can sync pending fiscal receipts.', { title });
    if (this.registerId === '') return dialogs.alert('Select a register in the header first.', { title });
    if (this.fiscalEnabled !== true) {
      return dialogs.alert(`${label} integration is not enabled for this register. Enable it in Settings first.`, { title });
    }
    this.syncRunning = true;
    try {
      const question = `This will sync each pending / failed fiscal receipt to ${label} and show progress in the grid. Continue?`;
      if (!(await dialogs.confirm(question, { title: `Sync pending ${label} receipts` }))) return;
      const pending = this.rows.filter((row) => row.status === STATUS_PAID && fiscalState(row) !== 'Submitted');
      if (pending.length === 0) return await dialogs.alert('No pending/failed receipts found to sync.', { title });
      this.syncProgress = { done: 0, total: pending.length };
      for (const row of pending) {
        await this.#sendFiscal(row).catch(() => undefined);
        this.syncProgress = { done: this.syncProgress.done + 1, total: pending.length };
      }
      await this.load();
    } catch (failure) {
      await this.#alert(screenMessage(failure, `Failed to sync pending ${label} receipts`), `${label} sync failed`);
    } finally {
      this.syncRunning = false;
      this.syncProgress = null;
    }
  }

  exportCsv(): void {
    if (!this.allowed(PERMISSION_EXPORT)) return;
    downloadCsv(transactionCsv(this.filtered), reportFileName(this.#deps.now()));
  }

  async printReport(registerName: string): Promise<void> {
    const html = reportHtml({ rows: this.filtered, totals: this.totals, registerName, currency: this.currency, now: this.#deps.now() });
    try {
      await printReportPage(html);
    } catch (failure) {
      await this.#alert(failure instanceof Error ? failure.message : String(failure), 'Transaction Report');
    }
  }
}
