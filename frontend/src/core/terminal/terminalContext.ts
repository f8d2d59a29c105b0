import type { TerminalsApi } from '../api/resources/terminals';
import type { SessionUser } from '../session/sessionStore.svelte';
import type { TerminalLocation, TerminalRegister, TerminalStore } from './terminalStore.svelte';

export const TERMINAL_CONTEXT_FAILED = 'Terminal context failed';

type Row = Record<string, unknown>;

const isRow = (value: unknown): value is Row => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const rows = (value: unknown): Row[] => (Array.isArray(value) ? value.filter(isRow) : []);

export function mapTerminalContext(answer: unknown): { locations: TerminalLocation[]; registers: TerminalRegister[] } {
  const data = isRow(answer) ? answer : {};
  return {
    locations: rows(data.locations).map((row) => ({
      id: text(row.id),
      storeId: text(row.storeId),
      name: text(row.name),
      city: text(row.city),
      isActive: row.isActive !== false,
    })),
    registers: rows(data.registers).map((row) => ({
      id: text(row.id),
      locationId: text(row.locationId),
      name: text(row.name),
      isActive: row.isActive !== false,
    })),
  };
}

function nonEmptyTexts(...values: unknown[]): string[] {
  return values.filter((value): value is string => typeof value === 'string' && value !== '');
}

const nestedId = (value: unknown) => (isRow(value) ? value.id : undefined);

// The store the user belongs to: by its location first, then by its store.
export function defaultLocationFor(user: SessionUser | null, locations: readonly TerminalLocation[]): string | null {
  if (!user) return null;
  const locationIds = nonEmptyTexts(user.locationId, user.LocationId, nestedId(user.location));
  const byLocation = locations.find((location) => locationIds.includes(location.id));
  if (byLocation) return byLocation.id;
  const storeIds = nonEmptyTexts(user.storeId, user.StoreId, nestedId(user.store));
  return locations.find((location) => storeIds.includes(location.storeId))?.id ?? null;
}

export interface TerminalContextDeps {
  api: TerminalsApi;
  store: TerminalStore;
  // In the shell the till always works for a register, so the first one is chosen by itself.
  autoSelect: boolean;
  error?: (message: string, failure: unknown) => void;
}

// Reads the tenant's stores and registers and settles the selection; a failure changes nothing.
export async function loadTerminalContext(user: SessionUser | null, deps: TerminalContextDeps): Promise<void> {
  try {
    const { locations, registers } = mapTerminalContext(await deps.api.context());
    deps.store.setContext(locations, registers, defaultLocationFor(user, locations));
    deps.store.ensureValidSelection(deps.autoSelect);
  } catch (failure) {
    (deps.error ?? ((message, cause) => console.error(message, cause)))(TERMINAL_CONTEXT_FAILED, failure);
  }
}
