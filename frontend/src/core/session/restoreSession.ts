import type { AuthApi } from '../api/resources/auth';
import { loadUserPermissions } from './permissions';
import type { SessionStore } from './sessionStore.svelte';

export interface SessionRestoreDeps {
  session: SessionStore;
  auth: AuthApi;
  // Outside the shell, switches to the user's industry when it is not the mounted one.
  industryCheck(): void;
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

// The silent restore of a remembered session when the page starts.
export class SessionRestore {
  #pending: Promise<void> | null = null;
  readonly #deps: SessionRestoreDeps;

  constructor(deps: SessionRestoreDeps) {
    this.#deps = deps;
  }

  // The root's start: one pending task that a second start joins.
  start(): Promise<void> {
    this.#pending ??= this.run();
    return this.#pending;
  }

  // The signed-in guard takes the pending task over once; the next start makes a new one.
  takePending(): Promise<void> | null {
    const pending = this.#pending;
    this.#pending = null;
    return pending;
  }

  async run(): Promise<void> {
    const { session, auth } = this.#deps;
    if (!session.token && !session.refreshToken) return;
    const cleared = () => !session.token && !session.refreshToken;
    try {
      let renewed = false;
      if (!session.token && session.refreshToken) {
        const answer = await auth.refresh(session.refreshToken);
        if (cleared()) return;
        const access = nonEmptyText(answer?.accessToken) ? answer.accessToken : answer?.token;
        if (nonEmptyText(access)) session.setToken(access);
        if (nonEmptyText(answer?.refreshToken)) session.setRefreshToken(answer.refreshToken);
        renewed = true;
      }
      if (renewed || !session.user || !Array.isArray(session.user.permissions)) {
        const user = await auth.me();
        if (cleared()) return;
        session.setUser(user);
      }
      await loadUserPermissions(session, auth);
      if (cleared()) return;
      this.#deps.industryCheck();
    } catch {
      session.logout();
    }
  }
}
