import { finiteOr0, roundMoney } from '../format/money';
import { fiscalReportingUsable, revenueAuthorityFee, ORDER_TYPE_DELIVERY, ORDER_TYPE_DINE_IN, ORDER_TYPE_TAKEAWAY, type CartLine, type FeeSettings } from '../checkout/cartTotals';
import type { RatioBounds } from '../checkout/panelRatio';
import { listOf, tableStatusCode } from '../floorPlan/floorPlanModel';

// The order pad's open orders: one tab each, with who it is for, its cart and what the till last
// knew of it once submitted. Everything here is plain data, saved as it stands.

export const ORDER_PAD_STATE_VERSION = 1;
export const LEGACY_STATE_KEY = 'restaurant-order-pad-state-v1';
export const CLOSE_DEFAULT_KEY = 'restaurant-order-tab-close-default-action-v1';
export const PANEL_RATIO_KEY = 'restaurant.orderpad.panel-width-ratio';
export const RESUME_TAB_PREFIX = 'order-pad-resume-';

export const ORDER_PANEL_BOUNDS: RatioBounds = {
  minPixels: 320,
  lowerCap: 0.45,
  otherPixels: 480,
  upperCap: 0.45,
  fallback: [0.18, 0.45],
  initial: 0.25,
};

// ---- restaurant settings

export interface RestaurantSettings {
  defaultOrderType: number;
  serviceChargeAmount: number;
  deliveryChargeAmount: number;
  menuTileShowPriceWithTax: boolean;
  requireCardLast4: boolean;
  skipPaymentConfirmation: boolean;
  fee: number;
  fiscal: boolean;
  currency: string;
}

export const RESTAURANT_DEFAULTS: RestaurantSettings = {
  defaultOrderType: ORDER_TYPE_DINE_IN,
  serviceChargeAmount: 0,
  deliveryChargeAmount: 0,
  menuTileShowPriceWithTax: true,
  requireCardLast4: true,
  skipPaymentConfirmation: false,
  fee: 0,
  fiscal: false,
  currency: 'PKR',
};

export const SETTINGS_MISSING = 'Restaurant checkout settings are unavailable for this register; using local defaults.';
export const SETTINGS_FAILED = 'Restaurant checkout settings could not be loaded; using local defaults.';

function recordOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function nonNegative(value: unknown): number {
  const amount = finiteOr0(value);
  return amount > 0 ? amount : 0;
}

// The register's settings as the pad uses them; `missing` says the restaurant section was not usable.
export function restaurantSettingsFrom(answer: Record<string, unknown>): { settings: RestaurantSettings; missing: boolean } {
  const payments = recordOf(answer.payments) ?? {};
  const fbr = recordOf(answer.fbr) as FeeSettings | null;
  const currency = typeof answer.defaultCurrency === 'string' && answer.defaultCurrency.trim() !== '' ? answer.defaultCurrency.trim() : 'PKR';
  const common = {
    requireCardLast4: payments.requireCardLast4 !== false,
    skipPaymentConfirmation: payments.skipPaymentConfirmation === true,
    fee: revenueAuthorityFee(fbr),
    fiscal: fiscalReportingUsable(fbr),
    currency,
  };
  const section = recordOf(answer.restaurant);
  const type = section?.defaultOrderType;
  if (!section || typeof type !== 'number' || !Number.isFinite(type)) {
    return { settings: { ...RESTAURANT_DEFAULTS, ...common }, missing: true };
  }
  return {
    settings: {
      defaultOrderType: type,
      serviceChargeAmount: nonNegative(section.serviceChargeAmount),
      deliveryChargeAmount: nonNegative(section.deliveryChargeAmount),
      menuTileShowPriceWithTax: section.menuTileShowPriceWithTax !== false,
      ...common,
    },
    missing: false,
  };
}

// ---- order types

export const ORDER_TYPE_BUTTONS = [
  { type: ORDER_TYPE_DINE_IN, label: 'Dine-In' },
  { type: ORDER_TYPE_TAKEAWAY, label: 'Takeaway' },
  { type: ORDER_TYPE_DELIVERY, label: 'Delivery' },
] as const;

export function orderTypeLabel(type: unknown): string {
  return ORDER_TYPE_BUTTONS.find((button) => button.type === type)?.label ?? 'Order';
}

function titleTypeLabel(type: unknown): string {
  if (type === ORDER_TYPE_DINE_IN) return 'Dine IN';
  if (type === ORDER_TYPE_TAKEAWAY) return 'TakeAway';
  if (type === ORDER_TYPE_DELIVERY) return 'Delivery';
  return 'Order';
}

// ---- order target

