import { screenMessage } from '../api/errorMessages';
import { newBoard, normalizeBoards, withActive, type BoardKind, type BoardStorage, type MenuBoard } from './menuBoards.svelte';

// The menus mode's board changes: each is applied to the page's list at once, then saved.

export interface BoardList {
  readonly boards: MenuBoard[];
  readonly active: MenuBoard | null;
  set(next: MenuBoard[]): void;
}

export class BoardEditor {
  readonly #storage: BoardStorage;
  readonly #list: BoardList;
  readonly #onError: (text: string) => void;

  constructor(storage: BoardStorage, list: BoardList, onError: (text: string) => void) {
    this.#storage = storage;
    this.#list = list;
    this.#onError = onError;
  }

  async load(): Promise<void> {
    try {
      this.#list.set(await this.#storage.list());
    } catch (failure) {
      this.#onError(screenMessage(failure, 'Failed to load restaurant menus'));
    }
  }

  // The new board is active; true once it is saved.
  async create(name: string, kind: BoardKind, discount: string, now: number = Date.now()): Promise<boolean> {
    const made = newBoard(name, kind, discount, now);
    this.#list.set([...this.#list.boards.map((board) => ({ ...board, isActive: false })), made]);
    try {
      await this.#storage.create(made);
      this.#list.set(await this.#storage.list());
      return true;
    } catch (failure) {
      this.#onError(screenMessage(failure, 'Failed to create restaurant menu'));
      await this.load();
      return false;
    }
  }

  async activate(id: string): Promise<void> {
    this.#list.set(withActive(this.#list.boards, id));
    try {
      await this.#storage.activate(id);
    } catch (failure) {
      this.#onError(screenMessage(failure, 'Failed to activate restaurant menu'));
    }
  }

  // Changes the active board, then saves every board and reads the list again.
  async changeActive(change: (active: MenuBoard) => MenuBoard): Promise<void> {
    const active = this.#list.active;
    if (!active) return;
    const next = this.#list.boards.map((board) => (board.id === active.id ? change(board) : board));
    this.#list.set(next);
    try {
      for (const board of next) await this.#storage.update(board);
      this.#list.set(await this.#storage.list());
    } catch (failure) {
      this.#onError(screenMessage(failure, 'Failed to save restaurant menu'));
    }
  }

  // The first remaining board becomes active when the deleted one was.
  async delete(id: string): Promise<void> {
    this.#list.set(normalizeBoards(this.#list.boards.filter((board) => board.id !== id)));
    try {
      await this.#storage.delete(id);
    } catch (failure) {
      this.#onError(screenMessage(failure, 'Failed to delete restaurant menu'));
    }
  }
}
