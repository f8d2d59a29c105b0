import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { DEFAULT_CHECKOUT_SETTINGS, type CheckoutSettings } from '../../src/core/checkout/checkoutSettings.svelte';
import { IdempotencyKeeper } from '../../src/core/checkout/idempotencyKeeper';
import type { PaymentConfirmRequest } from '../../src/core/checkout/orderRequest';
import { PaymentState } from '../../src/core/checkout/paymentState.svelte';
import { SaleCompletion, type BackgroundSale, type SaleCompletionDeps } from '../../src/core/checkout/saleCompletion.svelte';
import type { NewNotification } from '../../src/core/stores/notifications.svelte';

type Answer = Record<string, unknown>;

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (index) => [...map.keys()][index] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, value),
  };
}

// An axios-like failure as the API client leaves it.
function answerError(status: number, data: unknown) {
  return Object.assign(new Error(`Request failed with status code ${status}`), { response: { status, data } });
}

interface Setup {
  settings?: Partial<CheckoutSettings>;
  create?: (registerId: string, body: Answer) => Promise<Answer>;
  receipt?: (orderId: string) => Promise<Answer>;
  print?: () => Promise<never>;
  background?: SaleCompletionDeps['background'];
  offline?: boolean;
}

function checkout(setup: Setup = {}) {
  const cart = new CartStore({ storage: () => undefined });
  cart.addItem({ id: 'p1', name: 'Lamp', price: 1234.5 });
  const payment = new PaymentState();
  const sent: Array<{ registerId: string; body: Answer }> = [];
  const notices: NewNotification[] = [];
  const dialogs: unknown[] = [];
  const printed: unknown[] = [];
  const lastReceipt: string[] = [];
  const confirmations: PaymentConfirmRequest[] = [];
  let uuid = 0;
  const sections = vi.fn();
  const storage = memoryStorage();
  storage.setItem('pos-active-checkout-order-id', 'resumed-1');
  const settings: CheckoutSettings = { ...DEFAULT_CHECKOUT_SETTINGS, skipPaymentConfirmation: true, ...setup.settings };
  const completion = new SaleCompletion(
    {
      cart,
      orders: {
        create: async (registerId, body) => {
          sent.push({ registerId, body });
          return (setup.create ?? (async () => ({ id: 'o1', receiptNumber: 'R-1' })))(registerId, body);
        },
        receipt: setup.receipt ?? (async (orderId) => ({ orderId, receiptNumber: 'R-1' })),
      },
      registerId: () => 'reg-1',
      settings: () => settings,
      couponCode: () => '',
      resetSections: sections,
      setLastReceiptOrder: (id) => lastReceipt.push(id),
      notify: (notice) => notices.push(notice),
      shouldWaitForCloud: (wanted) => wanted && !setup.offline,
      openReceiptDialog: async (request) => void dialogs.push(request),
      printOrderReceipt: async (orderId, options) => {
        printed.push({ orderId, ...options });
        if (setup.print) return setup.print();
        return { message: 'ok', orderId };
      },
      keeper: new IdempotencyKeeper(() => `key-${++uuid}`),
      sleep: () => Promise.resolve(),
      background: setup.background,
      sessionStorage: () => storage,
    },
    { explicitSplit: setup.background !== undefined },
  );
  vi.spyOn(completion.confirmation, 'confirmPayment').mockImplementation(async (request) => {
    confirmations.push(request);
    return request.kind === 'cash'
      ? { kind: 'cash', amountPaid: request.defaultAmount ?? request.totalDue, changeAmount: 0 }
      : { kind: 'card', cardLast4: '4242' };
  });
  return { cart, payment, completion, sent, notices, dialogs, printed, lastReceipt, confirmations, sections, storage };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('completing a sale', () => {
  it('sends the order once, opens the receipt, remembers it, and clears the till for the next sale', async () => {
    const c = checkout({ settings: { skipPaymentConfirmation: false } });
    c.payment.cashTendered = '1500';
    await c.completion.complete(c.payment);
    expect(c.confirmations).toEqual([{ kind: 'cash', totalDue: 1234.5, defaultAmount: 1500, paymentLabel: 'Cash' }]);
    expect(c.sent).toHaveLength(1);
    expect(c.sent[0].registerId).toBe('reg-1');
    expect(c.sent[0].body).toMatchObject({ idempotencyKey: 'key-1', amountPaid: 1500, payments: [{ method: 1, amount: 1234.5, amountPaid: 1500 }] });
    expect(c.dialogs).toEqual([{ receipt: { orderId: 'o1', receiptNumber: 'R-1' }, paperWidthMm: 80, openCashDrawer: true }]);
    expect(c.lastReceipt).toEqual(['o1']);
    expect(c.cart.items).toEqual([]);
    expect(c.payment.cashTendered).toBe('');
    expect(c.sections).toHaveBeenCalledTimes(1);
    expect(c.storage.getItem('pos-active-checkout-order-id')).toBeNull();
    expect(c.completion.running).toBe(false);
    expect(c.printed).toEqual([]);
  });

  it('keeps the cart, fields and key after a refused order, and the same basket sends the same key again', async () => {
    let refuse = true;
    const c = checkout({
      create: async () => {
        if (refuse) throw answerError(409, { error: 'register_session_required', message: 'Open a register session before taking orders.' });
        return { id: 'o1' };
      },
    });
    c.payment.cashTendered = '2000';
    await c.completion.complete(c.payment);
    expect(c.completion.error).toBe('Open a register session before taking orders.');
    expect([c.cart.items.length, c.payment.cashTendered, c.completion.running]).toEqual([1, '2000', false]);
    refuse = false;
    await c.completion.complete(c.payment);
    expect(c.sent.map((request) => request.body.idempotencyKey)).toEqual(['key-1', 'key-1']);
    expect(c.completion.error).toBe('');
    // Settled: the same basket again is a new sale.
    c.cart.addItem({ id: 'p1', name: 'Lamp', price: 1234.5 });
    await c.completion.complete(c.payment);
    expect(c.sent[2].body.idempotencyKey).toBe('key-2');
  });

  it.each([
    ['a text answer', answerError(400, ' Bad basket '), 'Bad basket'],
    ['no answer at all', Object.assign(new Error('Network Error'), {}), 'Network Error'],
    ['nothing to say', {}, 'Checkout failed'],
  ])('shows %s in the error box', async (_name, failure, shown) => {
    const c = checkout({ create: () => Promise.reject(failure) });
    await c.completion.complete(c.payment);
    expect(c.completion.error).toBe(shown);
  });

  it('ends silently when a confirmation is cancelled, and ignores a press while one runs', async () => {
    const c = checkout({ settings: { skipPaymentConfirmation: false } });
    let answer: (value: undefined) => void = () => undefined;
    vi.mocked(c.completion.confirmation.confirmPayment).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const first = c.completion.complete(c.payment);
    expect(c.completion.running).toBe(true);
    await c.completion.complete(c.payment);
    answer(undefined);
    await first;
    expect(vi.mocked(c.completion.confirmation.confirmPayment)).toHaveBeenCalledTimes(1);
    expect([c.sent.length, c.completion.error, c.completion.running, c.cart.items.length]).toEqual([0, '', false, 1]);
  });

  it('counts a sale whose receipt cannot be read as completed: settled, remembered, cleared and announced', async () => {
    const c = checkout({
      settings: { autoPrintReceipt: true },
      create: async () => ({ id: 'o7', receiptNumber: 'R-7' }),
      receipt: () => Promise.reject(new Error('aborted')),
    });
    await c.completion.complete(c.payment);
    expect(c.dialogs).toEqual([]);
    expect(c.lastReceipt).toEqual(['o7']);
    expect(c.cart.items).toEqual([]);
    expect(c.completion.error).toBe('');
    expect(c.notices[0]).toEqual({
      id: 'receipt-load-failed-o7',
      title: 'Sale completed without receipt preview',
      message: 'The order and payment were saved. Open Transactions to view or print the receipt.',
      severity: 'warning',
      category: 'system',
      actionable: true,
      actionLabel: 'Open transactions',
      actionPath: '/dashboard/transactions',
    });
    // The printer reads the receipt by the order id itself, with the drawer pulse.
    expect(c.printed).toEqual([{ orderId: 'o7', openCashDrawer: true }]);
    c.cart.addItem({ id: 'p1', name: 'Lamp', price: 1234.5 });
    await c.completion.complete(c.payment);
    expect(c.sent[1].body.idempotencyKey).toBe('key-2');
  });

  it('prints without waiting and turns a print failure into the fiscal printer notice', async () => {
    const c = checkout({
      settings: { autoPrintReceipt: true },
      print: () => Promise.reject(new Error('Receipt printing is not available yet')),
    });
    await c.completion.complete(c.payment);
    expect(c.cart.items).toEqual([]);
    await flush();
    expect(c.printed).toEqual([{ orderId: 'o1', receipt: { orderId: 'o1', receiptNumber: 'R-1' }, openCashDrawer: true }]);
    // The dialog gets the print with the receipt, to say its failure where the cashier looks.
    const shown = c.dialogs[0] as { printing?: Promise<unknown> };
    await expect(shown.printing).rejects.toThrow('Receipt printing is not available yet');
    expect(c.notices).toEqual([
      {
        id: 'fiscal-receipt-print-failed-o1',
        title: 'Fiscal receipt did not print',
        message: 'Checkout R-1 was completed, but the fiscal printer did not print the receipt. Receipt printing is not available yet',
        severity: 'error',
        category: 'fiscal-printer',
        actionable: true,
        actionLabel: 'Open transactions',
        actionPath: '/dashboard/transactions',
      },
    ]);
  });

  it('waits for the fiscal invoice only while fiscal reporting is usable and the till is online', async () => {
    const fbr = { enabled: true, posId: 'POS-1', mode: 'Local', posFeeAmount: 1 };
    const reads: string[] = [];
    const receipt = async (orderId: string) => {
      reads.push(orderId);
      return { orderId, fbrInvoice: { status: 'Pending' } };
    };
    const online = checkout({ settings: { fbr }, receipt });
    // The fee makes the grand total 1,235.50.
    expect(online.completion.grand).toBe(1235.5);
    await online.completion.complete(online.payment);
    expect(reads).toHaveLength(7);
    reads.length = 0;
    const offline = checkout({ settings: { fbr }, receipt, offline: true });
    await offline.completion.complete(offline.payment);
    expect(reads).toHaveLength(1);
  });
});

describe('completing in the background (pharmacy)', () => {
  let sales: Array<{ id: string; outcome: string }>;
  beforeEach(() => (sales = []));
  afterEach(() => vi.restoreAllMocks());

  function background(cart: { clear(): void }) {
    return {
      begin(): BackgroundSale {
        const sale = { id: `tab-${sales.length + 1}`, outcome: 'processing' };
        sales.push(sale);
        cart.clear();
        return { id: sale.id, succeeded: () => (sale.outcome = 'done'), failed: (message) => (sale.outcome = `failed: ${message}`) };
      },
    };
  }

  it('frees the checkout right after the confirmations, and settles the tab when the order answers', async () => {
    let answer: (value: Answer) => void = () => undefined;
    const holder: { cart?: { clear(): void } } = {};
    const c = checkout({
      create: () => new Promise((resolve) => (answer = resolve)),
      background: { begin: () => background(holder.cart!).begin() },
    });
    holder.cart = c.cart;
    c.payment.splitMode = true;
    c.payment.splitRows = [{ method: 1, amount: '1234.50', referenceNumber: '' }];
    const running = c.completion.complete(c.payment);
    await flush();
    expect([c.completion.running, c.cart.items.length, sales[0].outcome]).toEqual([false, 0, 'processing']);
    answer({ id: 'o9' });
    await running;
    expect(sales[0].outcome).toBe('done');
    expect(c.lastReceipt).toEqual(['o9']);
    expect(c.dialogs).toHaveLength(1);
  });

  it('marks the tab for a retry and raises the notice when the order fails', async () => {
    const holder: { cart?: { clear(): void } } = {};
    const c = checkout({
      create: () => Promise.reject(answerError(409, { message: 'Open a register session before taking orders.' })),
      background: { begin: () => background(holder.cart!).begin() },
    });
    holder.cart = c.cart;
    await c.completion.complete(c.payment);
    expect(sales[0].outcome).toBe('failed: Open a register session before taking orders.');
    expect(c.notices).toEqual([
      {
        id: 'checkout-failed-tab-1',
        title: 'Sale could not be completed',
        message: 'Open a register session before taking orders.',
        severity: 'error',
        category: 'system',
        actionable: false,
      },
    ]);
  });
});