export interface SeatSelection {
  tableId?: string;
  customerId?: string;
  guestName?: string;
  label: string;
}

export interface NamedEntry {
  id: string;
  name: string;
}

export function tableValue(tableId: string): string {
  return `t:${tableId}`;
}

export function customerValue(customerId: string): string {
  return `c:${customerId}`;
}

export function guestValue(name: string): string {
  return `g:${encodeURIComponent(name)}`;
}

function decodedGuest(rest: string): string {
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

export function selectionFor(value: string, tables: readonly NamedEntry[], customers: readonly NamedEntry[]): SeatSelection {
  if (value.startsWith('t:')) {
    const tableId = value.slice(2);
    return { tableId, label: tables.find((table) => table.id === tableId)?.name || 'Table' };
  }
  if (value.startsWith('c:')) {
    const customerId = value.slice(2);
    return { customerId, label: customers.find((customer) => customer.id === customerId)?.name || 'Guest' };
  }
  if (value.startsWith('g:')) {
    const guestName = decodedGuest(value.slice(2));
    return { guestName, label: guestName };
  }
  return { label: '' };
}

export function seatLabelOf(selection: SeatSelection | null | undefined): string | null {
  if (!selection) return null;
  if (selection.tableId) {
    const label = (selection.label ?? '').trim();
    if (label === '') return 'Table';
    return /^table\b/i.test(label) ? label : `Table ${label}`;
  }
  if (selection.customerId) return (selection.label ?? '').trim() || null;
  if (selection.guestName !== undefined) return selection.guestName.trim() || null;
  return null;
}

export function selectionFilled(selection: SeatSelection | null | undefined): boolean {
  return Boolean(selection && (selection.tableId || selection.customerId || (selection.guestName ?? '').trim() !== ''));
}

// ---- tabs

export interface PadModifier {
  modifierId: string;
  name: string;
  priceDelta: number;
  [key: string]: unknown;
}

export interface PadLine extends CartLine {
  kitchenStatus?: number;
  [key: string]: unknown;
}

export interface TabCart {
  items: PadLine[];
  discountAmount: number;
  discountPercent: number;
  customerId: string | null;
  orderType: number;
  serviceChargeAmount: number;
  deliveryChargeAmount: number;
}

export interface OrderTab {
  id: string;
  createdAt: number;
  seatValue: string;
  seatSelection: SeatSelection;
  guestCount: number;
  editingOrderId: string | null;
  editingOrderReceipt: string;
  submittedItems: PadLine[];
  submittedSnapshot: TabCart | null;
  submittedSeatSelection: SeatSelection | null;
  submittedGuestCount: number | null;
  snapshot: TabCart;
}

export interface OrderPadState {
  version: number;
  activeOrderTabId: string;
  orderTabs: OrderTab[];
}

export interface TabDefaults {
  orderType: number;
  serviceChargeAmount: number;
  deliveryChargeAmount: number;
}

export function defaultsOf(settings: RestaurantSettings): TabDefaults {
  return {
    orderType: settings.defaultOrderType,
    serviceChargeAmount: settings.serviceChargeAmount,
    deliveryChargeAmount: settings.deliveryChargeAmount,
  };
}

export function newTabId(now: number, random: (length: number) => string): string {
  return `order-pad-${now}-${random(6)}`;
}

export function emptyCart(defaults: TabDefaults): TabCart {
  return { items: [], discountAmount: 0, discountPercent: 0, customerId: null, ...defaults };
}

export function newTab(id: string, now: number, defaults: TabDefaults): OrderTab {
  return {
    id,
    createdAt: now,
    seatValue: '',
    seatSelection: { label: '' },
    guestCount: 1,
    editingOrderId: null,
    editingOrderReceipt: '',
    submittedItems: [],
    submittedSnapshot: null,
    submittedSeatSelection: null,
    submittedGuestCount: null,
    snapshot: emptyCart(defaults),
  };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function firstNonBlank(record: Record<string, unknown>, keys: readonly string[]): string | null {
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'string' && value.trim() !== '') return value;
  }
  return null;
}

const CODE_KEYS = ['itemCode', 'sku', 'code', 'item_code', 'itemSku', 'productSku'] as const;

