import type { ApiClient } from '../api/createApiClient';
import { randomBase36 } from '../ids/randomBase36';
import { isWebshell } from '../../webshell/webshell';

// Menu boards choose what the order pad offers: whole sections and single products of the
// catalog, one board active. Inside the shell they live in the web view's local storage on this
// terminal; a page served elsewhere keeps them through the local API.

export const BOARD_KINDS = [
  { kind: 'alacarte', label: 'A la carte' },
  { kind: 'combo', label: 'Combos & deals' },
  { kind: 'seasonal', label: 'Seasonal menu' },
  { kind: 'buffet', label: 'Buffet menu' },
  { kind: 'discount', label: 'Discount menu' },
] as const;
export type BoardKind = (typeof BOARD_KINDS)[number]['kind'];

export interface MenuBoard {
  id: string;
  name: string;
  kind: BoardKind;
  description: string;
  discountPercent: number;
  categoryIds: string[];
  productIds: string[];
  isActive: boolean;
}

export const MENU_BOARDS_KEY = 'restaurant.menuBoards.v1';
export const MENU_BOARDS_CHANGED = 'restaurant-menu-boards-changed';
export const BOARD_RESPONSE_INVALID = 'Menu board response was invalid';

export function defaultBoards(): MenuBoard[] {
  const board = (id: string, name: string, kind: BoardKind, description: string, isActive = false): MenuBoard => ({
    id,
    name,
    kind,
    description,
    discountPercent: 0,
    categoryIds: [],
    productIds: [],
    isActive,
  });
  return [
    board('all-day-menu', 'All Day Menu', 'alacarte', 'Default menu board for regular dine-in, takeaway, and delivery orders.', true),
    board('combo-meals', 'Combo Meals', 'combo', 'Meal deals and bundled offers built from base products.'),
    board('seasonal-menu', 'Seasonal Menu', 'seasonal', 'Limited-time menu for winter, summer, Ramadan, events, and campaigns.'),
  ];
}

export function kindOf(value: unknown): BoardKind {
  return BOARD_KINDS.find((entry) => entry.kind === value)?.kind ?? 'alacarte';
}

export function kindLabel(kind: BoardKind): string {
  return BOARD_KINDS.find((entry) => entry.kind === kind)?.label ?? BOARD_KINDS[0].label;
}

// 0..100; anything that is not a finite number is 0.
export function clampDiscount(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? Math.min(100, Math.max(0, number)) : 0;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

// One board as stored; null without a trimmed id and name.
export function boardFrom(raw: unknown): MenuBoard | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const record = raw as Record<string, unknown>;
  const id = trimmedText(record.id);
  const name = trimmedText(record.name);
  if (id === '' || name === '') return null;
  return {
    id,
    name,
    kind: kindOf(record.kind),
    description: typeof record.description === 'string' ? record.description : '',
    discountPercent: clampDiscount(record.discountPercent),
    categoryIds: texts(record.categoryIds),
    productIds: texts(record.productIds),
    isActive: record.isActive === true,
  };
}

// Not a list: the default boards. An empty list stays empty; without an active board the first
// becomes active.
export function normalizeBoards(value: unknown): MenuBoard[] {
  if (!Array.isArray(value)) return defaultBoards();
  const boards = value.map(boardFrom).filter((board): board is MenuBoard => board !== null);
  if (boards.length > 0 && !boards.some((board) => board.isActive)) boards[0] = { ...boards[0], isActive: true };
  return boards;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((entry, index) => entry === b[index]);
}

export function boardsEqual(a: readonly MenuBoard[], b: readonly MenuBoard[]): boolean {
  return (
    a.length === b.length &&
    a.every((left, index) => {
      const right = b[index];
      return (
        left.id === right.id &&
        left.name === right.name &&
        left.kind === right.kind &&
        left.description === right.description &&
        left.discountPercent === right.discountPercent &&
        left.isActive === right.isActive &&
        sameList(left.categoryIds, right.categoryIds) &&
        sameList(left.productIds, right.productIds)
      );
    })
  );
}

export function activeBoard(boards: readonly MenuBoard[]): MenuBoard | null {
  return boards.find((board) => board.isActive) ?? boards[0] ?? null;
}

// The page's one list of boards; the order pad follows its change event.
class BoardStore {
  boards = $state.raw<MenuBoard[]>([]);

  get active(): MenuBoard | null {
    return activeBoard(this.boards);
  }

  set(next: MenuBoard[]): void {
    if (boardsEqual(this.boards, next)) return;
    this.boards = next;
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(MENU_BOARDS_CHANGED));
  }
}

