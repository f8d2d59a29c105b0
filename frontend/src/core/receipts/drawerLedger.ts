import { isCashTender, tendersOf, type ReceiptDocument } from './receiptDocument';

// Which sales have already opened the cash drawer with their receipt, so that a reprint ("Print
// to register" again, "Print last", the transactions screen) never opens it a second time. Kept
// in the page's local storage, so a restart of the till does not forget it; the newest ids only.

export interface DrawerLedger {
  opened(orderId: string): boolean;
  markOpened(orderId: string): void;
}

export const DRAWER_LEDGER_KEY = 'pos-drawer-opened-v1';
export const DRAWER_LEDGER_SIZE = 500;

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

function readIds(storage: Storage | null): string[] {
  try {
    const stored = JSON.parse(storage?.getItem(DRAWER_LEDGER_KEY) ?? '[]') as unknown;
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function storedDrawerLedger(storage: () => Storage | null = () => globalThis.localStorage ?? null): DrawerLedger {
  return {
    opened: (orderId) => readIds(storage()).includes(orderId),
    markOpened(orderId) {
      const ids = readIds(storage()).filter((id) => id !== orderId);
      ids.push(orderId);
      try {
        storage()?.setItem(DRAWER_LEDGER_KEY, JSON.stringify(ids.slice(-DRAWER_LEDGER_SIZE)));
      } catch {
        // A full or missing storage only means a later reprint may open the drawer again.
      }
    },
  };
}

// A sale paid (at least partly) in cash: the only kind whose receipt opens the drawer. A refund
// paid back in cash does not make a card sale one.
export function isCashSale(receipt: ReceiptDocument): boolean {
  if (Number(receipt.paymentMethod) === 1) return true;
  return tendersOf(receipt).some(isCashTender);
}