function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// One line of a cart or of an order as the till answers it, in the pad's shape.
export function padLineOf(raw: unknown): PadLine {
  const record = recordOf(raw) ?? {};
  const productId = text(record.productId).trim() !== '' ? text(record.productId) : 'unknown-product';
  const quantity = Math.max(1, Math.floor(finiteOr0(record.quantity)));
  const unitPrice = finiteOr0(record.unitPrice);
  const name = firstNonBlank(record, ['productName', 'name']) ?? 'Unnamed product';
  const modifiers: PadModifier[] = Array.isArray(record.modifiers)
    ? record.modifiers.map((entry) => {
        const modifier = recordOf(entry) ?? {};
        return { modifierId: text(modifier.modifierId), name: text(modifier.name), priceDelta: finiteOr0(modifier.priceDelta) };
      })
    : [];
  const line: PadLine = {
    id: text(record.id).trim() !== '' ? text(record.id) : productId,
    productId,
    itemCode: firstNonBlank(record, CODE_KEYS),
    productName: name,
    unitPrice,
    quantity,
    taxRate: finiteOr0(record.taxRate),
    productTaxRate: finiteOrNull(record.productTaxRate),
    lineTotal: finiteOrNull(record.lineTotal) ?? unitPrice * quantity,
    modifiers,
    modifierTotal: finiteOr0(record.modifierTotal),
  };
  const status = finiteOrNull(record.kitchenStatus) ?? finiteOrNull(record.status);
  if (status !== null && status > 0) line.kitchenStatus = status;
  return line;
}

function cartOf(raw: unknown, defaults: TabDefaults): TabCart {
  const record = recordOf(raw) ?? {};
  const type = finiteOrNull(record.orderType);
  const charge = (value: unknown, fallback: number) => {
    const amount = finiteOrNull(value);
    return amount !== null && amount >= 0 ? amount : fallback;
  };
  return {
    items: Array.isArray(record.items) ? record.items.map(padLineOf) : [],
    discountAmount: finiteOr0(record.discountAmount),
    discountPercent: finiteOr0(record.discountPercent),
    customerId: text(record.customerId) || null,
    orderType: type !== null && type > 0 ? type : defaults.orderType,
    serviceChargeAmount: charge(record.serviceChargeAmount, defaults.serviceChargeAmount),
    deliveryChargeAmount: charge(record.deliveryChargeAmount, defaults.deliveryChargeAmount),
  };
}

function selectionOf(raw: unknown): SeatSelection | null {
  const record = recordOf(raw);
  if (!record) return null;
  const selection: SeatSelection = { label: text(record.label) };
  if (text(record.tableId)) selection.tableId = text(record.tableId);
  if (text(record.customerId)) selection.customerId = text(record.customerId);
  if (typeof record.guestName === 'string') selection.guestName = record.guestName;
  return selection;
}

export function guestCountOf(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= 999 ? value : 1;
}

function repairTab(raw: Record<string, unknown>, defaults: TabDefaults, now: number): OrderTab {
  const editing = text(raw.editingOrderId).trim();
  const submittedCount = finiteOrNull(raw.submittedGuestCount);
  return {
    id: text(raw.id),
    createdAt: finiteOrNull(raw.createdAt) ?? now,
    seatValue: text(raw.seatValue),
    seatSelection: selectionOf(raw.seatSelection) ?? { label: '' },
    guestCount: guestCountOf(raw.guestCount),
    editingOrderId: editing || null,
    editingOrderReceipt: text(raw.editingOrderReceipt),
    submittedItems: Array.isArray(raw.submittedItems) ? raw.submittedItems.map(padLineOf) : [],
    submittedSnapshot: recordOf(raw.submittedSnapshot) ? cartOf(raw.submittedSnapshot, defaults) : null,
    submittedSeatSelection: selectionOf(raw.submittedSeatSelection),
    submittedGuestCount: submittedCount === null ? null : guestCountOf(submittedCount),
    snapshot: cartOf(raw.snapshot, defaults),
  };
}

// A saved state as the pad can use it, or null when it holds no tab with an id.
export function repairState(raw: unknown, defaults: TabDefaults, now: number): OrderPadState | null {
  const record = recordOf(raw);
  if (!record || !Array.isArray(record.orderTabs)) return null;
  const tabs = record.orderTabs
    .map((entry) => recordOf(entry))
    .filter((entry): entry is Record<string, unknown> => entry !== null && text(entry.id).trim() !== '')
    .map((entry) => repairTab(entry, defaults, now));
  if (tabs.length === 0) return null;
  const active = text(record.activeOrderTabId);
  return {
    version: ORDER_PAD_STATE_VERSION,
    activeOrderTabId: tabs.some((tab) => tab.id === active) ? active : tabs[0].id,
    orderTabs: tabs,
  };
}

