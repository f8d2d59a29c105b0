import { roundMoney } from '../format/money';
import type { PaymentConfirmRequest, PaymentConfirmResult } from './orderRequest';
import { typedAmount } from './paymentState.svelte';

// The confirmation every till screen asks before it records a cash or card tender. One request
// is open at a time: a new one cancels the open one, whose caller gets nothing.

export const CARD_MASK = 'XXXX-XXXX-XXXX-';

// Only the first four digits typed count; the mask itself holds none.
export function cardDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 4);
}

export interface CashFigures {
  paid: number;
  due: number;
  change: number;
  enough: boolean;
}

export function cashFigures(amountText: string, totalDue: number): CashFigures {
  const paid = roundMoney(typedAmount(amountText));
  const due = roundMoney(totalDue);
  return { paid, due, change: Math.max(0, roundMoney(paid - due)), enough: paid >= due };
}

export function confirmTitle(request: PaymentConfirmRequest): string {
  if (request.kind === 'cash') return `${request.paymentLabel || 'Cash'} payment`;
  return `${request.paymentLabel || 'Card'} details`;
}

export class PaymentConfirmation {
  request = $state.raw<PaymentConfirmRequest | null>(null);
  // The amount paid as typed (cash) or the card's last digits (card).
  value = $state('');
  #answer: ((result: PaymentConfirmResult | undefined) => void) | null = null;

  readonly confirmPayment = (request: PaymentConfirmRequest): Promise<PaymentConfirmResult | undefined> => {
    this.#finish(undefined);
    return new Promise((resolve) => {
      this.#answer = resolve;
      this.request = request;
      this.value =
        request.kind === 'cash'
          ? roundMoney(request.defaultAmount ?? request.totalDue).toFixed(2)
          : cardDigits(request.defaultLast4 ?? '');
    });
  };

  get canContinue(): boolean {
    const request = this.request;
    if (!request) return false;
    if (request.kind === 'cash') return cashFigures(this.value, request.totalDue).enough;
    return /^\d{4}$/.test(this.value);
  }

  cancel(): void {
    this.#finish(undefined);
  }

  submit(): void {
    const request = this.request;
    if (!request || !this.canContinue) return;
    if (request.kind === 'cash') {
      const figures = cashFigures(this.value, request.totalDue);
      this.#finish({ kind: 'cash', amountPaid: figures.paid, changeAmount: figures.change });
    } else {
      this.#finish({ kind: 'card', cardLast4: this.value });
    }
  }

  #finish(result: PaymentConfirmResult | undefined): void {
    const answer = this.#answer;
    this.#answer = null;
    this.request = null;
    this.value = '';
    answer?.(result);
  }
}
