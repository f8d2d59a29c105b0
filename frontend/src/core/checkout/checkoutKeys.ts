import type { PaymentSlot } from './paymentSlot';

// The window-level keys of the checkout and the texts that list them.

export type CheckoutKeyAction =
  | { kind: 'help' }
  | { kind: 'newSale' }
  | { kind: 'focusSearch' }
  | { kind: 'focusGrid' }
  | { kind: 'focusCart' }
  | { kind: 'focusDiscount' }
  | { kind: 'focusCustomer' }
  | { kind: 'focusPaymentMethod' }
  | { kind: 'focusComplete' }
  | { kind: 'selectMethod'; method: number }
  | { kind: 'nextTab'; direction: 1 | -1 }
  | { kind: 'closeTab' }
  | { kind: 'complete' };

export const CHECKOUT_SHORTCUTS_TITLE = 'Checkout shortcuts';
export const CHECKOUT_SHORTCUTS_TEXT = [
  'Regions: F3 catalog search · F4 product grid · F5 cart lines (or discount if empty) · F6 discount & coupon · F7 customer · F8 payment method · F10 complete sale',
  'Cart row: ↑↓ lines · +/- qty · Enter qty · Esc → catalog search',
  'Payment method: F8 focus selector · Alt+1..7 pick tender',
  'Catalog search: type 5*SKU (or 5×barcode) to add a quantity in one entry',
  'Sessions: F2 new sale · Ctrl+Tab switch (Shift reverses) · Ctrl+W close',
  'Ctrl+L catalog · Ctrl+Enter pay',
].join(' · ');
export const SHORTCUTS_TITLE = 'Shortcuts';
export const SHORTCUTS_TEXT =
  'F2 new sale · F3 search · F4 grid · F5 cart · F6 discount · F7 customer · F8 pay method · F10 complete · Alt+1..7 tender · 5*SKU qty · F1 full list · Ctrl+Tab switch · Ctrl+W close · Ctrl+L search · Ctrl+Enter pay';

const F_KEYS: Readonly<Record<string, CheckoutKeyAction>> = {
  F1: { kind: 'help' },
  F2: { kind: 'newSale' },
  F3: { kind: 'focusSearch' },
  F4: { kind: 'focusGrid' },
  F5: { kind: 'focusCart' },
  F6: { kind: 'focusDiscount' },
  F7: { kind: 'focusCustomer' },
  F8: { kind: 'focusPaymentMethod' },
  F10: { kind: 'focusComplete' },
};

// Whether the focus is somewhere the cashier types.
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT';
}

// The action of a key press, or null when the checkout leaves it alone.
export function checkoutKeyAction(event: KeyboardEvent): CheckoutKeyAction | null {
  const control = event.ctrlKey || event.metaKey;
  if (!control && !event.altKey && !event.shiftKey && F_KEYS[event.key]) return F_KEYS[event.key];
  if (event.altKey && !control) {
    // The code, not the key: with Alt some layouts type another character.
    const digit = /^Digit([1-7])$/.exec(event.code)?.[1] ?? /^[1-7]$/.exec(event.key)?.[0];
    if (digit) return { kind: 'selectMethod', method: Number(digit) };
    return null;
  }
  if (!control || event.altKey) return null;
  if (event.key === 'Tab') return { kind: 'nextTab', direction: event.shiftKey ? -1 : 1 };
  if (event.shiftKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'l') return { kind: 'focusSearch' };
  if (key === 'enter') return { kind: 'complete' };
  if (key === 'w') return isTypingTarget(event.target) ? null : { kind: 'closeTab' };
  return null;
}

// Where the keys land: the screen's regions, the sale tabs and the payment section's slot.
export interface CheckoutKeyTargets {
  help(): void;
  newSale(): void;
  focusSearch(): void;
  focusGrid(): void;
  focusCart(): void;
  focusDiscount(): void;
  focusCustomer(): void;
  stepTab(direction: 1 | -1): void;
  closeTab(): void;
  slot: PaymentSlot;
}

export function runCheckoutKey(action: CheckoutKeyAction, targets: CheckoutKeyTargets): void {
  switch (action.kind) {
    case 'help':
    case 'newSale':
    case 'focusSearch':
    case 'focusGrid':
    case 'focusCart':
    case 'focusDiscount':
    case 'focusCustomer':
    case 'closeTab':
      targets[action.kind]();
      break;
    case 'nextTab':
      targets.stepTab(action.direction);
      break;
    case 'focusPaymentMethod':
      targets.slot.focusMethodSelector();
      break;
    case 'focusComplete':
      targets.slot.focusCompleteButton();
      break;
    case 'selectMethod':
      targets.slot.selectMethod(action.method);
      break;
    case 'complete':
      targets.slot.complete();
      break;
  }
}