// "R-7.Dine IN.Table 5" once submitted; "Table 5.Dine-In" before; else "Order <position>".
export function tabTitle(tab: OrderTab, index: number, orderType: number = tab.snapshot.orderType): string {
  const seat = seatLabelOf(tab.seatSelection);
  if (tab.editingOrderId) {
    const number = tab.editingOrderReceipt || tab.editingOrderId;
    return [number, titleTypeLabel(orderType), seat ?? 'Guest'].join('.');
  }
  if (seat) return `${seat}.${orderTypeLabel(orderType)}`;
  return `Order ${index + 1}`;
}

export function itemCount(items: ReadonlyArray<Pick<CartLine, 'quantity'>>): number {
  return items.reduce((sum, line) => sum + finiteOr0(line.quantity), 0);
}

// ---- comparing with what was submitted

const byProduct = (a: PadLine, b: PadLine) => (a.productId < b.productId ? -1 : a.productId > b.productId ? 1 : 0);

function lineFacts(items: readonly PadLine[]): string {
  return JSON.stringify(
    [...items]
      .sort(byProduct)
      .map((line) => [line.productId, line.itemCode ?? null, line.productName, line.unitPrice, line.quantity, line.taxRate, line.lineTotal]),
  );
}

export function linesEqual(a: readonly PadLine[], b: readonly PadLine[]): boolean {
  return lineFacts(a) === lineFacts(b);
}

// Whether the tab holds nothing the till does not already have.
export function sameAsSubmitted(tab: OrderTab, cart: TabCart): boolean {
  const submitted = tab.submittedSnapshot;
  if (!submitted) return linesEqual(cart.items, tab.submittedItems);
  if (!linesEqual(cart.items, submitted.items)) return false;
  const before = tab.submittedSeatSelection;
  return (
    cart.discountAmount === submitted.discountAmount &&
    cart.discountPercent === submitted.discountPercent &&
    (cart.customerId ?? null) === (submitted.customerId ?? null) &&
    cart.orderType === submitted.orderType &&
    cart.serviceChargeAmount === submitted.serviceChargeAmount &&
    cart.deliveryChargeAmount === submitted.deliveryChargeAmount &&
    (tab.seatSelection.tableId ?? null) === (before?.tableId ?? null) &&
    (tab.seatSelection.customerId ?? null) === (before?.customerId ?? null) &&
    seatLabelOf(tab.seatSelection) === seatLabelOf(before) &&
    tab.guestCount === tab.submittedGuestCount
  );
}

// Whether the kitchen's view of the lines moved: product, quantity or kitchen status.
export function kitchenLinesDiffer(a: readonly PadLine[], b: readonly PadLine[]): boolean {
  const facts = (items: readonly PadLine[]) =>
    JSON.stringify([...items].sort(byProduct).map((line) => [line.productId, line.quantity, line.kitchenStatus ?? 0]));
  return facts(a) !== facts(b);
}

// ---- the order body

export interface OrderBodyInput {
  cart: TabCart;
  discount: number;
  selection: SeatSelection;
  guestCount: number;
  includeItems: boolean;
  // A new order's key and its payments (none, or the charge's one).
  create?: { idempotencyKey: string; payments: Record<string, unknown>[] };
}

// How the till holds an order a tab edits: open, or settled (paid, or voided before or after
// payment) on another screen or till. A tab never changes a settled order.
export type SettledAs = 'paid' | 'cancelled';
const ORDER_PAID = 1;
const ORDER_VOIDED = 2;

export function settledAs(order: Record<string, unknown>): SettledAs | null {
  const status = finiteOrNull(order.status);
  if (status === ORDER_PAID) return 'paid';
  if (status === ORDER_VOIDED) return 'cancelled';
  return null;
}

// The till's refusal to change an order it holds as settled, from a failed update.
export function settledRefusal(failure: unknown): SettledAs | null {
  const response = recordOf(recordOf(failure)?.response);
  if (response?.status !== 409) return null;
  const code = recordOf(response.data)?.error;
  if (code === 'order_already_paid') return 'paid';
  if (code === 'order_voided') return 'cancelled';
  return null;
}

export function settledSentence(receipt: string, settled: SettledAs, sent: boolean): string {
  const what = receipt === '' ? 'This order' : `Order ${receipt}`;
  const outcome = sent ? 'so this change was not made and its tab is closed' : 'so its tab is closed';
  return `${what} was ${settled} on another screen or till, ${outcome}. Start a new order for anything still to serve.`;
}

export function orderLineBody(line: PadLine): Record<string, unknown> {
  return {
    id: line.id,
    productId: line.productId,
    itemCode: line.itemCode,
    productName: line.productName,
    name: line.productName,
    unitPrice: line.unitPrice,
    quantity: line.quantity,
    taxRate: line.taxRate,
    lineTotal: line.lineTotal,
    modifiers: line.modifiers ?? [],
    modifierTotal: line.modifierTotal ?? 0,
  };
}