export const boardStore = new BoardStore();

// Where the boards are kept.
export interface BoardStorage {
  list(): Promise<MenuBoard[]>;
  create(board: MenuBoard): Promise<MenuBoard>;
  update(board: MenuBoard): Promise<MenuBoard>;
  activate(id: string): Promise<void>;
  delete(id: string): Promise<void>;
}

// A board created in the shell without an id is named after its name.
export function shellBoardId(name: string, now: number): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug !== '' ? slug : `menu-${now}`;
}

export function localBoardStorage(storage: Storage, now: () => number = Date.now): BoardStorage {
  const read = (): MenuBoard[] => {
    const text = storage.getItem(MENU_BOARDS_KEY);
    if (text === null) return defaultBoards();
    try {
      return normalizeBoards(JSON.parse(text));
    } catch {
      return defaultBoards();
    }
  };
  const write = (boards: MenuBoard[]) => storage.setItem(MENU_BOARDS_KEY, JSON.stringify(boards));
  return {
    async list() {
      return read();
    },
    async create(board) {
      const made = { ...board, id: board.id.trim() || shellBoardId(board.name, now()) };
      // One board is active at a time: a new active board takes over.
      const others = read()
        .filter((entry) => entry.id !== made.id)
        .map((entry) => (made.isActive ? { ...entry, isActive: false } : entry));
      write([...others, made]);
      return made;
    },
    async update(board) {
      write(read().map((entry) => (entry.id === board.id ? board : entry)));
      return board;
    },
    async activate(id) {
      write(read().map((entry) => ({ ...entry, isActive: entry.id === id })));
    },
    async delete(id) {
      write(read().filter((entry) => entry.id !== id));
    },
  };
}

function answeredBoard(data: unknown): MenuBoard {
  const board = boardFrom(data);
  if (!board) throw new Error(BOARD_RESPONSE_INVALID);
  return board;
}

export function apiBoardStorage(api: Pick<ApiClient, 'http'>): BoardStorage {
  const path = (id: string) => `/restaurant/menu-boards/${encodeURIComponent(id)}`;
  return {
    async list() {
      return normalizeBoards((await api.http.get('/restaurant/menu-boards')).data);
    },
    async create(board) {
      return answeredBoard((await api.http.post('/restaurant/menu-boards', board)).data);
    },
    async update(board) {
      return answeredBoard((await api.http.put(path(board.id), board)).data);
    },
    async activate(id) {
      await api.http.post(`${path(id)}/activate`);
    },
    async delete(id) {
      await api.http.delete(path(id));
    },
  };
}

export function boardStorageFor(api: Pick<ApiClient, 'http'>): BoardStorage {
  return isWebshell() ? localBoardStorage(window.localStorage) : apiBoardStorage(api);
}

// The board the screen's "Create menu" makes: active, with empty lists.
export function newBoard(name: string, kind: BoardKind, discount: unknown, now: number = Date.now()): MenuBoard {
  return {
    id: `menu-${now}-${randomBase36(5)}`,
    name: name.trim(),
    kind,
    description: `${kindLabel(kind)} for restaurant ordering.`,
    discountPercent: clampDiscount(discount),
    categoryIds: [],
    productIds: [],
    isActive: true,
  };
}

export function withActive(boards: readonly MenuBoard[], id: string): MenuBoard[] {
  return boards.map((board) => ({ ...board, isActive: board.id === id }));
}

export function toggleSection(board: MenuBoard, categoryId: string): MenuBoard {
  const on = board.categoryIds.includes(categoryId);
  return { ...board, categoryIds: on ? board.categoryIds.filter((id) => id !== categoryId) : [...board.categoryIds, categoryId] };
}

// A product listed directly is taken off; any other (one shown only through its section too)
// goes to the front as a direct item.
export function toggleProduct(board: MenuBoard, productId: string): MenuBoard {
  const on = board.productIds.includes(productId);
  return { ...board, productIds: on ? board.productIds.filter((id) => id !== productId) : [productId, ...board.productIds] };
}

export function addProducts(board: MenuBoard, productIds: readonly string[]): MenuBoard {
  const added = productIds.filter((id, index) => !board.productIds.includes(id) && productIds.indexOf(id) === index);
  return { ...board, productIds: [...board.productIds, ...added] };
}

export function onBoard(board: MenuBoard | null, productId: string, categoryId: string | null): boolean {
  if (!board) return false;
  return board.productIds.includes(productId) || (categoryId !== null && board.categoryIds.includes(categoryId));
}
