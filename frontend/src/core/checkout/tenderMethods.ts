// The tenders the checkout offers: a fixed list, not the payment providers set up in the till;
// the id is what the order records.

export interface TenderMethod {
  id: number;
  label: string;
  hint: string;
  // How the confirmation dialog names it; only cash and the cards are confirmed.
  confirmLabel?: string;
}

export const TENDER_CASH = 1;
export const TENDER_CREDIT = 2;
export const TENDER_DEBIT = 3;
export const TENDER_STORE_CREDIT = 7;

export const TENDER_METHODS: readonly TenderMethod[] = Object.freeze([
  { id: TENDER_CASH, label: 'Cash', hint: 'Open drawer', confirmLabel: 'Cash' },
  { id: TENDER_CREDIT, label: 'Credit', hint: 'Manual card', confirmLabel: 'Credit card' },
  { id: TENDER_DEBIT, label: 'Debit', hint: 'Manual card', confirmLabel: 'Debit card' },
  { id: 4, label: 'JazzCash', hint: 'Wallet' },
  { id: 5, label: 'EasyPaisa', hint: 'Wallet' },
  { id: 6, label: 'Stripe', hint: 'Simulated gateway' },
  { id: TENDER_STORE_CREDIT, label: 'Store Credit', hint: 'Customer balance' },
]);

export function tenderMethod(id: number): TenderMethod {
  return TENDER_METHODS.find((method) => method.id === id) ?? TENDER_METHODS[0];
}

export function isCardTender(id: number): boolean {
  return id === TENDER_CREDIT || id === TENDER_DEBIT;
}

export const STORE_CREDIT_NEEDS_CUSTOMER = "Store credit is paid from the customer's balance: choose the customer for this sale first.";
