import { getContext, setContext } from 'svelte';
import type { OrdersApi } from '../api/resources/orders';
import type { ReceiptDialogRequest } from '../receipts/receiptDialog';
import type { PrintReceiptAnswer, PrintReceiptOptions } from '../receipts/receiptPrinting';
import { receiptWithFiscalWait } from '../receipts/fiscalWait';
import { screenMessage } from '../api/errorMessages';
import type { NewNotification } from '../stores/notifications.svelte';
import { fiscalReportingUsable, grandTotal, revenueAuthorityFee, type CartLine } from './cartTotals';
import type { CheckoutSettings } from './checkoutSettings.svelte';
import { basketFingerprint, IdempotencyKeeper } from './idempotencyKeeper';
import { ACTIVE_CHECKOUT_ORDER_KEY } from './orderCompletion';
import { confirmTenders, orderBody, tendersOf, type OrderBasket } from './orderRequest';
import { PaymentConfirmation } from './paymentConfirmation.svelte';
import { canCompleteSale, paymentFigures, type PaymentFigures } from './paymentMath';
import type { PaymentState } from './paymentState.svelte';
import { TENDER_STORE_CREDIT } from './tenderMethods';

// Completing a sale: the tenders confirmed one by one, the order sent once per basket, then the
// receipt shown and printed and the till made ready for the next customer.

export const CHECKOUT_FAILED = 'Checkout failed';
const PRINT_FAILURE_DETAIL = 'the printer is missing or unavailable';
const TRANSACTIONS_PATH = '/dashboard/transactions';

// What the flow reads and clears of the cart store.
export interface CompletionCart {
  readonly items: readonly CartLine[];
  readonly customerId: string | undefined;
  getSubtotal(): number;
  getTaxTotal(): number;
  getEffectiveDiscount(): number;
  getTotal(): number;
  clear(): void;
}

// The pharmacy's sale tabs: after the confirmations the sale goes on behind a "Processing" tab
// while the cashier starts the next one.
export interface BackgroundSale {
  readonly id: string;
  succeeded(): void;
  failed(message: string): void;
}

export interface BackgroundSales {
  // Parks the active basket as processing, opens a fresh tab and clears the cart; null refuses.
  begin(): BackgroundSale | null | Promise<BackgroundSale | null>;
}

export interface SaleCompletionDeps {
  cart: CompletionCart;
  orders: Pick<OrdersApi, 'create' | 'receipt'>;
  registerId(): string;
  settings(): CheckoutSettings;
  couponCode?(): string;
  // The customer section, the coupon and the promotion, which the cart's own screen owns.
  resetSections?(): void;
  setLastReceiptOrder(orderId: string): void;
  notify(notice: NewNotification): void;
  shouldWaitForCloud(wanted: boolean): boolean;
  openReceiptDialog(request: ReceiptDialogRequest): Promise<void>;
  printOrderReceipt(orderId: string, options?: PrintReceiptOptions): Promise<PrintReceiptAnswer>;
  keeper?: IdempotencyKeeper;
  sleep?(ms: number): Promise<void>;
  background?: BackgroundSales;
  // Where the cashier goes on once a sale runs in the background.
  focusCatalog?(): void;
  sessionStorage?(): Storage | undefined;
  // Where the failure text shows: the checkout's own error box; one of the completion's without.
  errorBox?: { error: string };
}

type Answer = Record<string, unknown>;

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
}

function record(value: unknown): Answer | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Answer) : null;
}

// The answer body when it is text, else its message (the API client has put the cashier's
// sentence there), else the error's own text.
export function checkoutErrorText(error: unknown): string {
  const failure = record(error);
  const data = record(failure?.response)?.data;
  if (typeof data === 'string' && data.trim() !== '') return data.trim();
  const message = record(data)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message.trim();
  if (error instanceof Error && error.message.trim() !== '') return error.message.trim();
  if (typeof failure?.message === 'string' && failure.message.trim() !== '') return failure.message.trim();
  return CHECKOUT_FAILED;
}

