import { isWebshell } from '../../webshell/webshell';

// Which store and register this till works for. The selection survives a restart of the shell
// (local storage); a browser tab keeps its own (session storage).

export interface TerminalLocation {
  id: string;
  storeId: string;
  name: string;
  city: string;
  isActive: boolean;
}

export interface TerminalRegister {
  id: string;
  locationId: string;
  name: string;
  isActive: boolean;
}

export const TERMINAL_STORAGE_KEY = 'pos-terminal-v1';

interface StoredSelection {
  selectedLocationId: string;
  selectedRegisterId: string;
  lastReceiptOrderId: string | null;
}

const EMPTY_SELECTION: StoredSelection = { selectedLocationId: '', selectedRegisterId: '', lastReceiptOrderId: null };

function defaultStorage(): Storage | undefined {
  try {
    if (typeof window === 'undefined') return undefined;
    return isWebshell() ? window.localStorage : window.sessionStorage;
  } catch {
    return undefined;
  }
}

// Missing, unreadable or shapeless values are an empty selection.
export function parseStoredSelection(raw: string | null | undefined): StoredSelection {
  if (!raw) return { ...EMPTY_SELECTION };
  try {
    const parsed = JSON.parse(raw) as { state?: Record<string, unknown> } | null;
    const state = parsed?.state;
    if (state === null || typeof state !== 'object' || Array.isArray(state)) return { ...EMPTY_SELECTION };
    const text = (value: unknown) => (typeof value === 'string' ? value : '');
    return {
      selectedLocationId: text(state.selectedLocationId),
      selectedRegisterId: text(state.selectedRegisterId),
      lastReceiptOrderId: typeof state.lastReceiptOrderId === 'string' ? state.lastReceiptOrderId : null,
    };
  } catch {
    return { ...EMPTY_SELECTION };
  }
}

export class TerminalStore {
  locations = $state.raw<TerminalLocation[]>([]);
  registers = $state.raw<TerminalRegister[]>([]);
  selectedLocationId = $state('');
  selectedRegisterId = $state('');
  contextLoaded = $state(false);
  lastReceiptOrderId = $state<string | null>(null);
  readonly #storage: () => Storage | undefined;

  constructor(storage: () => Storage | undefined = defaultStorage) {
    this.#storage = storage;
    let stored = EMPTY_SELECTION;
    try {
      stored = parseStoredSelection(storage()?.getItem(TERMINAL_STORAGE_KEY));
    } catch {
      // A refused storage starts empty.
    }
    this.selectedLocationId = stored.selectedLocationId;
    this.selectedRegisterId = stored.selectedRegisterId;
    this.lastReceiptOrderId = stored.lastReceiptOrderId;
  }

  get selectedLocation(): TerminalLocation | undefined {
    return this.locations.find((location) => location.id === this.selectedLocationId);
  }

  get selectedRegister(): TerminalRegister | undefined {
    return this.registers.find((register) => register.id === this.selectedRegisterId);
  }

  // What a person reads for the selected register and store: their names, never their ids.
  get registerLabel(): string {
    if (this.selectedRegisterId === '') return '—';
    return this.selectedRegister?.name.trim() || 'Register';
  }

  get locationLabel(): string {
    if (this.selectedLocationId === '') return '—';
    return this.selectedLocation?.name.trim() || 'Store';
  }

  // New lists from the till: a selection that is still there stays; a store otherwise falls back
  // to the user's default, then to the only store.
  setContext(locations: TerminalLocation[], registers: TerminalRegister[], defaultLocationId: string | null = null): void {
    let locationId = '';
    if (locations.some((location) => location.id === this.selectedLocationId)) locationId = this.selectedLocationId;
    else if (defaultLocationId && locations.some((location) => location.id === defaultLocationId)) locationId = defaultLocationId;
    else if (locations.length === 1) locationId = locations[0].id;
    let registerId = '';
    const register = registers.find((entry) => entry.id === this.selectedRegisterId);
    if (register) {
      registerId = register.id;
      locationId = register.locationId;
    }
    this.locations = locations;
    this.registers = registers;
    this.contextLoaded = true;
    this.#select(locationId, registerId);
  }

  selectLocation(id: string): void {
    this.#select(id, '');
  }

  selectTerminal(locationId: string, registerId: string): void {
    this.#select(locationId, registerId);
  }

  // In the shell the till always works for some register: the first one when none is chosen.
  ensureValidSelection(autoSelectRegister: boolean): void {
    if (this.registers.length === 0) {
      this.#select('', '');
      return;
    }
    const register = this.selectedRegister;
    if (register) this.#select(register.locationId, register.id);
    else if (autoSelectRegister) this.#select(this.registers[0].locationId, this.registers[0].id);
  }

  setLastReceiptOrder(id: string | null): void {
    this.lastReceiptOrderId = id;
    this.#save();
  }

  // Signing out forgets the lists and the selection, and the stored copy with them.
  reset(): void {
    this.locations = [];
    this.registers = [];
    this.selectedLocationId = '';
    this.selectedRegisterId = '';
    this.contextLoaded = false;
    this.lastReceiptOrderId = null;
    try {
      this.#storage()?.removeItem(TERMINAL_STORAGE_KEY);
    } catch {
      // Nothing more can be done about a refused storage.
    }
  }

  #select(locationId: string, registerId: string): void {
    this.selectedLocationId = locationId;
    this.selectedRegisterId = registerId;
    this.#save();
  }

  #save(): void {
    const state: StoredSelection = {
      selectedLocationId: this.selectedLocationId,
      selectedRegisterId: this.selectedRegisterId,
      lastReceiptOrderId: this.lastReceiptOrderId,
    };
    try {
      this.#storage()?.setItem(TERMINAL_STORAGE_KEY, JSON.stringify({ state, version: 0 }));
    } catch {
      // A full or refused storage loses the selection at the next start only.
    }
  }
}

export const terminalStore = new TerminalStore();
