import type { AuthApi, LoginAnswer } from '../api/resources/auth';
import { LOGIN_FAILED, SESSION_EXPIRED } from '../api/errorMessages';
import { loadUserPermissions } from './permissions';
import { REMEMBER_ME_KEY, type SessionStore } from './sessionStore.svelte';

export const TENANT_REQUIRED = 'Tenant ID is required when signing in from the website.';
export const SERVICE_UNREACHABLE = 'Login failed. Make sure the local POS service is running.';
export const PROGRESS_SIGNING_IN = 'Signing in…';
export const PROGRESS_CONNECTING = 'Connecting to tenant…';
export const PROGRESS_VERIFYING = 'Verifying credentials…';
export const PROGRESS_READY = 'Tenant ready. Opening POS…';

export interface SignInDeps {
  isShell: boolean;
  session: SessionStore;
  auth: AuthApi;
  // Outside the shell: true when the user's tenant runs another industry and the boot loader
  // takes over.
  industryCheck(): boolean;
  navigate(path: string): unknown;
  timers?: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout };
}

export function rememberMeStored(): boolean {
  try {
    return window.localStorage.getItem(REMEMBER_ME_KEY) !== '0';
  } catch {
    return true;
  }
}

function failureMessage(error: unknown): string {
  const failure = error as { message?: unknown; response?: { status?: unknown; data?: unknown } };
  const data = failure?.response?.data;
  let message: string | null = null;
  if (typeof data === 'string' && data !== '') message = data;
  else if (data !== null && typeof data === 'object' && typeof (data as { message?: unknown }).message === 'string') {
    message = (data as { message: string }).message || null;
  }
  if (message === null && typeof failure?.message === 'string' && failure.message !== '') message = failure.message;
  message ??= SERVICE_UNREACHABLE;
  if (failure?.response?.status === 401 || /invalid|incorrect|unauthorized|\b401\b/i.test(message)) return LOGIN_FAILED;
  return message;
}

// The sign-in form's state and its submit; the screen only draws it.
export class SignInForm {
  tenantId = $state('');
  identifier = $state('');
  password = $state('');
  remember = $state(true);
  error = $state('');
  busy = $state(false);
  progress = $state('');
  readonly #deps: SignInDeps;

  constructor(deps: SignInDeps, tenantIdFromQuery = '') {
    this.#deps = deps;
    this.tenantId = tenantIdFromQuery.trim();
    this.remember = rememberMeStored();
  }

  async submit(): Promise<void> {
    const { isShell, session, auth } = this.#deps;
    const timers = this.#deps.timers ?? { setTimeout, clearTimeout };
    this.error = '';
    this.busy = true;
    const tenantId = this.tenantId.trim();
    if (!isShell && tenantId === '') {
      this.error = TENANT_REQUIRED;
      this.busy = false;
      return;
    }
    this.progress = PROGRESS_SIGNING_IN;
    const pending: Array<ReturnType<typeof setTimeout>> = [];
    if (!isShell) {
      pending.push(timers.setTimeout(() => (this.progress = PROGRESS_CONNECTING), 1200));
      pending.push(timers.setTimeout(() => (this.progress = PROGRESS_VERIFYING), 2600));
    }
    try {
      const answer: LoginAnswer = await auth.login({
        identifier: this.identifier.trim(),
        password: this.password,
        ...(isShell ? {} : { tenantId }),
      });
      if (answer?.tenantOnboarded === true) this.progress = PROGRESS_READY;
      // Written first: the store keeps an unremembered session out of local storage, also when
      // a later renewal replaces its tokens.
      try {
        window.localStorage.setItem(REMEMBER_ME_KEY, this.remember ? '1' : '0');
      } catch {
        // Without storage nothing is remembered anyway.
      }
      const token = answer?.token ?? answer?.accessToken;
      if (typeof token === 'string' && token !== '') session.setToken(token);
      session.setRefreshToken(answer?.refreshToken);
      if (answer?.user && typeof answer.user === 'object') session.setUser(answer.user);
      if (!this.remember) {
        for (const key of ['token', 'refreshToken', 'user']) {
          try {
            window.localStorage.removeItem(key);
          } catch {
            // As above.
          }
        }
      }
      await loadUserPermissions(session, auth);
      if (!session.token) {
        // The till refused the new session at once (a 401 from the permission read).
        this.error = SESSION_EXPIRED;
        return;
      }
      if (!isShell && this.#deps.industryCheck()) return;
      void this.#deps.navigate('/dashboard');
    } catch (error) {
      this.error = failureMessage(error);
    } finally {
      for (const timer of pending) timers.clearTimeout(timer);
      this.busy = false;
      this.progress = '';
    }
  }
}
