import type { CustomerSummary, CustomersApi } from '../api/resources/customers';
import type { CartStore } from './cartStore.svelte';

// The customer section of the checkout: finding, creating and attaching the sale's customer with
// their store-credit balance. A failed call leaves the section as it was.

export const SEARCH_MIN_LENGTH = 2;
export const CREATE_MIN_LENGTH = 3;

export class CustomerAttach {
  query = $state('');
  results = $state.raw<CustomerSummary[]>([]);
  // The attached customer as read; null while none is attached or only its id is known.
  customer = $state.raw<CustomerSummary | null>(null);
  balance = $state(0);

  readonly #api: CustomersApi;
  readonly #cart: CartStore;
  // Each attach or load takes a number; an answer for an older one is dropped.
  #generation = 0;

  constructor(api: CustomersApi, cart: CartStore) {
    this.#api = api;
    this.#cart = cart;
  }

  async search(): Promise<void> {
    const text = this.query.trim();
    if (text.length < SEARCH_MIN_LENGTH) return;
    try {
      this.results = await this.#api.search(text);
    } catch {
      // The section stays as it was.
    }
  }

  async create(): Promise<void> {
    const text = this.query.trim();
    if (text.length < CREATE_MIN_LENGTH) return;
    let created: CustomerSummary;
    try {
      created = await this.#api.create({ name: `Walk-in ${text}`, phoneNumber: text });
    } catch {
      return;
    }
    await this.attach(created);
  }

  async attach(customer: CustomerSummary): Promise<void> {
    const generation = ++this.#generation;
    this.customer = customer;
    this.results = [];
    this.query = '';
    this.balance = 0;
    this.#cart.setCustomer(customer.id);
    const balance = await this.#balanceOf(customer.id);
    if (generation === this.#generation) this.balance = balance;
  }

  // A parked or resumed sale's customer: read again with its balance; when the read fails the
  // cart keeps only the id.
  async load(customerId: string | undefined): Promise<void> {
    const generation = ++this.#generation;
    this.customer = null;
    this.balance = 0;
    if (!customerId) return;
    let customer: CustomerSummary | null = null;
    try {
      customer = await this.#api.get(customerId);
    } catch {
      return;
    }
    if (generation !== this.#generation) return;
    this.customer = customer;
    const balance = await this.#balanceOf(customerId);
    if (generation === this.#generation) this.balance = balance;
  }

  // Detaches the customer from the sale.
  clear(): void {
    this.#generation++;
    this.customer = null;
    this.balance = 0;
    this.#cart.setCustomer(undefined);
  }

  // After a sale or a cleared cart: nothing of the section is left.
  reset(): void {
    this.#generation++;
    this.query = '';
    this.results = [];
    this.customer = null;
    this.balance = 0;
  }

  async #balanceOf(customerId: string): Promise<number> {
    try {
      return await this.#api.storeCreditBalance(customerId);
    } catch {
      return 0;
    }
  }
}

// What the loyalty points can pay of the sale: whole points, never more than the total.
export function loyaltyRedeemable(cartTotal: number, points: number): number {
  return Math.max(0, Math.min(cartTotal, Math.floor(Number.isFinite(points) ? points : 0)));
}

export function storeCreditTender(cartTotal: number, balance: number): number {
  return Math.max(0, Math.min(cartTotal, Math.max(0, Number.isFinite(balance) ? balance : 0)));
}

// The promotion service's name for the customer's tier.
export function customerSegment(customer: CustomerSummary | null): string | undefined {
  const tier = customer?.loyaltyTier.trim() ?? '';
  return tier === '' ? undefined : `tier-${tier}`;
}
