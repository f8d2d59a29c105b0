import { screenMessage } from '../api/errorMessages';
import type { OrdersApi } from '../api/resources/orders';
import type { SettingsApi } from '../api/resources/settings';
import { fiscalReportingUsable, type FeeSettings } from '../checkout/cartTotals';
import { RESTAURANT_RESUME_ORDER_KEY } from '../checkout/orderCompletion';
import type { Dialogs } from '../dialogs/dialogService.svelte';
import { DEFAULT_CURRENCY } from '../format/money';
import type { ReceiptDialogRequest } from '../receipts/receiptDialog';
import type { ReceiptDocument } from '../receipts/receiptDocument';
import type { PrintReceiptAnswer, PrintReceiptOptions } from '../receipts/receiptPrinting';
import {
  canVoid,
  dayRange,
  LOAD_FAILED,
  ONLY_OPEN,
  orderSummariesFrom,
  STATUS_OPEN,
  SUMMARY_LIMIT,
  voidWords,
  type OrderSummary,
} from './ordersList';

// The restaurant orders screen's state: today's orders of the register, and the acts on one order.

export const PERMISSION_VOID = 'void.approve';
export const ORDER_PAD_PATH = '/dashboard/quick-order';

export interface OrdersListDeps {
  orders: Pick<OrdersApi, 'registerSummary' | 'void' | 'receipt'>;
  settings: Pick<SettingsApi, 'forRegister'>;
  dialogs: Pick<Dialogs, 'alert' | 'confirm' | 'prompt' | 'toast'>;
  allowed(permission: string): boolean;
  navigate(path: string): void;
  sessionStorage(): Storage | undefined;
  completeOrder(orderId: string): void;
  printReceipt(orderId: string, options: PrintReceiptOptions): Promise<PrintReceiptAnswer>;
  // The receipt with the wait for the revenue authority's particulars.
  readReceiptWithWait(orderId: string): Promise<ReceiptDocument>;
  openReceiptDialog(request: ReceiptDialogRequest): Promise<void>;
  now(): Date;
}

// Kept for the life of the page: the last list of each register, location and day.
const listCache = new Map<string, OrderSummary[]>();

export function forgetOrdersCache(): void {
  listCache.clear();
}

function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function rollWidthOf(value: unknown): number {
  return value === 58 || value === 72 || value === 80 ? value : 80;
}

export class OrdersListState {
  registerId = $state('');
  locationId = $state('');
  orders = $state.raw<OrderSummary[]>([]);
  loading = $state(false);
  error = $state('');
  currency = $state(DEFAULT_CURRENCY);
  fiscalEnabled = $state(false);
  rollWidth = $state(80);
  voiding = $state<string | null>(null);
  printing = $state<string | null>(null);
  readonly #deps: OrdersListDeps;
  #dayKey = '';
  #seq = 0;
  #settingsFor = '';

  constructor(deps: OrdersListDeps) {
    this.#deps = deps;
  }

  get canVoidAny(): boolean {
    return this.#deps.allowed(PERMISSION_VOID);
  }

