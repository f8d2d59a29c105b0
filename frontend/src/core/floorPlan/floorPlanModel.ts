import { finiteOr0 } from '../format/money';
import { randomBase36 } from '../ids/randomBase36';

// The floor plan's records as the screen works with them: tables, seating areas and the open
// checks of the selected register, read leniently from the till's answers. Positions and sizes
// are grid units (10 px at zoom 1).

export type TableShape = 'rectangle' | 'square' | 'round';

export const STATUS_AVAILABLE = 1;
export const STATUS_OCCUPIED = 2;
export const STATUS_RESERVED = 3;
export const STATUS_CLEANING = 4;

export const STATUS_LABELS: Readonly<Record<number, string>> = {
  [STATUS_AVAILABLE]: 'Available',
  [STATUS_OCCUPIED]: 'Occupied',
  [STATUS_RESERVED]: 'Reserved',
  [STATUS_CLEANING]: 'Cleaning',
};

export const DEFAULT_FLOOR = 'Main floor';
export const DEFAULT_AREA = 'Main dining';

export interface FloorTable {
  id: string;
  locationId: string;
  name: string;
  capacity: number;
  floorName: string;
  areaName: string;
  layoutX: number;
  layoutY: number;
  layoutWidth: number;
  layoutHeight: number;
  rotation: number;
  shape: TableShape;
  status: number;
  currentOrderId: string | null;
  isActive: boolean;
}

export interface FloorArea {
  id: string;
  locationId: string;
  floorName: string;
  name: string;
  layoutX: number;
  layoutY: number;
  layoutWidth: number;
  layoutHeight: number;
  color: string;
  isActive: boolean;
}

export interface OpenOrderItem {
  productName: string;
  quantity: number;
}

export interface OpenOrder {
  id: string;
  receiptNumber: string;
  createdAt: string;
  orderType: unknown;
  status: unknown;
  totalAmount: number;
  amountPaid: number;
  diningTableId: string | null;
  seatLabel: string;
  tableName: string;
  items: OpenOrderItem[];
}

// A table as the screen shows it: an open check makes it occupied whatever was stored.
export interface TableView {
  table: FloorTable;
  order: OpenOrder | null;
  // Whole minutes since the check was opened; 0 without one.
  minutes: number;
}

type Raw = Record<string, unknown>;

// The list of an answer: a bare array, or one under `items`, `data` or `rows`.
export function listOf(data: unknown): unknown[] {
  if (Array.isArray(data)) return data;
  if (data !== null && typeof data === 'object') {
    for (const key of ['items', 'data', 'rows']) {
      const inner = (data as Raw)[key];
      if (Array.isArray(inner)) return inner;
    }
  }
  return [];
}

function isRecord(value: unknown): value is Raw {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function textOr(value: unknown, fallback: string): string {
  return text(value) || fallback;
}

// A finite number, or a numeric text; else the fallback.
function numberOr(value: unknown, fallback: number): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : fallback;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value);
    return Number.isFinite(number) ? number : fallback;
  }
  return fallback;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// 1 Available, 2 Occupied, 3 Reserved, 4 Cleaning; words as the older records stored them.
export function tableStatusCode(value: unknown): number {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 1 && value <= 4 ? value : STATUS_AVAILABLE;
  const word = text(value).toLowerCase();
  if (/^[1-4]$/.test(word)) return Number(word);
  if (word === 'occupied' || word === 'seated') return STATUS_OCCUPIED;
  if (word === 'reserved') return STATUS_RESERVED;
  if (word === 'cleaning' || word === 'dirty') return STATUS_CLEANING;
  return STATUS_AVAILABLE;
}

// Where a table without an area of its own sits, by the words of its name.
export function areaNameFromTableName(name: string): string {
  const lower = name.toLowerCase();
  if (lower.includes('bar')) return 'Bar';
  if (/patio|terrace|garden/.test(lower)) return 'Outdoor';
  if (/family|private/.test(lower)) return 'Private dining';
  return DEFAULT_AREA;
}

export function tableShapeOf(value: unknown): TableShape {
  return value === 'square' || value === 'round' ? value : 'rectangle';
}

// `index` is the entry's place in the answer; it spreads tables without a position on a grid.
export function normalizeTable(raw: unknown, index: number): FloorTable | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id.trim() === '') return null;
  const id = raw.id;
  const name = textOr(raw.name, `Table ${id.slice(0, 4)}`);
  const shape = tableShapeOf(raw.shape);
  const layoutWidth = clamp(numberOr(raw.layoutWidth, 16), 8, 40);
  const layoutHeight = clamp(numberOr(raw.layoutHeight, shape === 'round' ? layoutWidth : 13), 8, 40);
  return {
    id,
    locationId: text(raw.locationId),
    name,
    capacity: Math.max(1, Math.round(numberOr(raw.capacity, 4))),
    floorName: textOr(raw.floorName, DEFAULT_FLOOR),
    areaName: textOr(raw.areaName, areaNameFromTableName(name)),
    layoutX: Math.max(0, numberOr(raw.layoutX, 8 + (index % 4) * 20)),
    layoutY: Math.max(0, numberOr(raw.layoutY, 12 + Math.floor(index / 4) * 22)),
    layoutWidth,
    layoutHeight,
    rotation: clamp(numberOr(raw.rotation, 0), -180, 180),
    shape,
    status: tableStatusCode(raw.status),
    currentOrderId: text(raw.currentOrderId) || null,
    isActive: raw.isActive !== false,
  };
}

