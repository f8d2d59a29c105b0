// The kitchen display's tickets: the lines of open orders by status and station, read from the
// kitchen's answer or, when that has none, from the register's open orders.

export const STATUS_NEW = 1;
export const STATUS_COOKING = 2;
export const STATUS_READY = 3;
export const STATUS_SERVED = 4;
export const LATE_MINUTES = 18;

export const STATUS_LABELS: Readonly<Record<number, string>> = { 1: 'New', 2: 'Cooking', 3: 'Ready', 4: 'Served' };
export const LANES = [STATUS_NEW, STATUS_COOKING, STATUS_READY] as const;
export const EMPTY_LANE: Readonly<Record<number, string>> = { 1: 'No new items.', 2: 'No cooking items.', 3: 'No ready items.' };

export const ALL_STATIONS = 'all';
export const STATIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: ALL_STATIONS, label: 'All stations' },
  { value: '1', label: 'Hot line' },
  { value: '2', label: 'Grill' },
  { value: '3', label: 'Cold / salad' },
  { value: '4', label: 'Bar' },
  { value: '5', label: 'Dessert' },
];

export const LOAD_FAILED = 'Failed to load kitchen tickets.';
export const ITEM_FAILED = 'Could not update item status.';
export const TICKET_FAILED = 'Could not update ticket status.';

export interface KitchenLine {
  orderItemId: string;
  itemCode: string;
  productName: string;
  quantity: number;
  course: number;
  seat: number | null;
  station: number | null;
  status: number;
  notes: string | null;
  modifiers: string[];
}

export interface KitchenTicket {
  orderId: string;
  receiptNumber: string | null;
  diningTableId: string | null;
  tableName: string | null;
  seatLabel: string | null;
  // Milliseconds since the epoch.
  createdAt: number;
  items: KitchenLine[];
}

