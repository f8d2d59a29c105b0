import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInvoicingApi } from '../../src/core/screens/invoices/invoicingApi';
import {
  chipTexts,
  CREATE_INCOMPLETE,
  documentActions,
  documentBody,
  documentStatusLabel,
  documentTypeText,
  emptyDocumentForm,
  invoicesFrom,
  invoiceStatusLabel,
  isOverdue,
  NO_FIGURES,
  projectText,
} from '../../src/core/screens/invoices/invoicing';
import { InvoicesState } from '../../src/core/screens/invoices/invoicesState.svelte';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');
const DAY = 24 * 60 * 60 * 1000;

describe('the documents table', () => {
  it.each([
    ['quote', 'draft', ['send', 'convert']],
    ['quote', 'pending_approval', ['approve']],
    ['quote', 'approved', ['send', 'convert']],
    ['estimate', 'approved', ['send', 'convert']],
    ['proforma', 'draft', ['send', 'convert']],
    ['quote', 'sent', ['convert']],
    ['credit_note', 'sent', []],
    ['credit_note', 'draft', ['send']],
    ['quote', 'converted', []],
    ['delivery_challan', 'pending_approval', ['approve']],
  ])('a %s that is %s offers %j', (documentType, status, actions) => {
    expect(documentActions({ documentType, status })).toEqual(actions);
  });

  it('reads types and statuses for people', () => {
    expect(documentTypeText('delivery_challan')).toBe('delivery challan');
    expect(documentTypeText('time_expense')).toBe('time expense');
    expect(documentStatusLabel('pending_approval')).toBe('Pending approval');
    expect(documentStatusLabel('on_hold')).toBe('on_hold');
  });

  it('names the project by the first reference that says something', () => {
    expect(projectText({ projectCode: ' ', contractReference: 'C-7', milestoneName: 'M1' })).toBe('C-7');
    expect(projectText({ projectCode: null, contractReference: null, milestoneName: null })).toBe('—');
  });
});

describe('the create-document card', () => {
  const form = (change: Partial<ReturnType<typeof emptyDocumentForm>>) => ({ ...emptyDocumentForm(), ...change });

  it.each([
    [{ description: '   ' }],
    [{ quantity: 'abc' }],
    [{ unitPrice: '12x' }],
  ])('%j stops the document', (change) => {
    expect(documentBody(form(change), NOW)).toEqual({ ok: false, error: CREATE_INCOMPLETE });
  });

  it.each([
    ['1.5', 1],
    ['-0.2', 0],
    ['0.17', 0.17],
    ['', 0],
    ['x', null],
  ])('tax %j is sent as %j', (taxRate, sent) => {
    const checked = documentBody(form({ taxRate }), NOW);
    expect(checked.ok && checked.body.items[0].taxRate).toBe(sent);
  });

  it('sends trimmed texts, blanks as null, an empty quantity as 0 and an expiry two weeks ahead', () => {
    const checked = documentBody(
      form({ documentType: 'estimate', customerId: '  ', description: ' Logo design ', quantity: '', unitPrice: '500', projectCode: ' P-1 ', requiresApproval: true }),
      NOW,
    );
    expect(checked).toEqual({
      ok: true,
      body: {
        documentType: 'estimate',
        customerId: null,
        expiryDate: '2026-03-24T12:00:00.000Z',
        projectCode: 'P-1',
        contractReference: null,
        milestoneName: null,
        requiresApproval: true,
        items: [{ description: 'Logo design', quantity: 0, unitPrice: 500, taxRate: 0 }],
      },
    });
    // JSON carries a rate that is no number as null.
    const odd = documentBody(form({ taxRate: 'x' }), NOW);
    expect(JSON.parse(JSON.stringify(odd.ok && odd.body.items[0]))).toMatchObject({ taxRate: null });
  });
});

