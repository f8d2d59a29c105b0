// The invoicing screen's records as read from the till, their labels and actions, and the body of
// a new commercial document.

export interface Invoice {
  id: string;
  invoiceNumber: string;
  customerId: string | null;
  issueDate: unknown;
  dueDate: unknown;
  totalAmount: number;
  amountPaid: number;
  // The record engine's number; a value outside the table is shown as it is.
  status: number | string | null;
}

export interface InvoicingDocument {
  id: string;
  documentNumber: string;
  documentType: string;
  customerId: string | null;
  projectCode: string | null;
  contractReference: string | null;
  milestoneName: string | null;
  totalAmount: number;
  status: string;
}

export interface InvoicingFigures {
  openInvoiceCount: number;
  overdueAmount: number;
  collectionRate: number;
  activeTemplateCount: number;
}

// The record engine's numbering, which the void route writes too.
export const INVOICE_STATUS_LABELS: Readonly<Record<number, string>> = {
  1: 'Draft',
  2: 'Sent',
  3: 'Partially paid',
  4: 'Paid',
  5: 'Overdue',
  6: 'Void',
};

export const INVOICE_DRAFT = 1;

export const DOCUMENT_TYPES = [
  'quote',
  'estimate',
  'proforma',
  'delivery_challan',
  'credit_note',
  'debit_note',
  'contract',
  'milestone',
  'retainer',
  'time_expense',
] as const;

const DOCUMENT_STATUS_LABELS: Readonly<Record<string, string>> = {
  draft: 'Draft',
  pending_approval: 'Pending approval',
  approved: 'Approved',
  sent: 'Sent',
  accepted: 'Accepted',
  converted: 'Converted',
  void: 'Void',
};

const CONVERTIBLE_TYPES = new Set(['quote', 'estimate', 'proforma']);

export const LOAD_FAILED = 'Failed to load invoices';
export const ACTION_FAILED = 'Action failed';
export const CREATE_FAILED = 'Unable to create document';
export const CREATE_INCOMPLETE = 'Enter a description, quantity, and unit price.';
export const CREATING = 'document-create';

const DAY_MS = 24 * 60 * 60 * 1000;
export const EXPIRY_DAYS = 14;

export function invoiceStatusLabel(status: number | string | null): string {
  if (status === null) return '';
  return (typeof status === 'number' ? INVOICE_STATUS_LABELS[status] : undefined) ?? String(status);
}

export function documentStatusLabel(status: string): string {
  return DOCUMENT_STATUS_LABELS[status] ?? status;
}

export function documentTypeText(type: string): string {
  return type.replaceAll('_', ' ');
}

export type DocumentAction = 'approve' | 'send' | 'convert';

// The buttons a document offers, in the order shown.
export function documentActions(document: Pick<InvoicingDocument, 'documentType' | 'status'>): DocumentAction[] {
  const actions: DocumentAction[] = [];
  const { status } = document;
  if (status === 'pending_approval') actions.push('approve');
  if (status === 'draft' || status === 'approved') actions.push('send');
  if (CONVERTIBLE_TYPES.has(document.documentType) && status !== 'converted' && status !== 'pending_approval') actions.push('convert');
  return actions;
}

// The first of project code, contract reference and milestone that says something, else "—".
export function projectText(document: Pick<InvoicingDocument, 'projectCode' | 'contractReference' | 'milestoneName'>): string {
  for (const value of [document.projectCode, document.contractReference, document.milestoneName]) {
    if (value !== null && value.trim() !== '') return value;
  }
  return '—';
}

export function balanceOf(invoice: Pick<Invoice, 'totalAmount' | 'amountPaid'>): number {
  return invoice.totalAmount - invoice.amountPaid;
}

// A time as milliseconds since the epoch, from a number or a date-time text; null when unreadable.
export function timeOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const text = value.trim();
  const time = /^-?\d+$/.test(text) ? Number(text) : Date.parse(text);
  return Number.isFinite(time) ? time : null;
}

// Something is still owed and the due date has passed.
export function isOverdue(invoice: Pick<Invoice, 'totalAmount' | 'amountPaid' | 'dueDate'>, now: number): boolean {
  const due = timeOf(invoice.dueDate);
  return balanceOf(invoice) > 0 && due !== null && due < now;
}

export function dateText(value: unknown): string {
  const time = timeOf(value);
  return time === null ? '' : new Date(time).toLocaleDateString();
}

// Reading the till's answers

type Row = Record<string, unknown>;

