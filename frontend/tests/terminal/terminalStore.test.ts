import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';
import { defaultLocationFor, loadTerminalContext, mapTerminalContext } from '../../src/core/terminal/terminalContext';
import { TERMINAL_STORAGE_KEY, TerminalStore, terminalStore } from '../../src/core/terminal/terminalStore.svelte';

const ONE_STORE = {
  locations: [{ id: 'loc-1', name: 'Main Store', city: 'Lahore' }],
  registers: [
    { id: 'reg-1', locationId: 'loc-1', name: 'Front' },
    { id: 'reg-2', locationId: 'loc-1', name: 'Back' },
  ],
};

const TWO_STORES = {
  locations: [
    { id: 'loc-1', storeId: 'store-a', name: 'North', city: 'Lahore' },
    { id: 'loc-2', storeId: 'store-b', name: 'South', city: 'Karachi' },
  ],
  registers: [
    { id: 'reg-1', locationId: 'loc-1', name: 'North 1' },
    { id: 'reg-2', locationId: 'loc-2', name: 'South 1', isActive: false },
  ],
};

function stored(storage: Storage) {
  return JSON.parse(storage.getItem(TERMINAL_STORAGE_KEY) ?? 'null');
}

async function load(answer: unknown, { shell, user = null, storage = window.localStorage }: { shell: boolean; user?: Record<string, unknown> | null; storage?: Storage }) {
  const store = new TerminalStore(() => storage);
  await loadTerminalContext(user, { api: { context: () => Promise.resolve(answer) }, store, autoSelect: shell, error: vi.fn() });
  return store;
}

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});

describe('the terminal context', () => {
  it('maps the answer, active unless false, and missing lists as empty', () => {
    expect(mapTerminalContext(TWO_STORES).registers.map((register) => register.isActive)).toEqual([true, false]);
    expect(mapTerminalContext(ONE_STORE).locations[0]).toEqual({ id: 'loc-1', storeId: '', name: 'Main Store', city: 'Lahore', isActive: true });
    expect(mapTerminalContext({})).toEqual({ locations: [], registers: [] });
  });

  it.each([
    { shell: true, location: 'loc-1', register: 'reg-1' },
    { shell: false, location: 'loc-1', register: '' },
  ])('with one store and two registers chooses $location and "$register" (shell: $shell)', async ({ shell, location, register }) => {
    const store = await load(ONE_STORE, { shell });
    expect([store.selectedLocationId, store.selectedRegisterId, store.contextLoaded]).toEqual([location, register, true]);
    expect(stored(window.localStorage)).toEqual({
      state: { selectedLocationId: location, selectedRegisterId: register, lastReceiptOrderId: null },
      version: 0,
    });
  });

  it.each([
    { shell: true, register: 'reg-1' },
    { shell: false, register: '' },
  ])('drops a stored register that vanished (shell: $shell)', async ({ shell, register }) => {
    window.localStorage.setItem(TERMINAL_STORAGE_KEY, JSON.stringify({ state: { selectedLocationId: 'loc-1', selectedRegisterId: 'gone' }, version: 0 }));
    const store = await load(ONE_STORE, { shell });
    expect(store.selectedRegisterId).toBe(register);
  });

  it('keeps a stored register and aligns its store', async () => {
    window.localStorage.setItem(TERMINAL_STORAGE_KEY, JSON.stringify({ state: { selectedLocationId: 'loc-1', selectedRegisterId: 'reg-2' }, version: 0 }));
    const store = await load(TWO_STORES, { shell: true });
    expect([store.selectedLocationId, store.selectedRegisterId]).toEqual(['loc-2', 'reg-2']);
    expect(store.selectedRegister?.name).toBe('South 1');
  });

  it.each([
    { name: 'by the user\'s locationId', user: { locationId: 'loc-2', storeId: 'store-a' }, location: 'loc-2' },
    { name: 'by a nested location', user: { location: { id: 'loc-2' } }, location: 'loc-2' },
    { name: 'by the user\'s storeId', user: { LocationId: 'nowhere', StoreId: 'store-b' }, location: 'loc-2' },
    { name: 'by a nested store', user: { store: { id: 'store-a' } }, location: 'loc-1' },
    { name: 'none for a user of no store', user: { locationId: '' }, location: null },
  ])('finds the default location $name', ({ user, location }) => {
    expect(defaultLocationFor(user, mapTerminalContext(TWO_STORES).locations)).toBe(location);
  });

  it('chooses the default store outside the shell, without a register', async () => {
    const store = await load(TWO_STORES, { shell: false, user: { storeId: 'store-b' }, storage: window.sessionStorage });
    expect([store.selectedLocationId, store.selectedRegisterId]).toEqual(['loc-2', '']);
    expect(stored(window.sessionStorage).state.selectedLocationId).toBe('loc-2');
    expect(window.localStorage.getItem(TERMINAL_STORAGE_KEY)).toBeNull();
  });

  it('clears the selection when the till has no registers', async () => {
    const store = await load({ locations: ONE_STORE.locations, registers: [] }, { shell: true });
    expect([store.selectedLocationId, store.selectedRegisterId]).toEqual(['', '']);
  });

  it('changes nothing when the context cannot be read', async () => {
    window.localStorage.setItem(TERMINAL_STORAGE_KEY, JSON.stringify({ state: { selectedLocationId: 'loc-1', selectedRegisterId: 'reg-1' } }));
    const store = new TerminalStore(() => window.localStorage);
    const error = vi.fn();
    await loadTerminalContext(null, { api: { context: () => Promise.reject(new Error('down')) }, store, autoSelect: true, error });
    expect(error).toHaveBeenCalledWith('Terminal context failed', expect.any(Error));
    expect([store.selectedLocationId, store.selectedRegisterId, store.contextLoaded]).toEqual(['loc-1', 'reg-1', false]);
  });

  it.each(['not json', '[]', '{"state":7}', '{"state":{"selectedLocationId":3}}'])('reads the stored value %s as an empty selection', (raw) => {
    window.localStorage.setItem(TERMINAL_STORAGE_KEY, raw);
    const store = new TerminalStore(() => window.localStorage);
    expect([store.selectedLocationId, store.selectedRegisterId, store.lastReceiptOrderId]).toEqual(['', '', null]);
  });

  it('is reset, and its stored copy removed, when the session ends', () => {
    terminalStore.setContext(mapTerminalContext(ONE_STORE).locations, mapTerminalContext(ONE_STORE).registers);
    terminalStore.selectTerminal('loc-1', 'reg-2');
    terminalStore.setLastReceiptOrder('order-9');
    new SessionStore().logout();
    expect([terminalStore.locations, terminalStore.registers, terminalStore.selectedRegisterId, terminalStore.contextLoaded,
      terminalStore.lastReceiptOrderId]).toEqual([[], [], '', false, null]);
    expect(window.localStorage.getItem(TERMINAL_STORAGE_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(TERMINAL_STORAGE_KEY)).toBeNull();
  });
});
