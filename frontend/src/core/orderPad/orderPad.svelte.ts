import { screenMessage } from '../api/errorMessages';
import type { CustomerSummary } from '../api/resources/customers';
import type { OrderPadStateApi } from '../api/resources/orderPad';
import type { OrderPaymentBody, OrdersApi } from '../api/resources/orders';
import type { SettingsApi } from '../api/resources/settings';
import type { CartStore } from '../checkout/cartStore.svelte';
import { grandTotal, ORDER_TYPE_DELIVERY, ORDER_TYPE_DINE_IN, ORDER_TYPE_TAKEAWAY } from '../checkout/cartTotals';
import { basketFingerprint, IdempotencyKeeper } from '../checkout/idempotencyKeeper';
import { COMPLETED_ORDER_IDS_KEY, ORDER_PAD_STATE_PREFIX, RESTAURANT_RESUME_ORDER_KEY } from '../checkout/orderCompletion';
import type { ConfirmPayment } from '../checkout/orderRequest';
import type { Dialogs } from '../dialogs/dialogService.svelte';
import { finiteOr0 } from '../format/money';
import type { ReceiptDialogRequest } from '../receipts/receiptDialog';
import type { ReceiptDocument } from '../receipts/receiptDocument';
import type { PrintReceiptAnswer, PrintReceiptOptions } from '../receipts/receiptPrinting';
import type { NewNotification } from '../stores/notifications.svelte';
import { kitchenTicketOf, type KitchenTicket } from './kitchenTicket';
import {
  centsOf,
  CLOSE_DEFAULT_KEY,
  defaultsOf,
  diningRoomFull,
  emptyCart,
  kitchenLinesDiffer,
  LEGACY_STATE_KEY,
  memoryKey,
  newTab,
  newTabId,
  orderBody,
  orderIdOf,
  orderTypeLabel,
  padLineOf,
  padStorageKey,
  receiptNumberOf,
  repairState,
  RESTAURANT_DEFAULTS,
  RESUME_TAB_PREFIX,
  sameAsSubmitted,
  seatLabelOf,
  settledAs,
  settledRefusal,
  settledSentence,
  SETTINGS_FAILED,
  SETTINGS_MISSING,
  restaurantSettingsFrom,
  tabTitle,
  tablesFrom,
  withTillCharges,
  type OrderPadState,
  type OrderTab,
  type RestaurantSettings,
  type SeatSelection,
  type StateKeyParts,
  type TabCart,
  type TableEntry,
} from './orderTabs';
import { padReceipt } from './padReceipt';

// The order pad's open tabs and the acts of its panel, for one register at a time.

export const PERMISSION_VOID = 'void.approve';
export const ACTION_FAILED = 'Could not complete order';
export const CANCEL_REASON = 'Cancelled before payment from Order Pad';
export const KITCHEN_BUSY = 'This order is already being prepared in the kitchen and cannot be cancelled.';
export const ONLY_OPEN_ORDERS = 'Only open orders can be loaded back into the Order Pad.';
const KITCHEN_COOKING = 2;

export type PadAction = 'submit' | 'kitchen' | 'customer' | 'charge';
export type CloseAction = 'close' | 'cancel';

export interface OrderPadDeps {
  orders: Pick<OrdersApi, 'get' | 'create' | 'update' | 'recordPayments' | 'void'>;
  settings: Pick<SettingsApi, 'forRegister'>;
  padState: OrderPadStateApi;
  tables(locationId: string): Promise<unknown>;
  searchCustomers(query: string): Promise<CustomerSummary[]>;
  kitchenTickets(): Promise<unknown>;
  cart: CartStore;
  dialogs: Pick<Dialogs, 'alert' | 'confirm'>;
  confirmPayment: ConfirmPayment;
  printReceipt(orderId: string, options: PrintReceiptOptions): Promise<PrintReceiptAnswer>;
  readReceipt(orderId: string): Promise<ReceiptDocument>;
  openReceiptDialog(request: ReceiptDialogRequest): Promise<void>;
  notify(notification: NewNotification): void;
  completeOrder(orderId: string): void;
  allowed(permission: string): boolean;
  local(): Storage | undefined;
  session(): Storage | undefined;
  now(): number;
  random(length: number): string;
  keeper?: IdempotencyKeeper;
}

