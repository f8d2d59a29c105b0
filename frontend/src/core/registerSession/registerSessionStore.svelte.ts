import { registerSessionsAPI } from '../api/coreApi';
import type { RegisterSessionsApi } from '../api/resources/registerSessions';
import { featureConfig } from '../navigation/featureConfig.svelte';

// A register session as the till answers it: money in major units, times as ISO 8601 texts.
export interface RegisterSession {
  id: string;
  registerId: string;
  // 1 open; every other value is not open.
  status: number;
  openingFloat?: number;
  cashSales?: number;
  cashRefunds?: number;
  nonCashSales?: number;
  nonCashRefunds?: number;
  totalSales?: number;
  totalRefunds?: number;
  cashIn?: number;
  cashOut?: number;
  expectedCash?: number;
  countedCash?: number | null;
  variance?: number | null;
  openedAt?: string;
  closedAt?: string | null;
  notes?: string | null;
  // Set on the answer of a close taken without the note its variance needs; the note follows.
  noteRequired?: boolean;
  movements?: Array<{ id: string; type: number; amount: number; reason?: string | null }>;
  paymentBreakdown?: Array<{ method: number | string; sales?: number; total?: number; refunds?: number; net?: number }>;
}

export type SessionState = 'unknown' | 'open' | 'closed';

export const REGISTER_SESSIONS_FEATURE = 'EnableRegisterSessions';
export const OPEN_FAILED = 'Failed to open the session';

export interface RegisterSessionDeps {
  api: Pick<RegisterSessionsApi, 'current' | 'open'>;
  // The feature flags of the till, or null before the first feature read has ended.
  features(): Readonly<Record<string, boolean>> | null;
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// The register's session as the selling screens see it, one per page: the gate, the dashboard's
// panel and the settings screens all set and read this one.
export class RegisterSessionStore {
  requireOpenSession = $state(true);
  session = $state.raw<RegisterSession | null>(null);
  state = $state<SessionState>('unknown');
  // An opening is on its way to the till.
  opening = $state(false);
  readonly #deps: RegisterSessionDeps;
  // Each refresh and each set takes the next number; an answer that is no longer the newest is
  // dropped, so a slow read of one register never overwrites a later one or an opening.
  #generation = 0;

  constructor(deps: Partial<RegisterSessionDeps> = {}) {
    this.#deps = {
      api: registerSessionsAPI,
      features: () => featureConfig.config?.features ?? null,
      ...deps,
    };
  }

  get isOpen(): boolean {
    return this.session?.status === 1;
  }

  // Only a known closed session blocks: an unknown one (no register, a failed read) never does,
  // and neither does a till whose feature configuration has not been read yet.
  get blocked(): boolean {
    const features = this.#deps.features();
    if (features === null) return false;
    const enabled = !Object.hasOwn(features, REGISTER_SESSIONS_FEATURE) || features[REGISTER_SESSIONS_FEATURE] === true;
    return enabled && this.requireOpenSession && this.state === 'closed';
  }

  setPolicy(required: boolean): void {
    this.requireOpenSession = required;
  }

  // Every read of a register's settings passes its answer here (the settings client does); only a
  // boolean `session.requireOpenSession` changes the policy.
  takePolicyFrom(settings: unknown): void {
    const required = record(record(settings)?.session)?.requireOpenSession;
    if (typeof required === 'boolean') this.setPolicy(required);
  }

  setSession(value: unknown): void {
    this.#generation += 1;
    this.#set(value);
  }

  // POSTs the opening and takes its answer as the session; a failure is thrown to the caller.
  // While one opening runs a second is ignored (answers false): the till opens a new session for
  // every request, so a double press would leave two open sessions on one register.
  async open(registerId: string, openingFloat: number): Promise<boolean> {
    if (this.opening) return false;
    this.opening = true;
    try {
      this.setSession(await this.#deps.api.open({ registerId, openingFloat }));
      return true;
    } finally {
      this.opening = false;
    }
  }

  async refresh(registerId: string): Promise<void> {
    const generation = ++this.#generation;
    if (registerId === '') {
      this.#unknown();
      return;
    }
    try {
      const answer = await this.#deps.api.current(registerId);
      if (generation === this.#generation) this.#set(answer);
    } catch {
      if (generation === this.#generation) this.#unknown();
    }
  }

  #set(value: unknown): void {
    const session = record(value) as RegisterSession | null;
    this.session = session;
    this.state = session?.status === 1 ? 'open' : 'closed';
  }

  #unknown(): void {
    this.session = null;
    this.state = 'unknown';
  }
}

export const registerSessionStore = new RegisterSessionStore();