function text(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function textOrNull(value: unknown): string | null {
  return text(value) || null;
}

function firstText(...values: unknown[]): string {
  for (const value of values) {
    const found = text(value);
    if (found !== '') return found;
  }
  return '';
}

function numberOrNull(value: unknown): number | null {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : null;
}

function atLeastOne(value: unknown): number {
  const number = numberOrNull(value);
  return number !== null && number >= 1 ? number : 1;
}

// A time as milliseconds: a number as it is, a date text parsed; `now` otherwise.
export function timeOf(value: unknown, now: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return now;
}

function modifierNames(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .map((entry) => (typeof entry === 'string' ? entry.trim() : text((entry as { name?: unknown } | null)?.name)))
    .filter((name) => name !== '');
}

export function lineFrom(raw: unknown, orderId: string, position: number): KitchenLine | null {
  if (raw === null || typeof raw !== 'object') return null;
  const line = raw as Record<string, unknown>;
  const station = numberOrNull(line.station ?? line.kitchenStation);
  return {
    orderItemId: firstText(line.orderItemId, line.id) || `${orderId}:${position}`,
    itemCode: firstText(line.itemCode, line.sku, line.code, line.item_code, line.itemSku, line.productSku),
    productName: firstText(line.productName, line.name) || 'Item',
    quantity: atLeastOne(line.quantity ?? line.qty),
    course: atLeastOne(line.course),
    seat: numberOrNull(line.seat),
    station,
    status: atLeastOne(line.kitchenStatus ?? line.status),
    notes: textOrNull(line.notes),
    modifiers: modifierNames(line.modifiers),
  };
}

// One ticket of either answer; null without an order id, a line list or any usable line.
function ticketFrom(raw: unknown, now: number, receiptFallback: boolean): KitchenTicket | null {
  if (raw === null || typeof raw !== 'object') return null;
  const entry = raw as Record<string, unknown>;
  const orderId = typeof entry.orderId === 'string' && entry.orderId !== '' ? entry.orderId : typeof entry.id === 'string' ? entry.id : '';
  if (orderId === '' || !Array.isArray(entry.items)) return null;
  const items = entry.items.map((line, index) => lineFrom(line, orderId, index)).filter((line): line is KitchenLine => line !== null);
  if (items.length === 0) return null;
  return {
    orderId,
    receiptNumber: textOrNull(entry.receiptNumber) ?? (receiptFallback ? orderId.slice(0, 8) : null),
    diningTableId: textOrNull(entry.diningTableId),
    tableName: textOrNull(entry.tableName),
    seatLabel: textOrNull(entry.seatLabel),
    createdAt: timeOf(entry.createdAt, now),
    items,
  };
}

function listOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  const items = (data as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? items : [];
}

export function ticketsFrom(data: unknown, now: number): KitchenTicket[] {
  return listOf(data)
    .map((entry) => ticketFrom(entry, now, false))
    .filter((ticket): ticket is KitchenTicket => ticket !== null);
}

// The register's open orders as tickets, when the kitchen answer has none.
export function ticketsFromOpenOrders(data: unknown, now: number): KitchenTicket[] {
  return listOf(data)
    .map((entry) => ticketFrom(entry, now, true))
    .filter((ticket): ticket is KitchenTicket => ticket !== null);
}

export function nextStatus(status: number): number | null {
  return status >= STATUS_NEW && status < STATUS_SERVED ? status + 1 : null;
}

export function stationLabel(station: number | null): string {
  if (station === null || station <= 0) return 'Expo';
  return STATIONS.find((entry) => entry.value === String(station))?.label ?? `Station ${station}`;
}

export function stationNumber(value: string): number | undefined {
  const number = Number(value);
  return value !== ALL_STATIONS && Number.isInteger(number) && number > 0 ? number : undefined;
}

// What the screen shows: each line with this screen's override, only the chosen station's lines,
// no served lines, no empty tickets.
export function visibleTickets(tickets: readonly KitchenTicket[], overrides: ReadonlyMap<string, number>, station: number | undefined): KitchenTicket[] {
  const shown: KitchenTicket[] = [];
  for (const ticket of tickets) {
    const items = ticket.items
      .map((line) => {
        const override = overrides.get(line.orderItemId);
        return override === undefined ? line : { ...line, status: override };
      })
      .filter((line) => (station === undefined || line.station === station) && line.status < STATUS_SERVED);
    if (items.length > 0) shown.push({ ...ticket, items });
  }
  return shown;
}

// A lane's tickets, each with only its lines of the lane's status.
export function laneTickets(tickets: readonly KitchenTicket[], status: number): KitchenTicket[] {
  return tickets
    .map((ticket) => ({ ...ticket, items: ticket.items.filter((line) => line.status === status) }))
    .filter((ticket) => ticket.items.length > 0);
}

export function ticketTitle(ticket: Pick<KitchenTicket, 'tableName' | 'seatLabel' | 'receiptNumber' | 'orderId'>): string {
  return ticket.tableName ?? ticket.seatLabel ?? ticket.receiptNumber ?? `Order ${ticket.orderId.slice(0, 8)}`;
}

export function ticketSubtitle(ticket: Pick<KitchenTicket, 'receiptNumber' | 'orderId'>): string {
  return ticket.receiptNumber ?? ticket.orderId.slice(0, 12);
}

// Whole minutes since the order was made, never negative.
export function ageMinutes(createdAt: number, now: number): number {
  return Math.max(0, Math.floor((now - createdAt) / 60_000));
}

export function isLate(createdAt: number, now: number): boolean {
  return ageMinutes(createdAt, now) >= LATE_MINUTES;
}

export interface KitchenFigures {
  tickets: number;
  items: number;
  new: number;
  cooking: number;
  ready: number;
  late: number;
}

export function kitchenFigures(tickets: readonly KitchenTicket[], now: number): KitchenFigures {
  const lines = tickets.flatMap((ticket) => ticket.items);
  const count = (status: number) => lines.filter((line) => line.status === status).length;
  return {
    tickets: tickets.length,
    items: lines.length,
    new: count(STATUS_NEW),
    cooking: count(STATUS_COOKING),
    ready: count(STATUS_READY),
    late: tickets.filter((ticket) => isLate(ticket.createdAt, now)).length,
  };
}

// The line's second row: station and course, and the seat when set.
export function lineDetail(line: KitchenLine): string {
  const seat = line.seat !== null ? ` · Seat ${line.seat}` : '';
  return `${stationLabel(line.station)} · Course ${line.course}${seat}`;
}
