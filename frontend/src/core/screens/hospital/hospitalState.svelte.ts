import type { HospitalApi, Row } from './hospitalApi';

// The hospital registers' lists. Only the answer of the latest load of a list is taken: one that
// arrives after a newer load started, or after the screen was left, is dropped.

export type ReadError = (error: unknown, fallback: string) => string;

// The error line of a screen: once a load failed it stays while the screen is shown.
export class ErrorLine {
  text = $state<string | null>(null);
  readonly #readError: ReadError;

  constructor(readError: ReadError) {
    this.#readError = readError;
  }

  fail(error: unknown, fallback: string): void {
    this.text = this.#readError(error, fallback);
  }
}

export class LatestList {
  rows = $state.raw<Row[]>([]);
  #ticket = 0;
  readonly #read: () => Promise<Row[]>;
  readonly #fallback: string;
  readonly #errors: ErrorLine;

  constructor(read: () => Promise<Row[]>, fallback: string, errors: ErrorLine) {
    this.#read = read;
    this.#fallback = fallback;
    this.#errors = errors;
  }

  // A failure keeps the rows shown before.
  async load(read: () => Promise<Row[]> = this.#read): Promise<void> {
    const ticket = ++this.#ticket;
    try {
      const rows = await read();
      if (ticket === this.#ticket) this.rows = rows;
    } catch (error) {
      if (ticket === this.#ticket) this.#errors.fail(error, this.#fallback);
    }
  }

  // Forgets the rows and drops the answer on its way.
  clear(): void {
    this.#ticket += 1;
    this.rows = [];
  }

  dispose(): void {
    this.#ticket += 1;
  }
}

// One register screen: its list and its error line.
export class RegisterState {
  readonly errors: ErrorLine;
  readonly list: LatestList;

  constructor(read: () => Promise<Row[]>, fallback: string, readError: ReadError) {
    this.errors = new ErrorLine(readError);
    this.list = new LatestList(read, fallback, this.errors);
  }
}

// The wards and the beds of the ward chosen last, under one error line.
export class WardsState {
  chosenWardId = $state<string | null>(null);
  readonly errors: ErrorLine;
  readonly wards: LatestList;
  readonly beds: LatestList;
  readonly #api: HospitalApi;

  constructor(api: HospitalApi, readError: ReadError) {
    this.#api = api;
    this.errors = new ErrorLine(readError);
    this.wards = new LatestList(() => api.wards(), 'Failed to load wards', this.errors);
    this.beds = new LatestList(() => Promise.resolve([]), 'Failed to load beds', this.errors);
  }

  // Another ward's beds are forgotten at once, so they never show under this one.
  choose(wardId: string): Promise<void> {
    if (wardId !== this.chosenWardId) this.beds.clear();
    this.chosenWardId = wardId;
    return this.loadBeds();
  }

  loadBeds(): Promise<void> {
    const wardId = this.chosenWardId;
    if (wardId === null) {
      this.beds.clear();
      return Promise.resolve();
    }
    return this.beds.load(() => this.#api.beds(wardId));
  }

  dispose(): void {
    this.wards.dispose();
    this.beds.dispose();
  }
}
