import { isWebshell } from '../../webshell/webshell';
import { cartStore } from '../checkout/cartStore.svelte';
import { terminalStore } from '../terminal/terminalStore.svelte';

// The signed-in user as the last login, hand-off or "/auth/me" answer gave it; the front end
// reads only some fields (tenantId, role, permissions, names, industry, location).
export type SessionUser = Record<string, unknown>;

export const REMEMBER_ME_KEY = 'rememberMe';
const SESSION_KEYS = ['token', 'refreshToken', 'user'] as const;
type SessionKey = (typeof SESSION_KEYS)[number];

function storages(): { chosen: Storage; local: Storage } | null {
  if (typeof window === 'undefined') return null;
  try {
    return { chosen: isWebshell() ? window.localStorage : window.sessionStorage, local: window.localStorage };
  } catch {
    return null;
  }
}

// Storage failures are ignored everywhere: the session then lives in memory only.
function attempt(work: () => void): void {
  try {
    work();
  } catch {
    // Nothing more can be done about a refused storage.
  }
}

function readKey(key: SessionKey): string | null {
  const found = storages();
  if (!found) return null;
  let text: string | null = null;
  for (const storage of [found.chosen, found.local]) {
    attempt(() => {
      if (text !== null) return;
      const value = storage.getItem(key);
      if (value !== null && value !== '' && value !== 'undefined' && value !== 'null') text = value;
    });
  }
  // A browser tab keeps its session to itself.
  if (!isWebshell()) attempt(() => found.local.removeItem(key));
  return text;
}

function removeEverywhere(key: string): void {
  if (typeof window === 'undefined') return;
  attempt(() => window.sessionStorage.removeItem(key));
  attempt(() => window.localStorage.removeItem(key));
}

function parseUser(text: string | null): SessionUser | null {
  if (text === null) return null;
  try {
    const user = JSON.parse(text) as unknown;
    if (user !== null && typeof user === 'object' && !Array.isArray(user)) return user as SessionUser;
  } catch {
    // Damaged: removed below and counted as absent.
  }
  removeEverywhere('user');
  return null;
}

// In the shell, a session signed in without "Remember me" stays in memory: a later renewal
// must not write it back to local storage, where it would outlive the program.
function persists(): boolean {
  if (!isWebshell()) return true;
  try {
    return window.localStorage.getItem(REMEMBER_ME_KEY) !== '0';
  } catch {
    return true;
  }
}

// Who is signed in on this page. One per page, shared by the core and every application.
export class SessionStore {
  token = $state<string | null>(null);
  refreshToken = $state<string | null>(null);
  user = $state.raw<SessionUser | null>(null);

  constructor() {
    this.token = readKey('token');
    this.refreshToken = readKey('refreshToken');
    this.user = parseUser(readKey('user'));
  }

  #write(key: SessionKey, text: string): void {
    const found = storages();
    if (found && persists()) attempt(() => found.chosen.setItem(key, text));
  }

  setToken(token: string): void {
    this.#write('token', token);
    this.token = token;
  }

  setRefreshToken(token: string | null | undefined): void {
    if (!token) {
      const found = storages();
      if (found) {
        attempt(() => found.chosen.removeItem('refreshToken'));
        attempt(() => found.local.removeItem('refreshToken'));
      }
      this.refreshToken = null;
      return;
    }
    this.#write('refreshToken', token);
    this.refreshToken = token;
  }

  setUser(user: SessionUser): void {
    this.#write('user', JSON.stringify(user));
    this.user = user;
  }

  // Leaves nothing of the session in either storage.
  logout(): void {
    for (const key of SESSION_KEYS) removeEverywhere(key);
    // The next cashier starts on an empty basket.
    cartStore.clear();
    if (typeof window !== 'undefined') {
      attempt(() => window.localStorage.removeItem('pos-terminal-v1'));
      attempt(() => window.localStorage.removeItem('pos-cart-v1'));
    }
    this.token = null;
    this.refreshToken = null;
    this.user = null;
    terminalStore.reset();
  }

  hasSession(): boolean {
    return this.token !== null || this.refreshToken !== null;
  }
}

export const session = new SessionStore();
