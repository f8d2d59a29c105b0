import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activeBoard,
  apiBoardStorage,
  BOARD_RESPONSE_INVALID,
  boardStore,
  defaultBoards,
  localBoardStorage,
  MENU_BOARDS_CHANGED,
  MENU_BOARDS_KEY,
  newBoard,
  normalizeBoards,
  shellBoardId,
  type MenuBoard,
} from '../../src/core/menu/menuBoards.svelte';
import { BoardEditor } from '../../src/core/menu/boardEditor';

const board = (id: string, extra: Partial<MenuBoard> = {}) => ({ id, name: id.toUpperCase(), ...extra });

beforeEach(() => window.localStorage.clear());

describe('menu board lists', () => {
  it.each([
    ['not a list', { boards: [] }, defaultBoards()],
    ['an empty list', [], []],
    ['none active', [board('a'), board('b')], [{ id: 'a', isActive: true }, { id: 'b', isActive: false }]],
    ['an entry without a name', [board('a', { isActive: true }), { id: 'x', name: '  ' }], [{ id: 'a' }]],
    ['an unknown kind and a discount over 100', [board('a', { kind: 'brunch', discountPercent: 150 } as never)], [{ kind: 'alacarte', discountPercent: 100 }]],
    ['a discount that is no number', [board('a', { discountPercent: 'lots' } as never)], [{ discountPercent: 0 }]],
  ])('reads %s', (_, value, expected) => {
    const boards = normalizeBoards(value);
    expect(boards).toHaveLength(expected.length);
    expected.forEach((fields, index) => expect(boards[index]).toMatchObject(fields));
  });

  it('starts with "All Day Menu" active among the three defaults', () => {
    expect(defaultBoards().map((entry) => entry.name)).toEqual(['All Day Menu', 'Combo Meals', 'Seasonal Menu']);
    expect(activeBoard(defaultBoards())?.id).toBe('all-day-menu');
    expect(activeBoard([])).toBeNull();
  });

  it('raises the change event for a changed list only', () => {
    const seen = vi.fn();
    window.addEventListener(MENU_BOARDS_CHANGED, seen);
    try {
      boardStore.set(defaultBoards());
      const before = seen.mock.calls.length;
      boardStore.set(defaultBoards());
      expect(seen).toHaveBeenCalledTimes(before);
      boardStore.set(defaultBoards().map((entry, index) => (index === 0 ? { ...entry, productIds: ['p1'] } : entry)));
      expect(seen).toHaveBeenCalledTimes(before + 1);
      boardStore.set([...defaultBoards()].reverse());
      expect(seen).toHaveBeenCalledTimes(before + 2);
    } finally {
      window.removeEventListener(MENU_BOARDS_CHANGED, seen);
    }
  });

  it('makes a new board active, described by its kind', () => {
    const made = newBoard(' Winter ', 'seasonal', '12.5', 1700000000000);
    expect(made).toMatchObject({ name: 'Winter', description: 'Seasonal menu for restaurant ordering.', discountPercent: 12.5, isActive: true });
    expect(made.id).toMatch(/^menu-1700000000000-[0-9a-z]{5}$/);
  });
});

describe('boards in the shell', () => {
  it.each([
    ['Winter Special!', 'winter-special'],
    ['--Eid 2027--', 'eid-2027'],
    ['!!!', 'menu-42'],
  ])('names a board "%s" without an id %s', (name, id) => {
    expect(shellBoardId(name, 42)).toBe(id);
  });

  it('keeps the list in local storage, with one board active', async () => {
    const storage = localBoardStorage(window.localStorage, () => 42);
    expect(await storage.list()).toEqual(defaultBoards());
    const made = await storage.create({ ...newBoard('Winter Special!', 'seasonal', 0), id: '' });
    expect(made.id).toBe('winter-special');
    const stored = JSON.parse(window.localStorage.getItem(MENU_BOARDS_KEY)!) as MenuBoard[];
    expect(stored.filter((entry) => entry.isActive).map((entry) => entry.id)).toEqual(['winter-special']);

    await storage.activate('combo-meals');
    await storage.delete('winter-special');
    expect((await storage.list()).map((entry) => [entry.id, entry.isActive])).toEqual([
      ['all-day-menu', false],
      ['combo-meals', true],
      ['seasonal-menu', false],
    ]);
    window.localStorage.setItem(MENU_BOARDS_KEY, '{not json');
    expect(await storage.list()).toEqual(defaultBoards());
  });
});

