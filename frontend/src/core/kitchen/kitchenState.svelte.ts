import { SvelteSet } from 'svelte/reactivity';
import { screenMessage } from '../api/errorMessages';
import type { KitchenApi } from '../api/resources/kitchen';
import type { OrdersApi } from '../api/resources/orders';
import {
  ALL_STATIONS,
  ITEM_FAILED,
  LOAD_FAILED,
  STATUS_SERVED,
  stationNumber,
  TICKET_FAILED,
  ticketsFrom,
  ticketsFromOpenOrders,
  visibleTickets,
  type KitchenLine,
  type KitchenTicket,
} from './kitchenTickets';

// The kitchen display's state: the tickets of the chosen station, loaded again every 10 s, and
// the statuses the cook sets from here.

export const REFRESH_MS = 10_000;
export const OPEN_ORDER_LIMIT = 200;

export interface KitchenDeps {
  kitchen: KitchenApi;
  orders: Pick<OrdersApi, 'openForRegister'>;
  // Marks the line or ticket just changed.
  highlight(id: string): void;
  now(): number;
}

// Kept for the life of the page: the last tickets per register and station, shown at once on
// return, and the statuses asked for from this screen. A status asked for is shown only until a
// load started after its request settled answers: from then on the stored kitchen state moves
// the ticket, so a line another lane's button (or another screen) served never lingers here.
interface PendingStatus {
  status: number;
  // The first load whose answer outranks this status; Infinity while the request runs.
  untilLoad: number;
}
const ticketCache = new Map<string, KitchenTicket[]>();
const pending = new Map<string, PendingStatus>();

export function forgetKitchenState(): void {
  ticketCache.clear();
  pending.clear();
}

function cacheKey(registerId: string, station: string): string {
  return `${registerId || 'all'}:${station === ALL_STATIONS ? 'all' : station}`;
}

export class KitchenState {
  registerId = $state('');
  station = $state(ALL_STATIONS);
  tickets = $state.raw<KitchenTicket[]>([]);
  error = $state('');
  // A load started by "Refresh" runs.
  refreshing = $state(false);
  now = $state(0);
  // Raised with every override, so the shown lines are worked out again.
  #overridesChanged = $state(0);
  readonly busyLines = new SvelteSet<string>();
  readonly busyOrders = new SvelteSet<string>();
  readonly #deps: KitchenDeps;
  #seq = 0;

  constructor(deps: KitchenDeps) {
    this.#deps = deps;
    this.now = deps.now();
  }

  get shown(): KitchenTicket[] {
    void this.#overridesChanged;
    const overrides = new Map<string, number>();
    for (const [lineId, entry] of pending) overrides.set(lineId, entry.status);
    return visibleTickets(this.tickets, overrides, stationNumber(this.station));
  }

  // The register chosen in the header, and the screen opened for it.
  open(registerId: string): Promise<void> {
    this.registerId = registerId;
    return this.#showCachedAndLoad();
  }

  setStation(station: string): Promise<void> {
    this.station = station;
    return this.#showCachedAndLoad();
  }

  #showCachedAndLoad(): Promise<void> {
    this.tickets = ticketCache.get(cacheKey(this.registerId, this.station)) ?? [];
    return this.load();
  }

  // The kitchen's tickets of the station; when they hold none, the register's open orders. The
  // result replaces the shown tickets and the cache entry.
  async load(manual = false): Promise<void> {
    const seq = ++this.#seq;
    const registerId = this.registerId;
    const station = this.station;
    if (manual) this.refreshing = true;
    let failure: unknown = null;
    let tickets: KitchenTicket[] = [];
    try {
      tickets = ticketsFrom(await this.#deps.kitchen.tickets(stationNumber(station)), this.#deps.now());
    } catch (error) {
      failure = error;
    }
    try {
      if (tickets.length === 0 && registerId !== '') {
        tickets = ticketsFromOpenOrders(await this.#deps.orders.openForRegister(registerId, OPEN_ORDER_LIMIT), this.#deps.now());
      }
    } catch (error) {
      failure ??= error;
    }
    if (seq !== this.#seq) return;
    this.now = this.#deps.now();
    if (manual) this.refreshing = false;
    if (failure !== null && tickets.length === 0) {
      this.error = screenMessage(failure, LOAD_FAILED);
      return;
    }
    this.error = failure !== null ? screenMessage(failure, LOAD_FAILED) : '';
    this.tickets = tickets;
    ticketCache.set(cacheKey(registerId, station), tickets);
    this.#dropAnswered(seq);
  }

  // The statuses whose requests settled before load `seq` started: its answer holds them.
  #dropAnswered(seq: number): void {
    let dropped = false;
    for (const [lineId, entry] of pending) {
      if (entry.untilLoad > seq) continue;
      pending.delete(lineId);
      dropped = true;
    }
    if (dropped) this.#overridesChanged += 1;
  }

  // The clock the ages are counted against.
  tick(): void {
    this.now = this.#deps.now();
  }

  #override(lineIds: readonly string[], status: number): PendingStatus[] {
    const entries = lineIds.map((lineId) => {
      const entry = { status, untilLoad: Infinity };
      pending.set(lineId, entry);
      return entry;
    });
    this.#overridesChanged += 1;
    return entries;
  }

  // The request ran (or failed): the next load to start tells what the store holds.
  async #settle(entries: readonly PendingStatus[]): Promise<void> {
    for (const entry of entries) entry.untilLoad = this.#seq + 1;
    await this.load();
  }

  async advanceLine(line: KitchenLine, status: number): Promise<void> {
    if (this.busyLines.has(line.orderItemId)) return;
    const entries = this.#override([line.orderItemId], status);
    this.busyLines.add(line.orderItemId);
    let failure: unknown = null;
    try {
      await this.#deps.kitchen.setItemStatus(line.orderItemId, status);
    } catch (error) {
      failure = error;
    } finally {
      this.busyLines.delete(line.orderItemId);
    }
    if (failure === null) this.#deps.highlight(line.orderItemId);
    await this.#settle(entries);
    if (failure !== null) this.error = screenMessage(failure, ITEM_FAILED);
  }

  // Every line of the order takes `status`, in every lane: the till bumps the whole order.
  async bump(ticket: KitchenTicket, status: number = STATUS_SERVED): Promise<void> {
    if (this.busyOrders.has(ticket.orderId)) return;
    const lineIds = new Set(ticket.items.map((line) => line.orderItemId));
    for (const loaded of this.tickets) {
      if (loaded.orderId === ticket.orderId) for (const line of loaded.items) lineIds.add(line.orderItemId);
    }
    const entries = this.#override([...lineIds], status);
    this.busyOrders.add(ticket.orderId);
    let failure: unknown = null;
    try {
      await this.#deps.kitchen.bump(ticket.orderId, status);
    } catch (error) {
      failure = error;
    } finally {
      this.busyOrders.delete(ticket.orderId);
    }
    if (failure === null) this.#deps.highlight(ticket.orderId);
    await this.#settle(entries);
    if (failure !== null) this.error = screenMessage(failure, TICKET_FAILED);
  }
}
