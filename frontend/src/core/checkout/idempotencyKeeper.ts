import type { CartLine } from './cartTotals';

// One key per basket for the life of the checkout panel: pressing complete again after a failure
// sends the same key, so the till answers with the order it already made instead of a second sale.

export interface FingerprintBasket {
  registerId: string;
  customerId: string | null | undefined;
  items: ReadonlyArray<Pick<CartLine, 'productId' | 'quantity' | 'unitPrice'>>;
  total: number;
}

export function basketFingerprint(basket: FingerprintBasket): string {
  return JSON.stringify([
    basket.registerId,
    basket.customerId ?? null,
    basket.items.map((line) => [line.productId, line.quantity, line.unitPrice]),
    Math.round(basket.total * 100),
  ]);
}

function pageUuid(): string {
  return crypto.randomUUID();
}

export class IdempotencyKeeper {
  readonly #keys = new Map<string, string>();
  readonly #uuid: () => string;

  constructor(uuid: () => string = pageUuid) {
    this.#uuid = uuid;
  }

  keyFor(fingerprint: string): string {
    let key = this.#keys.get(fingerprint);
    if (key === undefined) {
      key = this.#uuid();
      this.#keys.set(fingerprint, key);
    }
    return key;
  }

  // The sale went through: a later basket equal to it is a new sale.
  settle(key: string): void {
    for (const [fingerprint, held] of this.#keys) {
      if (held === key) this.#keys.delete(fingerprint);
    }
  }
}