// Memory of the page: the last state of each tenant, location and register.
const memory = new Map<string, OrderPadState>();

export function forgetPadMemory(): void {
  memory.clear();
}

function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function attempt<T>(work: () => T, fallback: T): T {
  try {
    return work();
  } catch {
    return fallback;
  }
}

function completedIds(storage: Storage | undefined): string[] {
  return attempt(() => {
    const list = JSON.parse(storage?.getItem(COMPLETED_ORDER_IDS_KEY) ?? '[]') as unknown;
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
  }, []);
}

export class OrderPad {
  settings = $state.raw<RestaurantSettings>(RESTAURANT_DEFAULTS);
  settingsLoaded = $state(false);
  ready = $state(false);
  tabs = $state.raw<OrderTab[]>([]);
  activeId = $state('');
  tables = $state.raw<TableEntry[]>([]);
  tablesLoading = $state(false);
  customers = $state.raw<CustomerSummary[]>([]);
  busy = $state<PadAction | null>(null);
  error = $state('');
  cancelling = $state<string | null>(null);
  paymentMethod = $state<1 | 2>(1);
  kitchenTicket = $state.raw<KitchenTicket | null>(null);
  closePrompt = $state<string | null>(null);

  readonly deps: OrderPadDeps;
  readonly keeper: IdempotencyKeeper;
  #parts: StateKeyParts = { tenantId: '', createdStamp: '', locationId: '', registerId: '' };
  #restoreSeq = 0;
  #onSaved: ((state: OrderPadState) => void) | null = null;

  constructor(deps: OrderPadDeps) {
    this.deps = deps;
    this.keeper = deps.keeper ?? new IdempotencyKeeper();
  }

  get cart(): CartStore {
    return this.deps.cart;
  }

  get active(): OrderTab | null {
    return this.tabs.find((tab) => tab.id === this.activeId) ?? this.tabs[0] ?? null;
  }

  get roomFull(): boolean {
    return diningRoomFull(this.tables);
  }

  get canCancel(): boolean {
    return this.deps.allowed(PERMISSION_VOID);
  }

  // Called with every change that the till's copy must follow.
  onSaved(listener: (state: OrderPadState) => void): void {
    this.#onSaved = listener;
  }

  // ---- settings