export function printFailureNotice(orderId: string, receiptNumber: string, error: unknown): NewNotification {
  return {
    id: `fiscal-receipt-print-failed-${orderId}`,
    title: 'Fiscal receipt did not print',
    message: `Checkout ${receiptNumber || orderId} was completed, but the fiscal printer did not print the receipt. ${screenMessage(error, PRINT_FAILURE_DETAIL)}`,
    severity: 'error',
    category: 'fiscal-printer',
    actionable: true,
    actionLabel: 'Open transactions',
    actionPath: TRANSACTIONS_PATH,
  };
}

export function receiptLoadFailedNotice(orderId: string): NewNotification {
  return {
    id: `receipt-load-failed-${orderId}`,
    title: 'Sale completed without receipt preview',
    message: 'The order and payment were saved. Open Transactions to view or print the receipt.',
    severity: 'warning',
    category: 'system',
    actionable: true,
    actionLabel: 'Open transactions',
    actionPath: TRANSACTIONS_PATH,
  };
}

export function checkoutFailedNotice(tabId: string, message: string): NewNotification {
  return {
    id: `checkout-failed-${tabId}`,
    title: 'Sale could not be completed',
    message,
    severity: 'error',
    category: 'system',
    actionable: false,
  };
}

function pageSessionStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.sessionStorage;
  } catch {
    return undefined;
  }
}

export class SaleCompletion {
  running = $state(false);
  readonly #ownError = $state({ error: '' });
  readonly confirmation = new PaymentConfirmation();
  readonly #deps: SaleCompletionDeps;
  readonly #keeper: IdempotencyKeeper;
  // The pharmacy turns split tender on explicitly, and finishes sales in the background.
  readonly explicitSplit: boolean;

  constructor(deps: SaleCompletionDeps, options: { explicitSplit?: boolean } = {}) {
    this.#deps = deps;
    this.#keeper = deps.keeper ?? new IdempotencyKeeper();
    this.explicitSplit = options.explicitSplit ?? false;
  }