function listOf(data: unknown): Row[] {
  const list = Array.isArray(data) ? data : (data as { items?: unknown } | null)?.items;
  return Array.isArray(list) ? list.filter((entry): entry is Row => entry !== null && typeof entry === 'object') : [];
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value;
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function numberOf(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

export function invoicesFrom(data: unknown): Invoice[] {
  return listOf(data).flatMap((row) => {
    const id = idText(row.id);
    if (id === '') return [];
    const raw = row.status;
    const status =
      typeof raw === 'number' && Number.isFinite(raw)
        ? raw
        : typeof raw === 'string' && /^\d+$/.test(raw.trim())
          ? Number(raw.trim())
          : typeof raw === 'string' && raw.trim() !== ''
            ? raw
            : null;
    return [
      {
        id,
        invoiceNumber: idText(row.invoiceNumber),
        customerId: textOrNull(row.customerId),
        issueDate: row.issueDate,
        dueDate: row.dueDate,
        totalAmount: numberOf(row.totalAmount),
        amountPaid: numberOf(row.amountPaid),
        status,
      },
    ];
  });
}

export function documentsFrom(data: unknown): InvoicingDocument[] {
  return listOf(data).flatMap((row) => {
    const id = idText(row.id);
    if (id === '') return [];
    return [
      {
        id,
        documentNumber: idText(row.documentNumber),
        documentType: typeof row.documentType === 'string' ? row.documentType : '',
        customerId: textOrNull(row.customerId),
        projectCode: textOrNull(row.projectCode),
        contractReference: textOrNull(row.contractReference),
        milestoneName: textOrNull(row.milestoneName),
        totalAmount: numberOf(row.totalAmount),
        status: typeof row.status === 'string' ? row.status : '',
      },
    ];
  });
}

export function figuresFrom(data: unknown): InvoicingFigures {
  const answer = (data ?? {}) as { ar?: Row; collectionRate?: unknown; recurringForecast?: Row };
  return {
    openInvoiceCount: numberOf(answer.ar?.openInvoiceCount),
    overdueAmount: numberOf(answer.ar?.overdueAmount),
    collectionRate: numberOf(answer.collectionRate),
    activeTemplateCount: numberOf(answer.recurringForecast?.activeTemplateCount),
  };
}

export const NO_FIGURES: InvoicingFigures = { openInvoiceCount: 0, overdueAmount: 0, collectionRate: 0, activeTemplateCount: 0 };

// The four chips of the operations card; all zero before the figures have loaded.
export function chipTexts(figures: InvoicingFigures): { openAr: string; overdue: string; collection: string; recurring: string } {
  return {
    openAr: `Open AR ${figures.openInvoiceCount}`,
    overdue: `Overdue ${figures.overdueAmount.toFixed(2)}`,
    collection: `Collection ${figures.collectionRate.toFixed(1)}%`,
    recurring: `Recurring ${figures.activeTemplateCount}`,
  };
}

// The create-document card

export interface DocumentForm {
  documentType: string;
  customerId: string;
  description: string;
  quantity: string;
  unitPrice: string;
  taxRate: string;
  projectCode: string;
  contractReference: string;
  milestoneName: string;
  requiresApproval: boolean;
}

export function emptyDocumentForm(): DocumentForm {
  return {
    documentType: 'quote',
    customerId: '',
    description: 'Professional service',
    quantity: '1',
    unitPrice: '0',
    taxRate: '0',
    projectCode: '',
    contractReference: '',
    milestoneName: '',
    requiresApproval: false,
  };
}

// A typed number: blank counts as 0, a text that is no number stays NaN.
function typedNumber(text: string): number {
  return Number(text.trim());
}

function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export interface DocumentLine {
  description: string;
  quantity: number;
  unitPrice: number;
  taxRate: number | null;
}

export interface DocumentBody {
  documentType: string;
  customerId: string | null;
  expiryDate: string;
  projectCode: string | null;
  contractReference: string | null;
  milestoneName: string | null;
  requiresApproval: boolean;
  items: DocumentLine[];
}

// The body of the form's document, or the sentence that stops it; `now` in milliseconds.
export function documentBody(form: DocumentForm, now: number): { ok: true; body: DocumentBody } | { ok: false; error: string } {
  const quantity = typedNumber(form.quantity);
  const unitPrice = typedNumber(form.unitPrice);
  const rate = typedNumber(form.taxRate);
  if (form.description.trim() === '' || !Number.isFinite(quantity) || !Number.isFinite(unitPrice)) {
    return { ok: false, error: CREATE_INCOMPLETE };
  }
  return {
    ok: true,
    body: {
      documentType: form.documentType,
      customerId: trimmedOrNull(form.customerId),
      expiryDate: new Date(now + EXPIRY_DAYS * DAY_MS).toISOString(),
      projectCode: trimmedOrNull(form.projectCode),
      contractReference: trimmedOrNull(form.contractReference),
      milestoneName: trimmedOrNull(form.milestoneName),
      requiresApproval: form.requiresApproval,
      items: [
        {
          description: form.description.trim(),
          quantity,
          unitPrice,
          // A rate that is no number travels as JSON's null.
          taxRate: Number.isFinite(rate) ? Math.min(1, Math.max(0, rate)) : null,
        },
      ],
    },
  };
}

// What a failed request shows: the answer's `message`, else the error's own, else `fallback`.
export function failureText(error: unknown, fallback: string): string {
  const failure = (error ?? {}) as { message?: unknown; response?: { data?: unknown } };
  const message = (failure.response?.data as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message;
  if (typeof failure.message === 'string' && failure.message.trim() !== '') return failure.message;
  return fallback;
}