  // Until the answer comes, and when it fails, the pad runs on the local defaults.
  async loadSettings(registerId: string): Promise<void> {
    this.#settingsFor = registerId;
    this.settingsLoaded = false;
    let settings = RESTAURANT_DEFAULTS;
    try {
      const answer = await this.deps.settings.forRegister(registerId);
      const read = restaurantSettingsFrom(answer);
      if (read.missing) console.warn(SETTINGS_MISSING);
      settings = read.settings;
    } catch {
      console.warn(SETTINGS_FAILED);
    }
    if (registerId !== this.#settingsFor) return;
    this.settings = settings;
    this.settingsLoaded = true;
  }

  #settingsFor = '';

  // ---- restoring and saving

  get stateKey(): string | null {
    return padStorageKey(ORDER_PAD_STATE_PREFIX, this.#parts);
  }

  // The tenant, location or register changed: the tabs of the new terminal.
  async restore(parts: StateKeyParts): Promise<void> {
    this.#parts = { ...parts };
    const seq = ++this.#restoreSeq;
    this.ready = false;
    const defaults = defaultsOf(this.settings);
    const now = this.deps.now();
    let state = memory.get(memoryKey(parts)) ?? null;
    if (!state) state = this.#readLocal(defaults, now);
    this.#adopt(state);
    this.ready = true;
    try {
      const remote = repairState(await this.deps.padState.read(parts.registerId, parts.locationId), defaults, this.deps.now());
      if (seq === this.#restoreSeq && remote) this.#adopt(remote);
    } catch {
      // The local copy stands.
    }
    // The till's copy may keep tabs of orders settled since by a screen that could not reach it.
    if (seq === this.#restoreSeq) await this.refreshSubmitted();
  }

  #readLocal(defaults: ReturnType<typeof defaultsOf>, now: number): OrderPadState | null {
    const local = this.deps.local();
    const key = this.stateKey;
    if (!local || key === null) return null;
    const text = attempt(() => local.getItem(key), null);
    const state = text === null ? null : repairState(attempt(() => JSON.parse(text) as unknown, null), defaults, now);
    attempt(() => local.removeItem(LEGACY_STATE_KEY), undefined);
    const keys = attempt(() => Array.from({ length: local.length }, (_, index) => local.key(index)), [] as Array<string | null>);
    for (const other of keys) {
      if (other !== null && other !== key && other.startsWith(ORDER_PAD_STATE_PREFIX)) attempt(() => local.removeItem(other), undefined);
    }
    return state;
  }

  #adopt(state: OrderPadState | null): void {
    const done = new Set(completedIds(this.deps.session()));
    let tabs = (state?.orderTabs ?? []).filter((tab) => !tab.editingOrderId || !done.has(tab.editingOrderId));
    if (tabs.length === 0) tabs = [this.#freshTab(this.#defaultOrderType())];
    const active = tabs.find((tab) => tab.id === state?.activeOrderTabId) ?? tabs[0];
    this.tabs = tabs;
    this.activeId = active.id;
    this.cart.hydrateFromSuspend(active.snapshot);
    this.save();
  }

  #defaultOrderType(): number {
    const type = this.settings.defaultOrderType;
    return type === ORDER_TYPE_DINE_IN && this.roomFull ? ORDER_TYPE_TAKEAWAY : type;
  }

  #freshTab(orderType: number, charges?: Pick<TabCart, 'serviceChargeAmount' | 'deliveryChargeAmount'>): OrderTab {
    const now = this.deps.now();
    const defaults = defaultsOf(this.settings);
    return newTab(newTabId(now, this.deps.random), now, { ...defaults, ...charges, orderType });
  }

  liveCart(): TabCart {
    const cart = this.cart;
    return {
      items: cart.items.map(padLineOf),
      discountAmount: cart.discountAmount,
      discountPercent: cart.discountPercent,
      customerId: cart.customerId ?? null,
      orderType: cart.orderType,
      serviceChargeAmount: cart.serviceChargeAmount,
      deliveryChargeAmount: cart.deliveryChargeAmount,
    };
  }

  // The state with the active tab's snapshot taken from the cart.
  snapshotState(): OrderPadState {
    const live = this.liveCart();
    return {
      version: 1,
      activeOrderTabId: this.activeId,
      orderTabs: this.tabs.map((tab) => (tab.id === this.activeId ? { ...tab, snapshot: live } : tab)),
    };
  }

  // Memory and local storage at once; the listener sends the till's copy later.
  save(): OrderPadState {
    const state = this.snapshotState();
    memory.set(memoryKey(this.#parts), state);
    const key = this.stateKey;
    const local = this.deps.local();
    if (key !== null && local) attempt(() => local.setItem(key, JSON.stringify(state)), undefined);
    this.#onSaved?.(state);
    return state;
  }

  sendState(state: OrderPadState): Promise<void> {
    return this.deps.padState.write(this.#parts.registerId, this.#parts.locationId, state);
  }

  // ---- tabs

  #replaceTab(id: string, change: (tab: OrderTab) => OrderTab): void {
    this.tabs = this.tabs.map((tab) => (tab.id === id ? change(tab) : tab));
  }

  #storeCart(): void {
    const live = this.liveCart();
    this.#replaceTab(this.activeId, (tab) => ({ ...tab, snapshot: live }));
  }

  switchTo(id: string): void {
    if (id === this.activeId) return;
    const target = this.tabs.find((tab) => tab.id === id);
    if (!target) return;
    this.#storeCart();
    this.activeId = id;
    this.cart.hydrateFromSuspend(target.snapshot);
    this.error = '';
    this.save();
  }

  addTab(): void {
    this.#storeCart();
    const cart = this.cart;
    const type = cart.orderType === ORDER_TYPE_DINE_IN && this.roomFull ? ORDER_TYPE_TAKEAWAY : cart.orderType;
    const tab = this.#freshTab(type, { serviceChargeAmount: cart.serviceChargeAmount, deliveryChargeAmount: cart.deliveryChargeAmount });
    this.tabs = [...this.tabs, tab];
    this.activeId = tab.id;
    this.cart.hydrateFromSuspend(tab.snapshot);
    this.error = '';
    this.save();
  }

  removeTabs(match: (tab: OrderTab) => boolean): void {
    const index = this.tabs.findIndex((tab) => tab.id === this.activeId);
    const activeGone = this.tabs.some((tab) => tab.id === this.activeId && match(tab));
    const kept = this.tabs.filter((tab) => !match(tab));
    if (kept.length === this.tabs.length) return;
    if (kept.length === 0) {
      const cart = this.cart;
      const tab = this.#freshTab(cart.orderType, { serviceChargeAmount: cart.serviceChargeAmount, deliveryChargeAmount: cart.deliveryChargeAmount });
      this.tabs = [tab];
      this.activeId = tab.id;
      this.cart.hydrateFromSuspend(tab.snapshot);
    } else if (activeGone) {
      const before = this.tabs.slice(0, index).reverse().find((tab) => !match(tab));
      const next = before ?? kept[0];
      this.tabs = kept;
      this.activeId = next.id;
      this.cart.hydrateFromSuspend(next.snapshot);
    } else {
      this.tabs = kept;
    }
    this.save();
  }

  titleOf(tab: OrderTab): string {
    const index = this.tabs.indexOf(tab);
    return tabTitle(tab, index, tab.id === this.activeId ? this.cart.orderType : tab.snapshot.orderType);
  }

  storedCloseAction(): CloseAction | null {
    const value = attempt(() => this.deps.local()?.getItem(CLOSE_DEFAULT_KEY) ?? null, null);
    return value === 'close' || value === 'cancel' ? value : null;
  }

  // The close button: asks for a submitted tab unless a default was stored.
  requestClose(tab: OrderTab): void {
    if (!tab.editingOrderId) {
      this.removeTabs((entry) => entry.id === tab.id);
      return;
    }
    const stored = this.storedCloseAction();
    if (stored) void this.closeWith(tab.id, stored, false);
    else this.closePrompt = tab.id;
  }

  async closeWith(tabId: string, action: CloseAction, remember: boolean): Promise<void> {
    this.closePrompt = null;
    if (remember) attempt(() => this.deps.local()?.setItem(CLOSE_DEFAULT_KEY, action), undefined);
    if (action === 'close') this.removeTabs((tab) => tab.id === tabId);
    else await this.cancelTab(tabId);
  }

  // Kitchen progress of an order: the highest status its lines reached in either source.
  async #kitchenProgress(orderId: string): Promise<number> {
    let highest = 0;
    const statusOf = (line: unknown) => {
      const record = recordOf(line) ?? {};
      return finiteOr0(record.kitchenStatus ?? record.status);
    };
    try {
      const order = await this.deps.orders.get(orderId);
      for (const line of Array.isArray(order.items) ? order.items : []) highest = Math.max(highest, statusOf(line));
    } catch {
      console.warn('Order kitchen status: order detail unavailable, falling back to KDS');
    }
    try {
      const answer = await this.deps.kitchenTickets();
      const tickets = Array.isArray(answer) ? answer : Array.isArray(recordOf(answer)?.items) ? (recordOf(answer)!.items as unknown[]) : [];
      const ticket = tickets.map(recordOf).find((entry) => entry !== null && (entry.orderId ?? entry.id) === orderId);
      for (const line of Array.isArray(ticket?.items) ? ticket.items : []) highest = Math.max(highest, statusOf(line));
    } catch {
      console.warn('Order kitchen status: KDS tickets unavailable, using order detail only');
    }
    return highest;
  }

  async cancelTab(tabId: string): Promise<void> {
    const tab = this.tabs.find((entry) => entry.id === tabId);
    if (!tab || this.cancelling !== null) return;
    const orderId = tab.editingOrderId;
    if (!orderId) {
      this.removeTabs((entry) => entry.id === tabId);
      return;
    }
    if (!this.canCancel) {
      this.error = 'You do not have permission to perform this action.';
      return;
    }
    const { dialogs } = this.deps;
    this.cancelling = tabId;
    try {
      if ((await this.#kitchenProgress(orderId)) >= KITCHEN_COOKING) {
        await dialogs.alert(KITCHEN_BUSY, { title: 'Cancellation unavailable' });
        return;
      }
      const title = this.titleOf(tab);
      const confirmed = await dialogs.confirm(`Cancel ${title}? This will mark the unpaid submitted order as cancelled.`, {
        title: 'Cancel submitted order',
      });
      if (!confirmed) return;
      try {
        await this.deps.orders.void(orderId, CANCEL_REASON);
      } catch (failure) {
        const message = screenMessage(failure, 'Could not cancel order');
        if (failure !== null && typeof failure === 'object' && (failure as { response?: { status?: number } }).response?.status === 403) {
          this.error = message;
          return;
        }
        await dialogs.alert(message, { title: 'Cancellation failed' });
        return;
      }
      void this.refreshTables();
      this.removeTabs((entry) => entry.editingOrderId === orderId);
      this.deps.completeOrder(orderId);
    } finally {
      this.cancelling = null;
    }
  }

  // "pos:order-completed" from this or another screen.
  orderCompleted(orderId: string): void {
    if (orderId === '') return;
    this.removeTabs((tab) => tab.editingOrderId === orderId);
    void this.refreshTables();
  }

  // The hand-off from the orders list: the order's tab, built from the till's copy.
  async resumeHandedOff(): Promise<void> {
    const session = this.deps.session();
    const orderId = attempt(() => session?.getItem(RESTAURANT_RESUME_ORDER_KEY) ?? null, null);
    if (!orderId) return;
    attempt(() => session?.removeItem(RESTAURANT_RESUME_ORDER_KEY), undefined);
    let order: Record<string, unknown>;
    try {
      order = await this.deps.orders.get(orderId);
    } catch (failure) {
      this.error = screenMessage(failure, 'Could not open order in Order Pad');
      return;
    }
    if (finiteOr0(order.status) !== 0) {
      await this.deps.dialogs.alert(ONLY_OPEN_ORDERS, { title: 'Order Pad' });
      return;
    }
    const id = orderIdOf(order) || orderId;
    const items = (Array.isArray(order.items) ? order.items : []).map(padLineOf);
    const defaults = defaultsOf(this.settings);
    const type = finiteOr0(order.orderType);
    const cart: TabCart = {
      ...emptyCart(defaults),
      items,
      discountAmount: finiteOr0(order.discountAmount),
      customerId: typeof order.customerId === 'string' && order.customerId !== '' ? order.customerId : null,
      orderType: type > 0 ? type : defaults.orderType,
      // A charge the order's type does not carry is the set one, as the till charges an order
      // made a dine-in or a delivery.
      serviceChargeAmount: type === ORDER_TYPE_DINE_IN ? finiteOr0(order.serviceChargeAmount) : defaults.serviceChargeAmount,
      deliveryChargeAmount: type === ORDER_TYPE_DELIVERY ? finiteOr0(order.deliveryChargeAmount) : defaults.deliveryChargeAmount,
    };
    const label = (typeof order.seatLabel === 'string' && order.seatLabel) || (typeof order.tableName === 'string' && order.tableName) || '';
    const tableId = typeof order.diningTableId === 'string' ? order.diningTableId : '';
    const selection: SeatSelection = tableId ? { tableId, label } : cart.customerId ? { customerId: cart.customerId, label } : { label: '' };
    const seatValue = tableId ? `t:${tableId}` : cart.customerId ? `c:${cart.customerId}` : '';
    const guests = finiteOr0(order.guestCount);
    const guestCount = Number.isInteger(guests) && guests >= 1 && guests <= 999 ? guests : 1;
    const tab: OrderTab = {
      id: `${RESUME_TAB_PREFIX}${id}`,
      createdAt: this.deps.now(),
      seatValue,
      seatSelection: selection,
      guestCount,
      editingOrderId: id,
      editingOrderReceipt: receiptNumberOf(order, id),
      submittedItems: items,
      submittedSnapshot: cart,
      submittedSeatSelection: selection,
      submittedGuestCount: guestCount,
      snapshot: cart,
    };
    this.#storeCart();
    const existing = this.tabs.find((entry) => entry.editingOrderId === id);
    this.tabs = existing ? this.tabs.map((entry) => (entry === existing ? tab : entry)) : [...this.tabs, tab];
    this.activeId = tab.id;
    this.cart.hydrateFromSuspend(cart);
    this.save();
  }

  // Every 10 s and on a catalog change: the kitchen's progress on the submitted orders.
  async refreshSubmitted(): Promise<void> {
    for (const tab of this.tabs.filter((entry) => entry.editingOrderId)) {
      const orderId = tab.editingOrderId!;
      try {
        const order = await this.deps.orders.get(orderId);
        const settled = settledAs(order);
        if (settled) {
          this.#closeSettled(orderId);
          this.deps.notify({ title: 'Order tab closed', message: settledSentence(tab.editingOrderReceipt, settled, false), severity: 'info', category: 'system', actionable: false });
          continue;
        }
        const lines = (Array.isArray(order.items) ? order.items : []).map(padLineOf);
        const current = this.tabs.find((entry) => entry.id === tab.id);
        if (!current || !kitchenLinesDiffer(lines, current.submittedItems)) continue;
        this.#replaceTab(tab.id, (entry) => ({ ...entry, submittedItems: lines }));
        this.save();
      } catch {
        console.warn('Submitted order refresh failed; keeping the last known lines');
      }
    }
  }

  #closeSettled(orderId: string): void {
    this.removeTabs((entry) => entry.editingOrderId === orderId);
    this.deps.completeOrder(orderId);
  }

  get hasSubmitted(): boolean {
    return this.tabs.some((tab) => tab.editingOrderId);
  }

  // ---- dining room

  async refreshTables(): Promise<void> {
    const locationId = this.#parts.locationId;
    if (locationId === '') return;
    this.tablesLoading = this.tables.length === 0;
    try {
      this.tables = tablesFrom(await this.deps.tables(locationId));
    } catch {
      console.warn('Dine-in capacity refresh failed');
      this.tables = [];
    } finally {
      this.tablesLoading = false;
    }
    this.#followCapacity();
  }

  // A full room moves an unsubmitted dine-in tab to takeaway, without its table.
  #followCapacity(): void {
    const tab = this.active;
    if (!tab || !this.roomFull || tab.editingOrderId || this.cart.orderType !== ORDER_TYPE_DINE_IN) return;
    this.cart.setOrderType(ORDER_TYPE_TAKEAWAY);
    this.setTarget('', { label: '' });
  }

