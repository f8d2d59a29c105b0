import { roundMoney } from '../format/money';
import { typedAmount, type SplitTenderRow } from './paymentState.svelte';
import { TENDER_CASH } from './tenderMethods';

// What the payment section derives from the fields and the grand total G.

export interface PaymentFields {
  method: number;
  cashTendered: string;
  splitRows: ReadonlyArray<SplitTenderRow>;
}

export interface PaymentFigures {
  splitSum: number;
  tendered: number;
  change: number;
  remaining: number;
}

export function splitSum(rows: ReadonlyArray<SplitTenderRow>): number {
  return roundMoney(rows.reduce((sum, row) => sum + typedAmount(row.amount), 0));
}

// `explicitSplit`: the pharmacy's split mode, where the rows count even while they add up to 0.
export function paymentFigures(fields: PaymentFields, grand: number, explicitSplit = false): PaymentFigures {
  const sum = splitSum(fields.splitRows);
  let tendered: number;
  if (explicitSplit || sum > 0) tendered = sum;
  else if (fields.method === TENDER_CASH) tendered = fields.cashTendered.trim() === '' ? grand : typedAmount(fields.cashTendered);
  else tendered = grand;
  tendered = roundMoney(tendered);
  return {
    splitSum: sum,
    tendered,
    change: roundMoney(Math.max(0, tendered - grand)),
    remaining: roundMoney(Math.max(0, grand - tendered)),
  };
}

export interface CompletionGate {
  lineCount: number;
  running: boolean;
  tendered: number;
  grand: number;
  registerId: string;
}

export function canCompleteSale(gate: CompletionGate): boolean {
  return gate.lineCount > 0 && !gate.running && gate.tendered >= gate.grand && gate.registerId !== '';
}

// The smallest multiple of `step` that is at least G + step: "Round 100" and "Round 500".
export function roundedUpTender(grand: number, step: number): number {
  // A float's last bits (13.000000000000002 steps) must not round up a whole step.
  return Math.ceil(Number(((roundMoney(grand) + step) / step).toFixed(9))) * step;
}

export function exactTender(grand: number): string {
  return roundMoney(grand).toFixed(2);
}
