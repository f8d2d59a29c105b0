import type { CustomerSummary, CustomersApi } from '../../api/resources/customers';
import type { OrdersApi } from '../../api/resources/orders';
import { checkoutSettingsFrom, type CheckoutSettings } from '../../checkout/checkoutSettings.svelte';
import type { ConfirmPayment } from '../../checkout/orderRequest';
import { effectiveTaxRate, taxPolicyFromSettings } from '../../checkout/taxPolicy';
import type { DialogOptions } from '../../dialogs/dialogService.svelte';
import { formatMoney } from '../../format/money';
import type { ReceiptDialogRequest } from '../../receipts/receiptDialog';
import type { PrintReceiptAnswer, PrintReceiptOptions } from '../../receipts/receiptPrinting';
import type { NewNotification } from '../../stores/notifications.svelte';
import { todayLocalYmd } from '../reports/reportDates';
import type { SalonApi } from './salonApi';
import {
  afterBooking,
  CASH,
  appointmentsOfDay,
  bookingBody,
  dayBounds,
  dayFigures,
  emptyBookingForm,
  isDay,
  reminderOutcome,
  saleBody,
  saleOutcome,
  text,
  visitTotal,
  type VisitTender,
  type Appointment,
  type BookingForm,
} from './salonRules';

// The appointments screen: the booking form with its customer search, and the chosen day's
// schedule with what can be done to each visit.

export const MIN_SEARCH_LENGTH = 2;

function printDetail(failure: unknown): string {
  const detail = failure instanceof Error ? failure.message.trim() : typeof failure === 'string' ? failure.trim() : '';
  return detail || 'The printer is missing or unavailable.';
}

export interface AppointmentsDeps {
  api: SalonApi;
  customers: Pick<CustomersApi, 'search'>;
  orders: Pick<OrdersApi, 'create' | 'receipt'>;
  // The register's settings as the till answers them: its tax policy, print and payment settings.
  registerSettings: (registerId: string) => Promise<Record<string, unknown>>;
  confirmPayment: ConfirmPayment;
  printReceipt: (orderId: string, options: PrintReceiptOptions) => Promise<PrintReceiptAnswer>;
  openReceiptDialog: (request: ReceiptDialogRequest) => Promise<void>;
  notify: (notice: NewNotification) => void;
  readError: (error: unknown, fallback: string) => string;
  alert: (message: string, options: DialogOptions) => Promise<void>;
  highlight: (id: string) => void;
  now: () => Date;
  // The schedules already shown, by "<location id>:<day>"; the page's own when not given.
  cache?: Map<string, Appointment[]>;
}

const pageCache = new Map<string, Appointment[]>();

// Tests start from a fresh page.
export function forgetShownDays(): void {
  pageCache.clear();
}

export class AppointmentsState {
  day = $state('');
  locationId = $state('');
  registerId = $state('');

  appointments = $state.raw<Appointment[]>([]);
  // Until the first read of the day has answered.
  loading = $state(true);
  error = $state('');
  // What the last action on a visit could not do.
  actionError = $state('');
  // The visit an action runs for.
  busyId = $state('');

  form = $state<BookingForm>(emptyBookingForm(new Date()));
  booking = $state(false);
  bookError = $state('');
  customerResults = $state.raw<CustomerSummary[]>([]);
  customerError = $state('');
  // What the last "Find" found when it found nobody, or why it did not search.
  customerNotice = $state('');

  readonly #deps: AppointmentsDeps;
  readonly #cache: Map<string, Appointment[]>;
  #loadRun = 0;
  #searchRun = 0;

  constructor(deps: AppointmentsDeps) {
    this.#deps = deps;
    this.#cache = deps.cache ?? pageCache;
    const now = deps.now();
    this.day = todayLocalYmd(now);
    this.form = emptyBookingForm(now);
  }

  get figures() {
    return dayFigures(this.appointments);
  }