  // ---- the target

  setTarget(value: string, selection: SeatSelection): void {
    const id = this.activeId;
    this.#replaceTab(id, (tab) => ({ ...tab, seatValue: value, seatSelection: selection }));
    this.cart.setCustomer(selection.customerId ?? null);
    this.save();
  }

  setGuestCount(count: number): void {
    const value = Number.isInteger(count) && count >= 1 && count <= 999 ? count : 1;
    this.#replaceTab(this.activeId, (tab) => ({ ...tab, guestCount: value }));
    this.save();
  }

  setOrderType(type: number): void {
    const tab = this.active;
    if (!tab) return;
    if (type === ORDER_TYPE_DINE_IN && this.roomFull && !tab.editingOrderId) return;
    const hadTable = Boolean(tab.seatSelection.tableId);
    this.cart.setOrderType(type);
    if (hadTable && type !== ORDER_TYPE_DINE_IN) {
      this.#replaceTab(tab.id, (entry) => ({ ...entry, seatValue: '', seatSelection: { label: '' }, guestCount: 1 }));
      this.cart.setCustomer(null);
    }
    this.save();
  }

  async searchCustomers(query: string): Promise<void> {
    if (query.trim().length < 2) {
      this.customers = [];
      return;
    }
    try {
      const found = await this.deps.searchCustomers(query.trim());
      const known = new Map(this.customers.map((entry) => [entry.id, entry]));
      for (const entry of found) known.set(entry.id, entry);
      this.customers = found;
      this.#knownCustomers = [...known.values()];
    } catch {
      this.customers = [];
    }
  }

