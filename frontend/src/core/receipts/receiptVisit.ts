import { finiteOr0 } from '../format/money';
import type { ReceiptDocument } from './receiptDocument';

// A salon visit on its receipt: the price it was booked at, the deposit taken then and the
// balance the sale took. Null for any other sale.

export interface ReceiptVisit {
  servicePrice: number;
  deposit: number;
  balance: number;
}

export function receiptVisit(receipt: ReceiptDocument): ReceiptVisit | null {
  const visit = receipt.visit;
  if (visit === null || typeof visit !== 'object' || Array.isArray(visit)) return null;
  const record = visit as Record<string, unknown>;
  return { servicePrice: finiteOr0(record.servicePrice), deposit: finiteOr0(record.deposit), balance: finiteOr0(record.balance) };
}

// The visit's rows as label and amount, in the order every rendering prints them.
export function visitRows(receipt: ReceiptDocument): Array<[string, string]> {
  const visit = receiptVisit(receipt);
  if (!visit) return [];
  return [
    ['Service price:', visit.servicePrice.toFixed(2)],
    ['Deposit paid:', visit.deposit.toFixed(2)],
    ['Balance:', visit.balance.toFixed(2)],
  ];
}
