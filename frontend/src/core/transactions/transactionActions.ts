import { permissionNeed } from '../users/accessControl';
import { CHECKOUT_RESUME_ORDER_KEY, RESTAURANT_RESUME_ORDER_KEY } from '../checkout/orderCompletion';
import { outstandingOf, STATUS_OPEN, STATUS_PAID, STATUS_REFUNDED, STATUS_VOID, type TransactionRow } from './transactionRows';

// Which acts the screen offers on a sale, and the words of the application it runs in.

export const PERMISSION_VOID = 'void.approve';
export const PERMISSION_REFUND = 'refund.approve';
export const PERMISSION_EXPORT = 'data.export';

export const RESTAURANT_CODE = 4;

export interface ScreenWording {
  openLabel: string;
  openLinkLabel: string;
  resumeKey: string;
  sellingPath: string;
  exchangeQuestion: string;
}

export function screenWording(industry: number): ScreenWording {
  if (industry === RESTAURANT_CODE) {
    return {
      openLabel: 'Open in Order Pad',
      openLinkLabel: 'Open Order Pad',
      resumeKey: RESTAURANT_RESUME_ORDER_KEY,
      sellingPath: '/dashboard/quick-order',
      exchangeQuestion: 'Return recorded. Open Order Pad for an exchange or new sale?',
    };
  }
  return {
    openLabel: 'Open in checkout',
    openLinkLabel: 'Open checkout',
    resumeKey: CHECKOUT_RESUME_ORDER_KEY,
    sellingPath: '/dashboard/checkout',
    exchangeQuestion: 'Return recorded. Open checkout for an exchange or new sale?',
  };
}

export interface VoidWording {
  label: string;
  prompt: string;
  defaultReason: string;
  promptTitle: string;
  confirm: string;
  confirmTitle: string;
  failure: string;
}

// The restaurant voids only what was paid for; an unpaid order is cancelled.
export function voidWording(row: Pick<TransactionRow, 'receiptNumber' | 'amountPaid'>, industry: number): VoidWording {
  const receipt = row.receiptNumber;
  if (industry !== RESTAURANT_CODE) {
    return {
      label: 'Void transaction',
      prompt: `Void receipt ${receipt}. Enter a reason:`,
      defaultReason: 'Manual void',
      promptTitle: 'Void receipt',
      confirm: `Void ${receipt}? This will restore stock quantities.`,
      confirmTitle: 'Confirm void transaction',
      failure: 'Failed to void transaction',
    };
  }
  const cancel = row.amountPaid <= 0;
  const verb = cancel ? 'Cancel' : 'Void';
  return {
    label: `${verb} transaction`,
    prompt: `${verb} receipt ${receipt}. Enter a reason:`,
    defaultReason: cancel ? 'Cancelled before payment' : 'Manual void',
    promptTitle: `${verb} receipt`,
    confirm: `${verb} ${receipt}? This will restore stock quantities and mark the order ${cancel ? 'cancelled' : 'voided'}.`,
    confirmTitle: `Confirm ${verb.toLowerCase()} transaction`,
    failure: `Failed to ${verb.toLowerCase()} transaction`,
  };
}

export interface RowActions {
  // The pay buttons and the reopening, for open sales.
  open: boolean;
  // Something is still owed.
  canPay: boolean;
  canVoid: boolean;
  canReturn: boolean;
  // Why the void or the return is greyed out, in a sentence; empty when it is not.
  voidHint: string;
  returnHint: string;
}

// A sale already voided is not voided again (its stock came back once); goods come back only from
// a sale that was paid for.
export function rowActions(row: TransactionRow, allowed: (key: string) => boolean): RowActions {
  const voidable = row.status !== STATUS_VOID && row.status !== STATUS_REFUNDED;
  const returnable = row.status === STATUS_PAID;
  const voidHint = !allowed(PERMISSION_VOID)
    ? permissionNeed(PERMISSION_VOID)
    : voidable
      ? ''
      : 'This sale is already voided or refunded.';
  const returnHint = !allowed(PERMISSION_REFUND) ? permissionNeed(PERMISSION_REFUND) : returnable ? '' : 'Only a paid sale can be returned.';
  return {
    open: row.status === STATUS_OPEN,
    canPay: row.status === STATUS_OPEN && outstandingOf(row) > 0,
    canVoid: allowed(PERMISSION_VOID) && voidable,
    canReturn: allowed(PERMISSION_REFUND) && returnable,
    voidHint,
    returnHint,
  };
}