  get error(): string {
    return (this.#deps.errorBox ?? this.#ownError).error;
  }

  set error(text: string) {
    (this.#deps.errorBox ?? this.#ownError).error = text;
  }

  // G: the cart total and the revenue authority's fee.
  get grand(): number {
    return grandTotal(this.#deps.cart.getTotal(), revenueAuthorityFee(this.#deps.settings().fbr));
  }

  figures(payment: PaymentState): PaymentFigures {
    return paymentFigures(payment, this.grand, this.explicitSplit && payment.splitMode);
  }

  // Store credit is drawn from the sale's customer, so a store-credit tender waits for one.
  needsCustomer(payment: PaymentState): boolean {
    if (this.#deps.cart.customerId) return false;
    const split = this.explicitSplit ? payment.splitMode : this.figures(payment).splitSum > 0;
    return tendersOf(payment, this.grand, split).some((tender) => tender.method === TENDER_STORE_CREDIT);
  }

  canComplete(payment: PaymentState): boolean {
    if (this.needsCustomer(payment)) return false;
    return canCompleteSale({
      lineCount: this.#deps.cart.items.length,
      running: this.running,
      tendered: this.figures(payment).tendered,
      grand: this.grand,
      registerId: this.#deps.registerId(),
    });
  }

  // After a sale or a cleared cart: the method stays, what was typed goes.
  reset(payment: PaymentState): void {
    payment.resetFields();
    this.error = '';
    this.#deps.resetSections?.();
    try {
      (this.#deps.sessionStorage ?? pageSessionStorage)()?.removeItem(ACTIVE_CHECKOUT_ORDER_KEY);
    } catch {
      // Only this window's hand-off is lost.
    }
  }

  async complete(payment: PaymentState): Promise<void> {
    if (!this.canComplete(payment)) return;
    this.running = true;
    this.error = '';
    const deps = this.#deps;
    const settings = deps.settings();
    const grand = this.grand;
    const figures = this.figures(payment);
    const split = this.explicitSplit ? payment.splitMode : figures.splitSum > 0;
    let payments;
    try {
      payments = await confirmTenders(
        tendersOf(payment, grand, split),
        {
          skipPaymentConfirmation: settings.skipPaymentConfirmation,
          requireCardLast4: settings.requireCardLast4,
          split,
          cashTendered: payment.cashTendered,
        },
        this.confirmation.confirmPayment,
      );
    } catch {
      payments = null;
    }
    // A cancelled confirmation ends the completion without a word.
    if (!payments) {
      this.running = false;
      return;
    }
    const registerId = deps.registerId();
    const cart = deps.cart;
    const basket: OrderBasket = {
      items: cart.items,
      customerId: cart.customerId,
      subtotal: cart.getSubtotal(),
      tax: cart.getTaxTotal(),
      discount: cart.getEffectiveDiscount(),
      total: cart.getTotal(),
      couponCode: deps.couponCode?.() ?? '',
    };
    const key = this.#keeper.keyFor(
      basketFingerprint({ registerId, customerId: basket.customerId, items: basket.items, total: basket.total }),
    );
    const body = orderBody(key, basket, figures.tendered, payments);

    const background = (await deps.background?.begin()) ?? null;
    if (background) {
      this.running = false;
      deps.focusCatalog?.();
      await this.#sendInBackground(background, registerId, body, key, settings);
      return;
    }
    try {
      let answer: Answer;
      try {
        answer = await deps.orders.create(registerId, body);
      } catch (error) {
        this.error = checkoutErrorText(error);
        return;
      }
      await this.#afterOrder(answer, key, settings);
      cart.clear();
      this.reset(payment);
    } finally {
      this.running = false;
    }
  }

  async #sendInBackground(
    sale: BackgroundSale,
    registerId: string,
    body: Answer,
    key: string,
    settings: CheckoutSettings,
  ): Promise<void> {
    let answer: Answer;
    try {
      answer = await this.#deps.orders.create(registerId, body);
    } catch (error) {
      const message = checkoutErrorText(error);
      sale.failed(message);
      this.#deps.notify(checkoutFailedNotice(sale.id, message));
      return;
    }
    await this.#afterOrder(answer, key, settings);
    sale.succeeded();
  }

  // The order exists: whatever happens to its receipt, the sale is done and the key settled.
  async #afterOrder(answer: Answer, key: string, settings: CheckoutSettings): Promise<void> {
    const deps = this.#deps;
    const orderId = text(answer.id) || text(answer.orderId);
    this.#keeper.settle(key);
    let receipt: Answer | null = null;
    try {
      receipt = await receiptWithFiscalWait({
        orderId,
        held: record(answer.printReceipt),
        read: (id) => deps.orders.receipt(id),
        waitForFiscal: deps.shouldWaitForCloud(fiscalReportingUsable(settings.fbr)),
        sleep: deps.sleep,
      });
    } catch {
      receipt = null;
    }
    // Not awaited: the next sale may start while the printer works.
    const printing = settings.autoPrintReceipt
      ? deps.printOrderReceipt(orderId, { ...(receipt ? { receipt } : {}), openCashDrawer: true })
      : undefined;
    if (receipt) {
      void deps
        .openReceiptDialog({ receipt, paperWidthMm: settings.paperWidth, openCashDrawer: true, ...(printing ? { printing } : {}) })
        .catch(() => undefined);
    } else {
      deps.notify(receiptLoadFailedNotice(orderId));
    }
    deps.setLastReceiptOrder(orderId);
    if (printing) {
      const receiptNumber = text(receipt?.receiptNumber) || text(answer.receiptNumber);
      printing.catch((error: unknown) => deps.notify(printFailureNotice(orderId, receiptNumber, error)));
    }
  }
}

const SALE_COMPLETION = Symbol('sale-completion');

// The checkout screen shares one completion with the payment section and the complete button,
// wherever the cart's own sections place them.
export function provideSaleCompletion(sale: SaleCompletion): void {
  setContext(SALE_COMPLETION, sale);
}

export function saleCompletionFrom(given?: SaleCompletion): SaleCompletion {
  const sale = given ?? getContext<SaleCompletion | undefined>(SALE_COMPLETION);
  if (!sale) throw new Error('The payment section needs the checkout screen around it.');
  return sale;
}
