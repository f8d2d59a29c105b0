import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FloorPlanApi } from '../../src/core/api/resources/floorPlan';
import { clearPlanCache } from '../../src/core/floorPlan/floorPlanState.svelte';
import FloorPlanScreen from '../../src/core/screens/floorPlan/FloorPlanScreen.svelte';
import { liveRevision } from '../../src/core/sync/liveRevision.svelte';

let view: ReturnType<typeof mount> | null = null;
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
  clearPlanCache();
});

async function settle() {
  for (let i = 0; i < 10; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

function fakeApi(fields: Partial<FloorPlanApi> = {}): FloorPlanApi {
  let created = 0;
  return {
    tables: vi.fn(async () => [{ id: 't1', name: 'T 1', layoutX: 10, layoutY: 12, status: 1 }]),
    areas: vi.fn(async () => []),
    openOrders: vi.fn(async () => []),
    deleteTable: vi.fn(async () => ({})),
    deleteArea: vi.fn(async () => ({})),
    createArea: vi.fn(async () => ({ id: `a${++created}` })),
    updateArea: vi.fn(async () => ({})),
    createTable: vi.fn(async () => ({ id: `n${++created}` })),
    updateTableLayout: vi.fn(async () => ({})),
    setStatus: vi.fn(async () => ({})),
    move: vi.fn(async () => ({})),
    merge: vi.fn(async () => ({})),
    ...fields,
  };
}

async function show(api: FloorPlanApi, registerId = 'R') {
  const dialogs = { alert: vi.fn(async () => {}), confirm: vi.fn(async () => true), prompt: vi.fn(async () => null) };
  view = mount(FloorPlanScreen, { target: document.body, props: { api, locationId: 'L', registerId, deps: { dialogs, now: () => 0 } } });
  await settle();
  return dialogs;
}

const button = (label: string) =>
  [...document.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === label) as HTMLButtonElement | undefined;
const tiles = () => [...document.querySelectorAll<HTMLElement>('[data-table-id]')];

describe('the floor plan screen', () => {
  it('loads the plan of the location without asking for checks when no register is chosen', async () => {
    const api = fakeApi();
    await show(api, '');
    expect(api.tables).toHaveBeenCalledWith('L');
    expect(api.openOrders).not.toHaveBeenCalled();
    expect(document.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe('Main floor');
    expect(tiles().map((tile) => tile.getAttribute('aria-label'))).toEqual(['T 1']);
    expect(button('Saved')?.disabled).toBe(true);
  });

  it('adds a table to the draft and writes it when saved', async () => {
    const api = fakeApi();
    await show(api);
    button('Table')!.click();
    await settle();
    expect(tiles()).toHaveLength(2);
    const tablesBefore = liveRevision.revisionOf(['table']);
    button('Save floor plan')!.click();
    await settle();
    // The order pad follows this revision: it sees the new table at once.
    expect(liveRevision.revisionOf(['table'])).toBe(tablesBefore + 1);
    // Beside the first table, not on it (22 would overlap it).
    expect(api.createTable).toHaveBeenCalledWith(expect.objectContaining({ locationId: 'L', name: 'T 2', layoutX: 28, layoutY: 12 }));
    expect(api.updateTableLayout).toHaveBeenCalledWith('t1', expect.not.objectContaining({ locationId: 'L' }));
    expect(api.tables).toHaveBeenCalledTimes(2);
  });

  it('deletes the selection with the Delete key at once, but not while typing in a field', async () => {
    const api = fakeApi();
    const dialogs = await show(api);
    const canvas = document.querySelector<HTMLElement>('[data-floor-canvas]')!;
    canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
    await settle();
    expect(button('Delete')?.disabled).toBe(false);
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }));
    await settle();
    expect(tiles()).toHaveLength(1);
    canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    await settle();
    expect(tiles()).toHaveLength(0);
    expect(dialogs.confirm).not.toHaveBeenCalled();
    expect(button('Save floor plan')?.disabled).toBe(false);
  });

  it('refuses to delete the only floor and asks before deleting another', async () => {
    const api = fakeApi();
    const dialogs = await show(api);
    document.querySelector<HTMLButtonElement>('button[aria-label="Delete Main floor"]')!.click();
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Add another floor before deleting this one.');
    document.querySelector<HTMLButtonElement>('button[aria-label="Add floor"]')!.click();
    await settle();
    const floor2 = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((tab) => tab.textContent === 'Floor 2')!;
    expect(floor2.getAttribute('aria-selected')).toBe('true');
    const main = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((tab) => tab.textContent === 'Main floor')!;
    main.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(main.getAttribute('aria-selected')).toBe('true');
    document.querySelector<HTMLButtonElement>('button[aria-label="Delete Floor 2"]')!.click();
    await settle();
    expect(dialogs.confirm).toHaveBeenCalledWith('Delete Floor 2 and all areas and tables inside it? Changes are applied when you save.', expect.objectContaining({ title: 'Delete floor' }));
    expect([...document.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent)).toEqual(['Main floor']);
  });

  it('shows an open check on its table with its turn time and total', async () => {
    const api = fakeApi({ openOrders: vi.fn(async () => [{ id: 'o1', diningTableId: 't1', totalAmount: 1250, createdAt: new Date(-50 * 60_000).toISOString() }]) });
    await show(api);
    const [tile] = tiles();
    expect(tile.dataset.tableStatus).toBe('2');
    expect(tile.querySelector('[data-table-minutes]')?.textContent).toBe('50 min');
    expect(tile.querySelector('[data-table-minutes]')?.hasAttribute('data-late')).toBe(true);
    expect(document.querySelector('[data-floor-figure="Available"] dd')?.textContent).toBe('0');
  });
});