  #knownCustomers: CustomerSummary[] = [];

  get knownCustomers(): readonly CustomerSummary[] {
    return this.#knownCustomers;
  }

  // ---- the panel's acts

  get fee(): number {
    return this.settings.fee;
  }

  get total(): number {
    return grandTotal(this.cart.getTotal(), this.fee);
  }

  get unchanged(): boolean {
    const tab = this.active;
    return Boolean(tab?.editingOrderId) && sameAsSubmitted(tab!, this.liveCart());
  }

  async #payment(amount: number): Promise<OrderPaymentBody | null> {
    const { settings } = this;
    if (this.paymentMethod === 1) {
      if (settings.skipPaymentConfirmation) return { method: 1, amount, amountPaid: amount, changeAmount: 0 };
      const result = await this.deps.confirmPayment({ kind: 'cash', totalDue: amount, defaultAmount: amount, paymentLabel: 'Cash' });
      if (result?.kind !== 'cash') return null;
      return { method: 1, amount, amountPaid: result.amountPaid, changeAmount: result.changeAmount };
    }
    if (settings.skipPaymentConfirmation || !settings.requireCardLast4) return { method: 2, amount };
    const result = await this.deps.confirmPayment({ kind: 'card', totalDue: amount, paymentLabel: 'Credit card' });
    if (result?.kind !== 'card') return null;
    return { method: 2, amount, cardLast4: result.cardLast4 };
  }

  async run(action: PadAction, registerId: string, kitchenOn: boolean): Promise<void> {
    const tab = this.active;
    if (this.busy !== null || !tab) return;
    const cart = this.liveCart();
    if (cart.items.length === 0 && !tab.editingOrderId) return;
    if (action === 'kitchen' && !kitchenOn) return;
    if (action === 'submit' && tab.editingOrderId && sameAsSubmitted(tab, cart)) return;
    this.busy = action;
    this.error = '';
    try {
      await this.#perform(action, tab, cart, registerId);
    } catch (failure) {
      const settled = tab.editingOrderId ? settledRefusal(failure) : null;
      if (settled) this.#closeSettled(tab.editingOrderId!);
      this.error = settled ? settledSentence(tab.editingOrderReceipt, settled, true) : screenMessage(failure, ACTION_FAILED);
    } finally {
      this.busy = null;
      void this.refreshTables();
    }
  }

  async #perform(action: PadAction, tab: OrderTab, cart: TabCart, registerId: string): Promise<void> {
    const { orders } = this.deps;
    const selection = tab.seatSelection;
    const discount = this.cart.getEffectiveDiscount();
    const fee = this.fee;
    const linesChanged = !tab.editingOrderId || !sameLines(tab, cart);
    let payments: OrderPaymentBody[] = [];
    if (action === 'charge' && !tab.editingOrderId) {
      const payment = await this.#payment(this.total);
      if (!payment) return;
      payments = [payment];
    }
    let answer: Record<string, unknown>;
    let orderId: string;
    if (tab.editingOrderId) {
      orderId = tab.editingOrderId;
      answer = await orders.update(orderId, orderBody({ cart, discount, selection, guestCount: tab.guestCount, includeItems: linesChanged }));
    } else {
      const fingerprint = JSON.stringify([
        basketFingerprint({ registerId, customerId: selection.customerId ?? null, items: cart.items, total: this.total }),
        cart.orderType,
        selection.tableId ?? null,
        payments.length > 0,
      ]);
      const key = this.keeper.keyFor(fingerprint);
      answer = await orders.create(
        registerId,
        orderBody({ cart, discount, selection, guestCount: tab.guestCount, includeItems: true, create: { idempotencyKey: key, payments: payments.map((entry) => ({ ...entry })) } }),
      );
      this.keeper.settle(key);
      orderId = orderIdOf(answer);
    }
    const receiptNumber = receiptNumberOf(answer, orderId);
    if (action === 'charge' && tab.editingOrderId) {
      const due = Math.max(0, finiteOr0(answer.totalAmount) + fee - finiteOr0(answer.amountPaid));
      if (due > 0) {
        const payment = await this.#payment(due);
        if (!payment) return;
        const key = this.keeper.keyFor(JSON.stringify(['payment', orderId, centsOf(due)]));
        answer = await orders.recordPayments(orderId, { payments: [payment], idempotencyKey: key });
        this.keeper.settle(key);
      }
    }
    // The till's lines carry its line ids and the kitchen's progress; the cart as sent is what
    // later edits are compared with.
    const answerLines = Array.isArray(answer.items) && answer.items.length > 0 ? answer.items.map(padLineOf) : null;
    const submittedLines = !linesChanged ? tab.submittedItems : (answerLines ?? cart.items);
    const sentLines = !linesChanged ? (tab.submittedSnapshot?.items ?? cart.items) : cart.items;
    const details = { orderType: cart.orderType, guestCount: tab.guestCount, seatLabel: seatLabelOf(selection), paymentMethod: this.paymentMethod };
    if (action === 'charge') {
      await this.#printCharge(orderId, receiptNumber, padReceipt(answer, details), fee);
      this.deps.completeOrder(orderId);
      this.removeTabs((entry) => entry.id === tab.id || entry.editingOrderId === orderId);
      return;
    }
    // The charges are the till's: the pad shows the ones it stored.
    const charged = withTillCharges(cart, answer);
    if (tab.id === this.activeId) {
      const live = withTillCharges(this.liveCart(), answer);
      this.cart.setServiceChargeAmount(live.serviceChargeAmount);
      this.cart.setDeliveryCharge(live.deliveryChargeAmount);
    }
    this.#replaceTab(tab.id, (entry) => ({
      ...entry,
      editingOrderId: orderId,
      editingOrderReceipt: receiptNumber,
      submittedItems: submittedLines,
      submittedSnapshot: { ...charged, items: sentLines },
      submittedSeatSelection: { ...selection },
      submittedGuestCount: entry.guestCount,
      snapshot: entry.id === this.activeId ? this.liveCart() : withTillCharges(entry.snapshot, answer),
    }));
    this.save();
    // The till stores each new line with the kitchen's first status; the pad shows what it stored.
    void this.refreshSubmitted();
    if (action === 'kitchen') {
      const ticket = kitchenTicketOf({
        orderId,
        receiptNumber,
        now: new Date(this.deps.now()),
        seatLabel: seatLabelOf(selection),
        orderTypeLabel: orderTypeLabel(cart.orderType),
        lines: linesChanged ? cart.items : tab.submittedItems,
        answer,
      });
      // The till's ticket of a change names only what the kitchen has not been told of.
      if (ticket.items.length > 0) this.kitchenTicket = ticket;
      else this.deps.notify({ title: 'Nothing new for the kitchen', message: NOTHING_NEW_FOR_KITCHEN, severity: 'info', category: 'system', actionable: false });
    } else if (action === 'customer') {
      await this.#printBill(orderId, receiptNumber, padReceipt(answer, details));
    }
  }

  async #printBill(orderId: string, receiptNumber: string, receipt: ReceiptDocument): Promise<void> {
    try {
      await this.deps.printReceipt(orderId, { receipt, restaurant: true });
    } catch (failure) {
      this.deps.notify({
        title: 'Customer bill did not print',
        message: `Bill ${receiptNumber} is on screen, but the printer did not print it. ${printDetail(failure)}`,
        severity: 'warning',
        category: 'fiscal-printer',
        actionable: false,
      });
    }
    let shown = receipt;
    try {
      shown = await this.deps.readReceipt(orderId);
    } catch {
      // The built bill stands in.
    }
    void this.deps.openReceiptDialog({ receipt: shown, paperWidthMm: 80, openCashDrawer: false, currency: this.settings.currency, restaurant: true });
  }

  async #printCharge(orderId: string, receiptNumber: string, built: ReceiptDocument, fee: number): Promise<void> {
    const due = finiteOr0(built.total) + fee;
    const receipt = { ...built, amountPaid: Math.max(finiteOr0(built.amountPaid), due) };
    let show = false;
    try {
      const answer = await this.deps.printReceipt(orderId, { receipt, restaurant: true, openCashDrawer: true });
      show = answer.skipped === true;
    } catch (failure) {
      show = true;
      this.deps.notify({
        title: 'Fiscal receipt did not print',
        message: `Checkout ${receiptNumber} was completed, but the fiscal printer did not print the receipt. ${printDetail(failure)}`,
        severity: 'error',
        category: 'fiscal-printer',
        actionable: true,
        actionLabel: 'Open orders',
        actionPath: '/dashboard/orders',
      });
    }
    if (show) {
      void this.deps.openReceiptDialog({ receipt, paperWidthMm: 80, openCashDrawer: false, currency: this.settings.currency, restaurant: true });
    }
  }
}

export const NOTHING_NEW_FOR_KITCHEN = 'The change was saved. Every dish on this tab was sent to the kitchen before, so no kitchen ticket was printed.';

function sameLines(tab: OrderTab, cart: TabCart): boolean {
  const base = tab.submittedSnapshot?.items ?? tab.submittedItems;
  return sameAsSubmitted({ ...tab, submittedSnapshot: null, submittedItems: base }, cart);
}

function printDetail(failure: unknown): string {
  const text = failure instanceof Error ? failure.message.trim() : typeof failure === 'string' ? failure.trim() : '';
  return text || 'the printer is missing or unavailable';
}