// The cart with the charge its order type carries as the till settled it (a cashier's tab keeps
// its charge, a dine-in or delivery takes at least the set one), so the pad shows what the order
// comes to. A charge the type does not carry stays as the cart holds it, for a later change of
// type; an answer without the figure leaves the cart as it is.
export function withTillCharges(cart: TabCart, answer: Record<string, unknown>): TabCart {
  const settled = (value: unknown, held: number) => {
    const amount = finiteOrNull(value);
    return amount !== null && amount >= 0 ? amount : held;
  };
  if (cart.orderType === ORDER_TYPE_DINE_IN) {
    return { ...cart, serviceChargeAmount: settled(answer.serviceChargeAmount, cart.serviceChargeAmount) };
  }
  if (cart.orderType === ORDER_TYPE_DELIVERY) {
    return { ...cart, deliveryChargeAmount: settled(answer.deliveryChargeAmount, cart.deliveryChargeAmount) };
  }
  return cart;
}

export function orderBody(input: OrderBodyInput): Record<string, unknown> {
  const { cart, selection } = input;
  const body: Record<string, unknown> = {
    discountAmount: input.discount,
    orderType: cart.orderType,
    serviceChargeAmount: cart.orderType === ORDER_TYPE_DINE_IN ? cart.serviceChargeAmount : 0,
    deliveryChargeAmount: cart.orderType === ORDER_TYPE_DELIVERY ? cart.deliveryChargeAmount : 0,
    customerId: selection.customerId ?? null,
    diningTableId: selection.tableId ?? null,
    guestCount: cart.orderType === ORDER_TYPE_DINE_IN ? input.guestCount : null,
    seatLabel: seatLabelOf(selection),
  };
  if (input.includeItems) body.items = cart.items.map(orderLineBody);
  if (input.create) {
    body.idempotencyKey = input.create.idempotencyKey;
    body.payments = input.create.payments;
  }
  return body;
}

export function orderIdOf(answer: Record<string, unknown>): string {
  return text(answer.id) || text(answer.orderId);
}

export function receiptNumberOf(answer: Record<string, unknown>, orderId: string): string {
  return text(answer.receiptNumber) || orderId.slice(0, 8);
}

export function centsOf(amount: number): number {
  return Math.round(roundMoney(amount) * 100);
}

// ---- storage

export interface StateKeyParts {
  tenantId: string;
  createdStamp: string;
  locationId: string;
  registerId: string;
}

const part = (value: string) => encodeURIComponent(value.trim());

// The local-storage key of one terminal's tabs; null while any part is unknown.
export function padStorageKey(prefix: string, parts: StateKeyParts): string | null {
  const values = [parts.tenantId, parts.createdStamp, parts.locationId, parts.registerId];
  if (values.some((value) => value.trim() === '')) return null;
  return prefix + values.map(part).join(':');
}

export function memoryKey(parts: StateKeyParts): string {
  return [parts.tenantId, parts.locationId, parts.registerId].map(part).join(':');
}

function firstTextOf(...values: unknown[]): string {
  for (const value of values) {
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return '';
}

// Tenant and database stamp from the onboarding status, else from the signed-in user.
export function tenantParts(status: Record<string, unknown> | null | undefined, user: Record<string, unknown> | null | undefined): { tenantId: string; createdStamp: string } {
  const tenant = recordOf(user?.tenant) ?? {};
  const tenantId = firstTextOf(status?.tenantId, user?.tenantId, user?.TenantId, tenant.tenantId, tenant.id);
  const stamp = firstTextOf(status?.createdAt, tenant.createdAt, tenant.created_at, user?.tenantCreatedAt, user?.tenant_created_at);
  return { tenantId, createdStamp: stamp || (tenantId ? `web:${tenantId}` : '') };
}

// ---- dining room

export interface TableEntry extends NamedEntry {
  status: number;
  currentOrderId: string | null;
}

export function tablesFrom(answer: unknown): TableEntry[] {
  return listOf(answer)
    .map((entry) => recordOf(entry))
    .filter((entry): entry is Record<string, unknown> => entry !== null && text(entry.id) !== '')
    .map((entry) => ({
      id: text(entry.id),
      name: text(entry.name) || text(entry.tableName) || 'Table',
      status: tableStatusCode(entry.status),
      currentOrderId: text(entry.currentOrderId) || null,
    }));
}

export function diningRoomFull(tables: readonly TableEntry[]): boolean {
  return tables.length > 0 && tables.every((table) => table.status === 2 || table.currentOrderId !== null);
}
