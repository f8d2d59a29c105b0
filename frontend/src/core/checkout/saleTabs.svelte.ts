import type { CartLine } from './cartTotals';
import type { CheckoutSale } from './checkoutSale.svelte';
import type { DraftPayment, ParkedPaymentFields } from './paymentState.svelte';

// The sales a cashier has parked to serve the next customer, in memory only. The cart store always
// holds the active tab's basket; the others keep theirs in a payload.

export const NEW_SALE_LIMIT = 8;
export const SWITCH_FAILED = 'Could not switch sale';

export interface TabPayload {
  items: CartLine[];
  discountAmount: number;
  discountPercent: number;
  customerId: string | undefined;
  couponCode: string;
  draftPayments: DraftPayment[];
  // The pharmacy's tabs keep the method, the cash, the reference and the split mode too.
  paymentFields?: ParkedPaymentFields;
}

// Set by a completion that runs in the background (pharmacy): a processing tab can be neither
// opened nor closed; a failed one is opened to try again.
export type SaleTabStatus = 'processing' | 'failed';

export interface SaleTab {
  id: string;
  label: string;
  payload: TabPayload | null;
  status?: SaleTabStatus;
  error?: string;
}

export interface SaleTabsDeps {
  sale: CheckoutSale;
  confirm(message: string, options: { title: string }): Promise<boolean>;
  newId(): string;
  keepPaymentFields?: boolean;
}

const labelOf = (index: number) => `Sale ${index + 1}`;

export class SaleTabs {
  tabs = $state.raw<SaleTab[]>([]);
  activeId = $state('');
  switching = $state(false);
  readonly #deps: SaleTabsDeps;

  constructor(deps: SaleTabsDeps) {
    this.#deps = deps;
    const first: SaleTab = { id: deps.newId(), label: labelOf(0), payload: null };
    this.tabs = [first];
    this.activeId = first.id;
  }

  get canOpenNew(): boolean {
    return !this.switching && this.tabs.length < NEW_SALE_LIMIT;
  }

  lineCount(tab: SaleTab): number {
    return tab.id === this.activeId ? this.#deps.sale.cart.items.length : (tab.payload?.items.length ?? 0);
  }

  // The button keeps to the limit; F2 (`force`) does not.
  async newSale(force = false): Promise<void> {
    if (this.switching || (!force && this.tabs.length >= NEW_SALE_LIMIT)) return;
    this.#park();
    const tab: SaleTab = { id: this.#deps.newId(), label: labelOf(this.tabs.length), payload: null };
    this.tabs = [...this.tabs, tab];
    this.activeId = tab.id;
    this.#deps.sale.clearSale();
  }

  async switchTo(id: string): Promise<void> {
    if (this.switching || id === this.activeId) return;
    const target = this.tabs.find((tab) => tab.id === id);
    if (!target || target.status === 'processing') return;
    this.switching = true;
    try {
      this.#park();
      this.activeId = id;
      await this.#load(target.payload);
    } catch {
      this.#deps.sale.error = SWITCH_FAILED;
    } finally {
      this.switching = false;
    }
  }

  async step(direction: 1 | -1): Promise<void> {
    const open = this.tabs.filter((tab) => tab.status !== 'processing' || tab.id === this.activeId);
    if (open.length < 2) return;
    const at = open.findIndex((tab) => tab.id === this.activeId);
    await this.switchTo(open[(at + direction + open.length) % open.length].id);
  }

  async close(id: string): Promise<void> {
    const tab = this.tabs.find((entry) => entry.id === id);
    if (!tab || this.switching || tab.status === 'processing') return;
    if (this.lineCount(tab) > 0) {
      const discard = await this.#deps.confirm(`Discard ${tab.label}?`, { title: 'Close sale tab' });
      if (!discard) return;
    }
    const closingActive = id === this.activeId;
    const rest = this.tabs.filter((entry) => entry.id !== id);
    if (rest.length === 0) {
      const fresh: SaleTab = { id: this.#deps.newId(), label: labelOf(0), payload: null };
      this.tabs = [fresh];
      this.activeId = fresh.id;
      this.#deps.sale.clearSale();
      return;
    }
    this.tabs = rest.map((entry, index) => ({ ...entry, label: labelOf(index) }));
    if (!closingActive) return;
    const next = this.tabs.find((entry) => entry.status !== 'processing') ?? this.tabs[0];
    this.activeId = next.id;
    this.switching = true;
    try {
      await this.#load(next.payload);
    } catch {
      this.#deps.sale.error = SWITCH_FAILED;
    } finally {
      this.switching = false;
    }
  }

  // For the background completion of a sale: marks a tab processing or failed, or clears the mark.
  setStatus(id: string, status: SaleTabStatus | undefined, error?: string): void {
    this.tabs = this.tabs.map((tab) => (tab.id === id ? { ...tab, status, error: status ? error : undefined } : tab));
  }

  // The active basket into its tab.
  #park(): void {
    const sale = this.#deps.sale;
    const cart = sale.cart;
    const payload: TabPayload = {
      // Whole lines: the item code, the product's own rate and any modifiers come back with them.
      items: cart.items.map((line) => ({ ...line })),
      discountAmount: cart.discountAmount,
      discountPercent: cart.discountPercent,
      customerId: cart.customerId,
      couponCode: sale.coupon,
      draftPayments: sale.payment.draftPayments(),
      ...(this.#deps.keepPaymentFields ? { paymentFields: sale.payment.parkedFields() } : {}),
    };
    this.tabs = this.tabs.map((tab) => (tab.id === this.activeId ? { ...tab, payload } : tab));
  }

  async #load(payload: TabPayload | null): Promise<void> {
    const sale = this.#deps.sale;
    if (!payload) {
      sale.clearSale();
      return;
    }
    sale.resetSections();
    sale.cart.hydrateFromSuspend({
      items: payload.items.map((line) => ({ ...line })),
      discountAmount: payload.discountAmount,
      discountPercent: payload.discountPercent,
      customerId: payload.customerId,
    });
    sale.setCoupon(payload.couponCode);
    sale.payment.restoreDrafts(payload.draftPayments);
    if (payload.paymentFields) sale.payment.restoreParked(payload.paymentFields);
    await sale.customer.load(payload.customerId);
  }
}