  #key(): string {
    return `${this.registerId}:${this.locationId}:${this.#dayKey}`;
  }

  // The register, location or day changed: the cached list at once, then a fresh one.
  open(registerId: string, locationId: string): Promise<void> {
    this.registerId = registerId;
    this.locationId = locationId;
    this.#dayKey = dayRange(this.#deps.now()).startDate;
    this.error = '';
    this.orders = listCache.get(this.#key()) ?? [];
    if (registerId === '' || locationId === '') return Promise.resolve();
    if (this.#settingsFor !== registerId) void this.#loadSettings(registerId);
    return this.load();
  }

  async #loadSettings(registerId: string): Promise<void> {
    this.#settingsFor = registerId;
    try {
      const answer = await this.#deps.settings.forRegister(registerId);
      if (registerId !== this.registerId) return;
      const currency = typeof answer.defaultCurrency === 'string' ? answer.defaultCurrency.trim() : '';
      this.currency = currency || DEFAULT_CURRENCY;
      this.fiscalEnabled = fiscalReportingUsable(recordOf(answer.fbr) as FeeSettings | null);
      this.rollWidth = rollWidthOf(recordOf(answer.hardware)?.printerPaperWidth);
    } catch {
      // Unknown settings: no fiscal wait, an 80 mm roll and the default currency.
      this.#settingsFor = '';
    }
  }

  // Today's list; a newer load wins over an older answer.
  async load(): Promise<void> {
    const registerId = this.registerId;
    if (registerId === '' || this.locationId === '') return;
    const range = dayRange(this.#deps.now());
    if (range.startDate !== this.#dayKey) {
      this.#dayKey = range.startDate;
      this.orders = listCache.get(this.#key()) ?? [];
    }
    const key = this.#key();
    const seq = ++this.#seq;
    this.loading = true;
    try {
      const answer = await this.#deps.orders.registerSummary(registerId, { limit: SUMMARY_LIMIT, ...range });
      if (seq !== this.#seq) return;
      this.orders = orderSummariesFrom(answer, this.#deps.now().getTime());
      listCache.set(key, this.orders);
      this.error = '';
    } catch (failure) {
      if (seq === this.#seq) this.error = screenMessage(failure, LOAD_FAILED);
    } finally {
      if (seq === this.#seq) this.loading = false;
    }
  }

  // Past midnight the list is the new day's.
  followDay(): Promise<void> {
    if (this.registerId === '' || dayRange(this.#deps.now()).startDate === this.#dayKey) return Promise.resolve();
    return this.load();
  }

  dismissError(): void {
    this.error = '';
  }

  // Hands the open order to the order pad, which opens it.
  async view(order: OrderSummary): Promise<void> {
    if (order.status !== STATUS_OPEN) {
      await this.#deps.dialogs.alert(ONLY_OPEN, { title: 'Order Pad' });
      return;
    }
    try {
      this.#deps.sessionStorage()?.setItem(RESTAURANT_RESUME_ORDER_KEY, order.id);
    } catch {
      return;
    }
    this.#deps.navigate(ORDER_PAD_PATH);
  }

  // Void (something paid) or cancel (nothing paid), one at a time, with the user's reason.
  async voidOrder(order: OrderSummary): Promise<void> {
    if (this.voiding !== null || !canVoid(order) || !this.canVoidAny) return;
    const words = voidWords(order);
    const { dialogs } = this.#deps;
    this.voiding = order.id;
    try {
      const reason = await dialogs.prompt(words.prompt, words.defaultReason, { title: words.title });
      if (reason === null || reason.trim() === '') return;
      if (!(await dialogs.confirm(words.confirm, { title: words.title, tone: 'danger' }))) return;
      try {
        await this.#deps.orders.void(order.id, reason.trim());
      } catch (failure) {
        this.error = screenMessage(failure, words.failure);
        return;
      }
      this.#deps.completeOrder(order.id);
      await this.load();
    } finally {
      this.voiding = null;
    }
  }

  // The register's printer first; a skipped job or a failure shows the receipt on screen.
  async print(order: OrderSummary): Promise<void> {
    if (this.printing !== null) return;
    this.printing = order.id;
    try {
      let printed = false;
      try {
        const answer = await this.#deps.printReceipt(order.id, { restaurant: true });
        printed = answer.skipped !== true;
        if (printed) this.#deps.dialogs.toast(answer.message, 'success');
      } catch {
        printed = false;
      }
      if (printed) return;
      try {
        const receipt = this.fiscalEnabled ? await this.#deps.readReceiptWithWait(order.id) : await this.#deps.orders.receipt(order.id);
        void this.#deps.openReceiptDialog({
          receipt,
          paperWidthMm: this.rollWidth,
          openCashDrawer: false,
          currency: this.currency,
          restaurant: true,
          reprint: true,
        });
      } catch (failure) {
        this.error = screenMessage(failure, 'Could not print order');
      }
    } finally {
      this.printing = null;
    }
  }
}
