import { createRowHighlight, type RowHighlight } from '../../focus/rowHighlight.svelte';
import type { InvoicingApi } from './invoicingApi';
import {
  ACTION_FAILED,
  CREATE_FAILED,
  CREATING,
  documentBody,
  emptyDocumentForm,
  failureText,
  LOAD_FAILED,
  NO_FIGURES,
  type DocumentAction,
  type DocumentForm,
  type Invoice,
  type InvoicingDocument,
  type InvoicingFigures,
} from './invoicing';

// The invoicing screen's lists, figures, form and the one action running, for the time the screen
// is shown.
export class InvoicesState {
  invoices = $state.raw<Invoice[]>([]);
  documents = $state.raw<InvoicingDocument[]>([]);
  figures = $state.raw<InvoicingFigures>(NO_FIGURES);
  // Empty for all, else an invoice status number.
  statusFilter = $state('');
  loading = $state(false);
  error = $state('');
  // The id of the record whose action started last, or `CREATING`.
  running = $state<string | null>(null);
  form = $state<DocumentForm>(emptyDocumentForm());
  readonly highlight: RowHighlight;
  readonly #api: InvoicingApi;
  readonly #now: () => number;

  constructor(api: InvoicingApi, now: () => number = Date.now, highlight: RowHighlight = createRowHighlight()) {
    this.#api = api;
    this.#now = now;
    this.highlight = highlight;
  }

  // The invoices first; the documents and figures together only once they have come.
  async load(): Promise<void> {
    this.loading = true;
    this.error = '';
    try {
      this.invoices = await this.#api.invoices(this.statusFilter);
      const [documents, figures] = await Promise.all([this.#api.documents(), this.#api.figures()]);
      this.documents = documents;
      this.figures = figures;
    } catch (failure) {
      this.error = failureText(failure, LOAD_FAILED);
    } finally {
      this.loading = false;
    }
  }

  isRunning(id: string): boolean {
    return this.running === id;
  }

  async #act(id: string, request: () => Promise<void>): Promise<void> {
    this.running = id;
    this.error = '';
    try {
      await request();
      await this.load();
      this.highlight.highlight(id);
    } catch (failure) {
      this.error = failureText(failure, ACTION_FAILED);
    } finally {
      if (this.running === id) this.running = null;
    }
  }

  documentAction(document: InvoicingDocument, action: DocumentAction): Promise<void> {
    const api = this.#api;
    const request = action === 'approve' ? api.approve : action === 'send' ? api.send : api.convert;
    return this.#act(document.id, () => request.call(api, document.id));
  }

  markSent(invoice: Invoice): Promise<void> {
    return this.#act(invoice.id, () => this.#api.markSent(invoice.id));
  }

  async create(): Promise<void> {
    const checked = documentBody(this.form, this.#now());
    if (!checked.ok) {
      this.error = checked.error;
      return;
    }
    this.running = CREATING;
    this.error = '';
    try {
      const id = await this.#api.createDocument(checked.body);
      this.form = emptyDocumentForm();
      await this.load();
      this.highlight.highlight(id);
    } catch (failure) {
      this.error = failureText(failure, CREATE_FAILED);
    } finally {
      if (this.running === CREATING) this.running = null;
    }
  }

  dispose(): void {
    this.highlight.dispose();
  }
}
