import { finiteOr0 } from '../../format/money';
import { OPERATIONS_POST_PATHS, type OperationsTab, type PharmacyApi, type Row } from './pharmacyApi';
import { claimAmounts, coldChainBody, trimmedOrNull, utcMidnight } from './pharmacyRules';
import type { ScreenStatus } from './screenStatus.svelte';

// The figures of the desk, in their order; "Formulary entries" follows from the formulary list.
export const FIGURES: ReadonlyArray<[string, string]> = [
  ['Rx volume', 'prescriptionVolume'],
  ['Controlled pending', 'controlledPending'],
  ['Claims pending', 'claimApprovalsPending'],
  ['Open recalls', 'openRecalls'],
  ['Cold-chain excursions', 'coldChainExcursions'],
  ['Recall customers', 'recallExposureCustomers'],
  ['Refills due', 'refillRemindersDue'],
  ['Partial fills', 'partialFills'],
  ['Expiring stock', 'expiringStockCount'],
];

export const LIST_NAMES: Readonly<Record<OperationsTab, string>> = {
  formulary: 'Formulary entries',
  claims: 'Claims',
  approvals: 'Approvals',
  recalls: 'Recalls',
  refills: 'Refills',
  coldChain: 'Cold-chain logs',
};

export function emptyDeskFields() {
  return {
    genericName: '', formularyProductId: '', substitutionGroup: '',
    payerName: '',
    claimNumber: '', gross: '', covered: '',
    controlledProductId: '', schedule: '', approvalReason: '',
    recallNumber: '', recallProductId: '', recallReason: '',
    refillCustomerId: '', refillProductId: '', nextRefillDate: '',
    coldChainProductId: '', temperature: '',
  };
}

export type DeskFields = ReturnType<typeof emptyDeskFields>;
export type DeskForm = keyof typeof OPERATIONS_POST_PATHS;

const FORM_FIELDS: Readonly<Record<DeskForm, ReadonlyArray<keyof DeskFields>>> = {
  formulary: ['genericName', 'formularyProductId', 'substitutionGroup'],
  payer: ['payerName'],
  claim: ['claimNumber', 'gross', 'covered'],
  approval: ['controlledProductId', 'schedule', 'approvalReason'],
  recall: ['recallNumber', 'recallProductId', 'recallReason'],
  refill: ['refillCustomerId', 'refillProductId', 'nextRefillDate'],
  coldChain: ['coldChainProductId', 'temperature'],
};

const filled = (text: string) => text.trim() !== '';

// The body a form sends; null while its button is disabled.
export function deskBody(form: DeskForm, f: DeskFields): Row | null {
  switch (form) {
    case 'formulary':
      return filled(f.genericName)
        ? { genericName: f.genericName.trim(), productId: trimmedOrNull(f.formularyProductId), substitutionGroup: trimmedOrNull(f.substitutionGroup), status: 'active' }
        : null;
    case 'payer':
      return filled(f.payerName) ? { payerName: f.payerName.trim(), payerType: 'insurance' } : null;
    case 'claim':
      return filled(f.claimNumber) ? { claimNumber: f.claimNumber.trim(), ...claimAmounts(f.gross, f.covered), status: 'submitted' } : null;
    case 'approval':
      return filled(f.controlledProductId) && filled(f.schedule) && filled(f.approvalReason)
        ? { productId: f.controlledProductId.trim(), schedule: f.schedule.trim(), approvalReason: f.approvalReason.trim(), status: 'approved' }
        : null;
    case 'recall':
      return filled(f.recallNumber) && filled(f.recallReason)
        ? { recallNumber: f.recallNumber.trim(), productId: trimmedOrNull(f.recallProductId), reason: f.recallReason.trim(), status: 'open' }
        : null;
    case 'refill': {
      const nextRefillAt = utcMidnight(f.nextRefillDate);
      return filled(f.refillCustomerId) && filled(f.refillProductId) && nextRefillAt
        ? { customerId: f.refillCustomerId.trim(), productId: f.refillProductId.trim(), nextRefillAt, refillLimit: 3, reminderStatus: 'scheduled' }
        : null;
    }
    case 'coldChain':
      return coldChainBody(f.coldChainProductId, f.temperature);
  }
}

// The operations desk: its figures, the current tab's list and the seven forms.
export class DeskState {
  tab = $state<OperationsTab>('formulary');
  figures = $state.raw<Row>({});
  lists = $state<Partial<Record<OperationsTab, Row[]>>>({});
  fields = $state<DeskFields>(emptyDeskFields());

  readonly api: PharmacyApi;
  readonly status: ScreenStatus;

  constructor(api: PharmacyApi, status: ScreenStatus) {
    this.api = api;
    this.status = status;
  }

  figure(key: string): number {
    return finiteOr0(this.figures[key]);
  }

  count(tab: OperationsTab): number {
    return this.lists[tab]?.length ?? 0;
  }

  async load(): Promise<void> {
    const tab = this.tab;
    const answer = await this.status.run('Failed to load pharmacy operations', () =>
      Promise.all([this.api.dashboard(), this.api.operationsList(tab)]),
    );
    if (!answer) return;
    this.figures = answer[0];
    this.lists[tab] = answer[1];
  }

  async save(form: DeskForm): Promise<void> {
    const body = deskBody(form, this.fields);
    if (body === null) return;
    const saved = await this.status.run('Failed to save pharmacy operation', async () => {
      await this.api.post(OPERATIONS_POST_PATHS[form], body);
      return true;
    });
    if (!saved) return;
    for (const field of FORM_FIELDS[form]) this.fields[field] = '';
    await this.load();
  }
}