describe('the invoice table', () => {
  it.each([
    [{ totalAmount: 1000, amountPaid: 1000, dueDate: NOW - DAY }, false],
    [{ totalAmount: 1000, amountPaid: 400, dueDate: NOW - DAY }, true],
    [{ totalAmount: 1000, amountPaid: 400, dueDate: new Date(NOW - DAY).toISOString() }, true],
    [{ totalAmount: 1000, amountPaid: 400, dueDate: NOW + DAY }, false],
    [{ totalAmount: 1000, amountPaid: 400, dueDate: null }, false],
    [{ totalAmount: 0, amountPaid: 0, dueDate: 0 }, false],
  ])('%j is overdue: %s', (invoice, overdue) => {
    expect(isOverdue(invoice, NOW)).toBe(overdue);
  });

  it('labels the six statuses of the record engine and shows others as they are', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(invoiceStatusLabel)).toEqual(['Draft', 'Sent', 'Partially paid', 'Paid', 'Overdue', 'Void', '9']);
    expect(invoicesFrom([{ id: 'a', status: '6' }, { id: 'b', status: 'archived' }, { status: 1 }]).map((invoice) => invoiceStatusLabel(invoice.status))).toEqual([
      'Void',
      'archived',
    ]);
  });

  it('shows zero figures before they load', () => {
    expect(chipTexts(NO_FIGURES)).toEqual({ openAr: 'Open AR 0', overdue: 'Overdue 0.00', collection: 'Collection 0.0%', recurring: 'Recurring 0' });
    expect(chipTexts({ openInvoiceCount: 3, overdueAmount: 600, collectionRate: 42.25, activeTemplateCount: 2 }).collection).toBe('Collection 42.3%');
  });
});

describe('the invoicing screen state', () => {
  let mock: MockAdapter;
  let state: InvoicesState;

  beforeEach(() => {
    vi.useFakeTimers();
    const http = axios.create({ baseURL: 'http://till.test/api' });
    mock = new MockAdapter(http);
    state = new InvoicesState(createInvoicingApi(http), () => NOW);
  });
  afterEach(() => {
    state.dispose();
    vi.useRealTimers();
  });

  const paths = () => mock.history.map((request) => `${request.method} ${request.url}`);

  it('loads invoices with the filter, then documents and figures; a failed invoice request stops there', async () => {
    mock.onGet('/invoices').reply(200, [{ id: 'i1', status: 1 }]);
    mock.onGet('/invoicing/documents').reply(200, [{ id: 'd1', documentType: 'quote', status: 'draft' }]);
    mock.onGet('/invoicing/dashboard/phase14').reply(200, { ar: { openInvoiceCount: 4, overdueAmount: 12.5 }, collectionRate: 80, recurringForecast: { activeTemplateCount: 1 } });
    state.statusFilter = '2';
    await state.load();
    expect(mock.history[0].params).toEqual({ status: '2' });
    expect(state.documents.map((document) => document.id)).toEqual(['d1']);
    expect(state.figures.openInvoiceCount).toBe(4);

    mock.resetHistory();
    mock.onGet('/invoices').reply(500, { error: 'internal', message: 'Store unavailable.' });
    await state.load();
    expect(paths()).toEqual(['get /invoices']);
    expect(state.error).toBe('Store unavailable.');
    expect(state.documents).toHaveLength(1);
    expect(state.loading).toBe(false);
  });

  it('converts a document, reloads and highlights it; a refusal shows the till\'s sentence', async () => {
    mock.onGet(/.*/).reply(200, []);
    mock.onPost('/invoicing/documents/d%201/convert-to-invoice').replyOnce(200, {});
    const document = { id: 'd 1', documentNumber: 'Q-1', documentType: 'quote', customerId: null, projectCode: null, contractReference: null, milestoneName: null, totalAmount: 0, status: 'draft' };
    const running = state.documentAction(document, 'convert');
    expect(state.isRunning('d 1')).toBe(true);
    await running;
    expect(JSON.parse(mock.history.find((request) => request.method === 'post')!.data)).toEqual({});
    expect(paths()).toContain('get /invoices');
    await vi.advanceTimersByTimeAsync(0);
    expect(state.highlight.isHighlighted('d 1')).toBe(true);
    expect(state.running).toBeNull();

    mock.onPost('/invoicing/documents/d%201/convert-to-invoice').reply(404, { error: 'document_not_found', message: 'Invoicing document not found.' });
    await state.documentAction(document, 'convert');
    expect(state.error).toBe('Invoicing document not found.');
  });

  it('sends nothing for an incomplete form and keeps the form when the till refuses it', async () => {
    state.form.quantity = 'abc';
    await state.create();
    expect(state.error).toBe(CREATE_INCOMPLETE);
    expect(mock.history).toHaveLength(0);

    state.form.quantity = '2';
    mock.onPost('/invoicing/documents').replyOnce(400, {});
    await state.create();
    expect(state.error).toBe('Request failed with status code 400');
    expect(state.form.quantity).toBe('2');

    mock.onPost('/invoicing/documents').replyOnce(201, { id: 'new-doc' });
    mock.onGet(/.*/).reply(200, []);
    await state.create();
    expect(state.form).toEqual(emptyDocumentForm());
    await vi.advanceTimersByTimeAsync(0);
    expect(state.highlight.isHighlighted('new-doc')).toBe(true);
  });
});