describe('boards through the local API', () => {
  const http = axios.create();
  let mock: MockAdapter;
  beforeEach(() => (mock = new MockAdapter(http)));
  afterEach(() => mock.restore());

  it('sends the five operations with the id encoded in the path', async () => {
    const storage = apiBoardStorage({ http });
    const one = { ...defaultBoards()[0], id: 'a/b' };
    mock.onGet('/restaurant/menu-boards').reply(200, [one]);
    mock.onPost('/restaurant/menu-boards').reply(200, one);
    mock.onPut('/restaurant/menu-boards/a%2Fb').reply(200, one);
    mock.onPost('/restaurant/menu-boards/a%2Fb/activate').reply(204);
    mock.onDelete('/restaurant/menu-boards/a%2Fb').reply(204);
    expect(await storage.list()).toEqual([one]);
    expect(await storage.create(one)).toEqual(one);
    expect(await storage.update(one)).toEqual(one);
    await storage.activate('a/b');
    await storage.delete('a/b');
    expect(mock.history.post.map((request) => request.url)).toEqual(['/restaurant/menu-boards', '/restaurant/menu-boards/a%2Fb/activate']);
    expect(JSON.parse(mock.history.put[0].data)).toEqual(one);
    expect(mock.history.delete).toHaveLength(1);
  });

  it('refuses a created board answered without a name', async () => {
    mock.onPost('/restaurant/menu-boards').reply(200, { id: 'x' });
    await expect(apiBoardStorage({ http }).create(defaultBoards()[0])).rejects.toThrow(BOARD_RESPONSE_INVALID);
  });
});

describe('the order pad menu notice', () => {
  it('tells in-page listeners and the window which location changed', async () => {
    const { MENU_PAD_INVALIDATED, invalidates, onMenuInvalidated, raiseMenuInvalidation } = await import('../../src/core/menu/menuInvalidation');
    const direct = vi.fn();
    const viaWindow = vi.fn((event: Event) => (event as CustomEvent).detail);
    const stop = onMenuInvalidated(direct);
    window.addEventListener(MENU_PAD_INVALIDATED, viaWindow);
    try {
      raiseMenuInvalidation('L');
      expect(direct).toHaveBeenCalledWith({ locationId: 'L' });
      expect(viaWindow.mock.results[0].value).toEqual({ locationId: 'L' });
      expect([invalidates({ locationId: 'L' }, 'L'), invalidates({ locationId: 'M' }, 'L'), invalidates({}, 'L')]).toEqual([true, false, true]);
    } finally {
      stop();
      window.removeEventListener(MENU_PAD_INVALIDATED, viaWindow);
    }
  });
});

describe('board changes of the menus mode', () => {
  function editor(storage = localBoardStorage(window.localStorage)) {
    const errors: string[] = [];
    const list = {
      boards: [] as MenuBoard[],
      get active() {
        return activeBoard(this.boards);
      },
      set(next: MenuBoard[]) {
        this.boards = next;
      },
    };
    return { list, errors, edit: new BoardEditor(storage, list, (text) => errors.push(text)) };
  }

  it('creates an active board, changes only the active one, and makes the first active after a delete', async () => {
    const { list, edit } = editor();
    await edit.load();
    expect(await edit.create('Winter', 'seasonal', '0')).toBe(true);
    expect(list.boards.filter((entry) => entry.isActive).map((entry) => entry.name)).toEqual(['Winter']);
    await edit.changeActive((active) => ({ ...active, categoryIds: ['c1'] }));
    const stored = JSON.parse(window.localStorage.getItem(MENU_BOARDS_KEY)!) as MenuBoard[];
    expect(stored.map((entry) => entry.categoryIds)).toEqual([[], [], [], ['c1']]);
    await edit.delete(list.active!.id);
    expect(list.active?.name).toBe('All Day Menu');
    expect((await localBoardStorage(window.localStorage).list()).map((entry) => entry.name)).toEqual(['All Day Menu', 'Combo Meals', 'Seasonal Menu']);
  });

  it('shows a failed create and reads the list again', async () => {
    const storage = { ...localBoardStorage(window.localStorage), create: () => Promise.reject(new Error('disk full')) };
    const { list, errors, edit } = editor(storage);
    await edit.load();
    expect(await edit.create('Winter', 'seasonal', '0')).toBe(false);
    expect(errors).toEqual(['disk full']);
    expect(list.boards.map((entry) => entry.name)).toEqual(['All Day Menu', 'Combo Meals', 'Seasonal Menu']);
  });
});
