// The payment state of the sale being rung up. It belongs to the active sale tab: the tabs park and
// restore its split rows, and the payment section reads and edits it.

export const PAYMENT_METHOD_CASH = 1;

export interface SplitTenderRow {
  method: number;
  amount: string;
  referenceNumber: string;
}

// A split row a parked tab keeps: only rows with an amount above 0 are parked.
export interface DraftPayment {
  method: number;
  amount: number;
  referenceNumber: string;
}

// What a pharmacy tab keeps of the payment besides its split rows.
export interface ParkedPaymentFields {
  method: number;
  cashTendered: string;
  referenceNumber: string;
  splitMode: boolean;
}

export function emptySplitRow(): SplitTenderRow {
  return { method: PAYMENT_METHOD_CASH, amount: '', referenceNumber: '' };
}

// Typed text read as a number; text that is not a finite number counts as 0.
export function typedAmount(text: string): number {
  if (text.trim() === '') return 0;
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

export class PaymentState {
  method = $state(PAYMENT_METHOD_CASH);
  cashTendered = $state('');
  referenceNumber = $state('');
  splitRows = $state<SplitTenderRow[]>([emptySplitRow()]);
  // Only the pharmacy checkout turns split tender on and off explicitly.
  splitMode = $state(false);

  // After a completed sale or a cleared cart: the method stays, everything typed goes.
  resetFields(): void {
    this.cashTendered = '';
    this.referenceNumber = '';
    this.splitRows = [emptySplitRow()];
    this.splitMode = false;
  }

  draftPayments(): DraftPayment[] {
    return this.splitRows
      .map((row) => ({ method: row.method, amount: typedAmount(row.amount), referenceNumber: row.referenceNumber }))
      .filter((row) => row.amount > 0);
  }

  // Loading a sale tab: its parked rows (or one empty cash row) and the method back to cash.
  restoreDrafts(drafts: ReadonlyArray<DraftPayment> | undefined): void {
    this.resetFields();
    if (drafts && drafts.length > 0) {
      this.splitRows = drafts.map((row) => ({
        method: row.method,
        amount: String(row.amount),
        referenceNumber: row.referenceNumber ?? '',
      }));
    }
    this.method = PAYMENT_METHOD_CASH;
  }

  parkedFields(): ParkedPaymentFields {
    return { method: this.method, cashTendered: this.cashTendered, referenceNumber: this.referenceNumber, splitMode: this.splitMode };
  }

  // After `restoreDrafts`: the method, the typed texts and the split mode the tab was left with.
  restoreParked(fields: ParkedPaymentFields): void {
    this.method = fields.method;
    this.cashTendered = fields.cashTendered;
    this.referenceNumber = fields.referenceNumber;
    this.splitMode = fields.splitMode;
  }
}