  // The schedule of the chosen day and location: a day shown before comes back at once and is
  // read again; only the newest read is kept.
  async load(): Promise<void> {
    const run = ++this.#loadRun;
    const { locationId, day } = this;
    const key = `${locationId}:${day}`;
    const shown = this.#cache.get(key);
    this.appointments = shown ?? [];
    this.error = '';
    // A cleared day field or no store to show: nothing to ask for.
    if (locationId === '' || !isDay(day)) {
      this.loading = false;
      return;
    }
    this.loading = shown === undefined;
    const bounds = dayBounds(day);
    try {
      const records = await this.#deps.api.appointments({ locationId, bounds });
      if (run !== this.#loadRun) return;
      const appointments = appointmentsOfDay(records, bounds, locationId);
      this.#cache.set(key, appointments);
      this.appointments = appointments;
    } catch (error) {
      if (run === this.#loadRun) this.error = this.#deps.readError(error, 'Failed to load appointments');
    } finally {
      if (run === this.#loadRun) this.loading = false;
    }
  }

  // From two characters on; only the newest search's answer is listed.
  async findCustomers(): Promise<void> {
    const query = this.form.customerSearch.trim();
    if (query.length < MIN_SEARCH_LENGTH) {
      this.customerNotice = `Type at least ${MIN_SEARCH_LENGTH} characters of a name or phone number to find a customer.`;
      return;
    }
    const run = ++this.#searchRun;
    this.customerError = '';
    this.customerNotice = '';
    try {
      const found = await this.#deps.customers.search(query);
      if (run !== this.#searchRun) return;
      this.customerResults = found;
      if (found.length === 0) this.customerNotice = `No customer matches "${query}".`;
    } catch (error) {
      if (run !== this.#searchRun) return;
      this.customerResults = [];
      this.customerError = this.#deps.readError(error, 'Failed to search customers');
    }
  }

  pickCustomer(customer: CustomerSummary): void {
    this.#searchRun++;
    this.customerNotice = '';
    this.form.customerId = customer.id;
    this.form.customerName = customer.name;
    this.form.customerSearch = customer.phoneNumber;
    this.customerResults = [];
  }

  async book(): Promise<void> {
    if (this.booking) return;
    this.bookError = '';
    const body = bookingBody(this.form, this.locationId);
    if (body === null) {
      this.bookError = 'Failed to book appointment';
      return;
    }
    this.booking = true;
    try {
      const created = await this.#deps.api.book(body);
      this.form = afterBooking(this.form);
      await this.load();
      this.#deps.highlight(text(created.id));
    } catch (error) {
      this.bookError = this.#deps.readError(error, 'Failed to book appointment');
    } finally {
      this.booking = false;
    }
  }

  async #act(appointment: Appointment, fallback: string, action: () => Promise<void>): Promise<void> {
    if (this.busyId !== '') return;
    this.busyId = appointment.id;
    this.actionError = '';
    try {
      await action();
      await this.load();
      this.#deps.highlight(appointment.id);
    } catch (error) {
      this.actionError = this.#deps.readError(error, fallback);
    } finally {
      this.busyId = '';
    }
  }

  setStatus(appointment: Appointment, status: number): Promise<void> {
    return this.#act(appointment, 'Failed to update appointment', () => this.#deps.api.setStatus(appointment.id, status));
  }

  // The visit's balance sold on the register like any sale: the till's total (tax included) asked
  // for in the payment dialog, the answer read for a sale paid in full, the receipt shown and,
  // with auto print on, printed. The till marks the visit sold and completed with the sale.
  // Without a register nothing happens; a cancelled payment sends nothing.
  async createSale(appointment: Appointment): Promise<void> {
    const registerId = this.registerId;
    if (registerId === '' || this.busyId !== '') return;
    this.busyId = appointment.id;
    this.actionError = '';
    try {
      const answer = await this.#deps.registerSettings(registerId);
      const settings = checkoutSettingsFrom(answer);
      const money = (value: number) => formatMoney(value, settings.currency);
      const taxRate = effectiveTaxRate(taxPolicyFromSettings(answer.tax), null);
      const total = visitTotal(appointment, taxRate);
      const tender = await this.#tender(total, settings);
      if (tender === undefined) return;
      const order = await this.#deps.orders.create(registerId, saleBody(appointment, taxRate, tender));
      const unfinished = saleOutcome(appointment, order, money);
      if (unfinished !== null) this.actionError = unfinished;
      else await this.#showReceipt(text(order.id) || text(order.orderId), order, settings);
      await this.load();
      this.#deps.highlight(appointment.id);
    } catch (error) {
      this.actionError = this.#deps.readError(error, 'Failed to create service sale');
    } finally {
      this.busyId = '';
    }
  }

  // The cash tender of `total`: asked for unless the register skips the confirmation or the
  // deposit paid the visit in full; undefined when the receptionist cancelled.
  async #tender(total: number, settings: CheckoutSettings): Promise<VisitTender | undefined> {
    if (total <= 0) return { method: CASH, amount: 0 };
    if (settings.skipPaymentConfirmation) return { method: CASH, amount: total, amountPaid: total, changeAmount: 0 };
    const result = await this.#deps.confirmPayment({ kind: 'cash', totalDue: total, defaultAmount: total, paymentLabel: 'Cash' });
    if (result?.kind !== 'cash') return undefined;
    return { method: CASH, amount: total, amountPaid: result.amountPaid, changeAmount: result.changeAmount };
  }

  // The sale is made whatever happens to its receipt: a receipt that cannot be read or printed
  // is said in a notice.
  async #showReceipt(orderId: string, order: Record<string, unknown>, settings: CheckoutSettings): Promise<void> {
    const held = order.printReceipt;
    let receipt: Record<string, unknown> | null = null;
    try {
      receipt = await this.#deps.orders.receipt(orderId);
    } catch {
      receipt = held !== null && typeof held === 'object' && !Array.isArray(held) ? (held as Record<string, unknown>) : null;
    }
    const receiptNumber = text(receipt?.receiptNumber) || text(order.receiptNumber) || orderId;
    const printing = settings.autoPrintReceipt
      ? this.#deps.printReceipt(orderId, { ...(receipt ? { receipt } : {}), openCashDrawer: true })
      : undefined;
    printing?.catch((error: unknown) =>
      this.#deps.notify({
        title: 'Receipt did not print',
        message: `Sale ${receiptNumber} was completed, but the printer did not print its receipt. ${printDetail(error)}`,
        severity: 'warning',
        category: 'fiscal-printer',
        actionable: false,
      }),
    );
    if (receipt) {
      void this.#deps
        .openReceiptDialog({ receipt, paperWidthMm: settings.paperWidth, openCashDrawer: true, currency: settings.currency, ...(printing ? { printing } : {}) })
        .catch(() => undefined);
    } else {
      this.#deps.notify({
        title: 'Receipt not shown',
        message: `Sale ${receiptNumber} was completed, but its receipt could not be read. Reprint it from Transactions.`,
        severity: 'warning',
        category: 'system',
        actionable: false,
      });
    }
  }

  async remind(appointment: Appointment): Promise<void> {
    if (this.busyId !== '') return;
    this.busyId = appointment.id;
    let outcome;
    try {
      outcome = reminderOutcome(await this.#deps.api.remind(appointment.id));
    } catch (error) {
      outcome = { message: this.#deps.readError(error, 'Notify failed'), tone: 'danger' as const };
    } finally {
      this.busyId = '';
    }
    void this.#deps.alert(outcome.message, { title: 'Appointment reminder', tone: outcome.tone });
  }
}