export function normalizeArea(raw: unknown, index: number): FloorArea | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id.trim() === '') return null;
  return {
    id: raw.id,
    locationId: text(raw.locationId),
    floorName: textOr(raw.floorName, DEFAULT_FLOOR),
    name: textOr(raw.name, `Area ${index + 1}`),
    layoutX: Math.max(0, numberOr(raw.layoutX, 5 + (index % 2) * 42)),
    layoutY: Math.max(0, numberOr(raw.layoutY, 6 + Math.floor(index / 2) * 34)),
    layoutWidth: Math.max(8, numberOr(raw.layoutWidth, 36)),
    layoutHeight: Math.max(8, numberOr(raw.layoutHeight, 28)),
    color: textOr(raw.color, 'slate'),
    isActive: raw.isActive !== false,
  };
}

export function normalizeOpenOrder(raw: unknown): OpenOrder | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id.trim() === '') return null;
  const items = Array.isArray(raw.items) ? raw.items.filter(isRecord) : [];
  return {
    id: raw.id,
    receiptNumber: textOr(raw.receiptNumber, raw.id.slice(0, 8)),
    createdAt: text(raw.createdAt),
    orderType: raw.orderType ?? 'dine-in',
    status: raw.status ?? null,
    totalAmount: finiteOr0(raw.totalAmount ?? raw.total),
    amountPaid: finiteOr0(raw.amountPaid),
    diningTableId: text(raw.diningTableId) || null,
    seatLabel: text(raw.seatLabel),
    tableName: text(raw.tableName),
    items: items.map((item) => ({ productName: text(item.productName), quantity: finiteOr0(item.quantity) })),
  };
}

function normalizeAll<T>(data: unknown, normalize: (raw: unknown, index: number) => T | null): T[] {
  const out: T[] = [];
  listOf(data).forEach((raw, index) => {
    const value = normalize(raw, index);
    if (value !== null) out.push(value);
  });
  return out;
}

export const normalizeTables = (data: unknown) => normalizeAll(data, normalizeTable);
export const normalizeAreas = (data: unknown) => normalizeAll(data, normalizeArea);
export const normalizeOpenOrders = (data: unknown) => normalizeAll(data, (raw) => normalizeOpenOrder(raw));

// The table's open check: the one it names, else one seated at it.
export function openOrderOf(table: FloorTable, orders: readonly OpenOrder[]): OpenOrder | null {
  if (table.currentOrderId) {
    const named = orders.find((order) => order.id === table.currentOrderId);
    if (named) return named;
  }
  return orders.find((order) => order.diningTableId === table.id) ?? null;
}

export function turnMinutes(createdAt: string, now: number): number {
  const opened = Date.parse(createdAt);
  if (!Number.isFinite(opened)) return 0;
  return Math.max(0, Math.floor((now - opened) / 60_000));
}

export function tableView(table: FloorTable, orders: readonly OpenOrder[], now: number): TableView {
  const order = openOrderOf(table, orders);
  if (!order) return { table, order: null, minutes: 0 };
  return {
    table: { ...table, status: STATUS_OCCUPIED, currentOrderId: order.id },
    order,
    minutes: turnMinutes(order.createdAt, now),
  };
}

// Whether a table still carries a check: one open now, or one the till says it holds.
export function hasCheck(table: FloorTable, orders: readonly OpenOrder[]): boolean {
  return table.currentOrderId !== null || openOrderOf(table, orders) !== null;
}

// Floor names in first-seen order (areas, then tables, then floors added in this visit).
export function floorsOf(
  areas: readonly FloorArea[],
  tables: readonly FloorTable[],
  added: readonly string[] = [],
): string[] {
  const floors: string[] = [];
  const names = [...areas.map((area) => area.floorName), ...tables.map((table) => table.floorName), ...added];
  for (const name of names) {
    const trimmed = name.trim();
    if (trimmed !== '' && !floors.includes(trimmed)) floors.push(trimmed);
  }
  return floors.length > 0 ? floors : [DEFAULT_FLOOR];
}

export const LOCAL_ID_PREFIX = 'local-floor-plan:';

// An id for an object made in the draft; such an id has never been stored.
// The live-update entity type of the dining tables: the cloud announces their changes under it,
// and a save on this page raises it too.
export const TABLE_ENTITY = 'table';

export function localId(kind: 'area' | 'table', now: number = Date.now()): string {
  return `${LOCAL_ID_PREFIX}${kind}:${now}:${randomBase36(8)}`;
}

export function isLocalId(id: string): boolean {
  return id.startsWith(LOCAL_ID_PREFIX);
}

// "<prefix><n>" with the smallest n ≥ `from` that no name holds (case-insensitive).
export function firstFreeName(prefix: string, taken: readonly string[], from = 1): string {
  const used = new Set(taken.map((name) => name.trim().toLowerCase()));
  for (let n = from; ; n += 1) {
    const name = `${prefix}${n}`;
    if (!used.has(name.toLowerCase())) return name;
  }
}

// Every floor counts, "Main floor" too: the second floor of a restaurant is "Floor 2".
export const nextFloorName = (floors: readonly string[]) => firstFreeName('Floor ', floors, floors.length + 1);
export const nextTableName = (tables: readonly FloorTable[]) => firstFreeName('T ', tables.map((table) => table.name));
export const nextAreaName = (areas: readonly FloorArea[]) => firstFreeName('Area ', areas.map((area) => area.name));
