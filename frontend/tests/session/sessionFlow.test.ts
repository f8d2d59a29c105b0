import MockAdapter from 'axios-mock-adapter';
import { AxiosError, AxiosHeaders } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiBase } from '../../src/core/api/apiBase';
import { createApiClient } from '../../src/core/api/createApiClient';
import { createAuthApi, type AuthApi } from '../../src/core/api/resources/auth';
import { UNIVERSAL_ONBOARDING_HANDOFF_EVENT } from '../../src/boot/universalOnboardingHandoff';
import { switchToUserIndustry } from '../../src/core/session/industryCheck';
import { SessionRestore } from '../../src/core/session/restoreSession';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';
import {
  PROGRESS_CONNECTING,
  PROGRESS_SIGNING_IN,
  PROGRESS_VERIFYING,
  SignInForm,
  TENANT_REQUIRED,
  type SignInDeps,
} from '../../src/core/session/signInForm.svelte';
import { signOut } from '../../src/core/session/signOut';

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete window.__WEBSHELL_INTERNALS__;
});

afterEach(() => {
  delete window.__WEBSHELL_INTERNALS__;
  vi.useRealTimers();
});

const inShell = () => {
  window.__WEBSHELL_INTERNALS__ = { invoke: vi.fn(() => Promise.resolve(null)) };
};

function answerError(status: number, data: unknown = {}): AxiosError {
  const error = new AxiosError(`Request failed with status code ${status}`);
  error.response = { status, data, headers: {}, statusText: '', config: { headers: new AxiosHeaders() } };
  return error;
}

const CASHIER = { id: 'u2', tenantId: 't1', role: 3, username: 'cashier' };

function fakeAuth(overrides: Partial<AuthApi> = {}) {
  const calls: string[] = [];
  const auth: AuthApi = {
    login: vi.fn(async () => {
      calls.push('login');
      return { token: 'access-1', accessToken: 'access-1', refreshToken: 'refresh-1', user: { ...CASHIER } };
    }),
    refresh: vi.fn(async () => {
      calls.push('refresh');
      return { accessToken: 'access-2', refreshToken: 'refresh-2', token: 'access-2' };
    }),
    me: vi.fn(async () => {
      calls.push('me');
      return { ...CASHIER };
    }),
    permissions: vi.fn(async () => {
      calls.push('permissions');
      return { allPermissions: [], permissions: ['cash.movement.create'] };
    }),
    logout: vi.fn(async () => undefined),
    ...overrides,
  };
  return { auth, calls };
}

function restoring(session: SessionStore, auth: AuthApi) {
  const industryCheck = vi.fn();
  return { restore: new SessionRestore({ session, auth, industryCheck }), industryCheck };
}

describe('restoring a session', () => {
  it('renews a lone refresh token, then reads the user and the permissions', async () => {
    inShell();
    window.localStorage.setItem('refreshToken', 'refresh-1');
    const session = new SessionStore();
    const { auth, calls } = fakeAuth();
    const { restore, industryCheck } = restoring(session, auth);

    await restore.start();
    expect(calls).toEqual(['refresh', 'me', 'permissions']);
    expect(auth.refresh).toHaveBeenCalledWith('refresh-1');
    expect(session.token).toBe('access-2');
    expect(session.refreshToken).toBe('refresh-2');
    expect(session.user).toEqual({ ...CASHIER, permissions: ['cash.movement.create'] });
    expect(JSON.parse(window.localStorage.getItem('user')!).permissions).toEqual(['cash.movement.create']);
    expect(industryCheck).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'a stored list', user: { ...CASHIER, permissions: [] }, expected: ['permissions'] },
    { name: 'no list', user: CASHIER, expected: ['me', 'permissions'] },
    { name: 'no user', user: null, expected: ['me', 'permissions'] },
  ])('with a token and $name asks for $expected', async ({ user, expected }) => {
    window.sessionStorage.setItem('token', 'access-1');
    if (user) window.sessionStorage.setItem('user', JSON.stringify(user));
    const { auth, calls } = fakeAuth();
    await restoring(new SessionStore(), auth).restore.start();
    expect(calls).toEqual(expected);
  });

  it('does nothing without tokens and ends the session on a failure', async () => {
    const { auth, calls } = fakeAuth({ me: vi.fn(() => Promise.reject(answerError(401))) });
    await restoring(new SessionStore(), auth).restore.start();
    expect(calls).toEqual([]);

    window.sessionStorage.setItem('token', 'unknown');
    const session = new SessionStore();
    await restoring(session, auth).restore.start();
    expect(session.hasSession()).toBe(false);
    expect(window.sessionStorage.getItem('token')).toBeNull();
  });

  it('keeps the session but no list when the permissions cannot be read', async () => {
    window.sessionStorage.setItem('token', 'access-1');
    window.sessionStorage.setItem('user', JSON.stringify({ ...CASHIER, permissions: ['users.manage'] }));
    const session = new SessionStore();
    const { auth } = fakeAuth({ permissions: vi.fn(() => Promise.reject(answerError(500))) });
    const { restore, industryCheck } = restoring(session, auth);
    await restore.start();
    expect(session.token).toBe('access-1');
    expect(session.user).toEqual(CASHIER);
    expect(industryCheck).toHaveBeenCalled();
  });

  it('stores nothing when the session ended while the renewal was out', async () => {
    window.sessionStorage.setItem('refreshToken', 'refresh-1');
    const session = new SessionStore();
    let answer!: (value: { accessToken: string }) => void;
    const { auth, calls } = fakeAuth({ refresh: vi.fn(() => new Promise<{ accessToken: string }>((resolve) => (answer = resolve))) });
    const running = restoring(session, auth).restore.start();
    session.logout();
    answer({ accessToken: 'access-2' });
    await running;
    expect(session.token).toBeNull();
    expect(calls).toEqual([]);
  });

  it('holds one pending task that the guard takes over once', async () => {
    window.sessionStorage.setItem('token', 'access-1');
    const { auth } = fakeAuth();
    const { restore } = restoring(new SessionStore(), auth);
    const first = restore.start();
    expect(restore.start()).toBe(first);
    expect(restore.takePending()).toBe(first);
    expect(restore.takePending()).toBeNull();
    await first;
    expect(restore.start()).not.toBe(first);
    expect(auth.me).toHaveBeenCalledTimes(1);
  });
});

describe('signing in', () => {
  function form(overrides: Partial<SignInDeps> = {}, auth = fakeAuth().auth) {
    const session = new SessionStore();
    const navigate = vi.fn();
    const deps: SignInDeps = { isShell: true, session, auth, industryCheck: vi.fn(() => false), navigate, ...overrides };
    const signIn = new SignInForm(deps);
    signIn.identifier = '  cashier@till.test ';
    signIn.password = ' secret ';
    return { signIn, session, navigate, auth };
  }

  it('stores the session with its permissions and opens the dashboard', async () => {
    inShell();
    const { signIn, session, navigate, auth } = form();
    await signIn.submit();
    expect(auth.login).toHaveBeenCalledWith({ identifier: 'cashier@till.test', password: ' secret ' });
    expect(session.token).toBe('access-1');
    expect(session.user).toEqual({ ...CASHIER, permissions: ['cash.movement.create'] });
    expect(window.localStorage.getItem('rememberMe')).toBe('1');
    expect(window.localStorage.getItem('token')).toBe('access-1');
    expect(navigate).toHaveBeenCalledWith('/dashboard');
    expect([signIn.busy, signIn.progress, signIn.error]).toEqual([false, '', '']);
  });

  it('keeps an unremembered session in memory only', async () => {
    inShell();
    window.localStorage.setItem('token', 'stale');
    const { signIn, session } = form();
    signIn.remember = false;
    await signIn.submit();
    expect(session.token).toBe('access-1');
    expect(session.user?.permissions).toEqual(['cash.movement.create']);
    expect(window.localStorage.getItem('rememberMe')).toBe('0');
    expect(['token', 'refreshToken', 'user'].map((key) => window.localStorage.getItem(key))).toEqual([null, null, null]);
  });

  it.each([
    { name: 'a 401', failure: answerError(401, { message: 'Invalid credentials' }), shown: 'Unable to login. Please check username and password.' },
    { name: 'a message naming "incorrect"', failure: answerError(400, { message: 'Incorrect PIN' }), shown: 'Unable to login. Please check username and password.' },
    { name: 'a text body', failure: answerError(400, 'Tenant suspended'), shown: 'Tenant suspended' },
    { name: 'no answer', failure: new AxiosError('Network Error'), shown: 'Network Error' },
    { name: 'nothing at all', failure: {}, shown: 'Login failed. Make sure the local POS service is running.' },
  ])('shows the right words for $name', async ({ failure, shown }) => {
    const { signIn, navigate, session } = form({}, fakeAuth({ login: vi.fn(() => Promise.reject(failure)) }).auth);
    await signIn.submit();
    expect(signIn.error).toBe(shown);
    expect(navigate).not.toHaveBeenCalled();
    expect(session.token).toBeNull();
    expect(signIn.busy).toBe(false);
  });

  it('signs in without a permission list when that read fails', async () => {
    const { signIn, session, navigate } = form({}, fakeAuth({ permissions: vi.fn(() => Promise.reject(answerError(500))) }).auth);
    await signIn.submit();
    expect(session.user).toEqual(CASHIER);
    expect(navigate).toHaveBeenCalledWith('/dashboard');
  });

  it('outside the shell needs a tenant and steps its progress line', async () => {
    vi.useFakeTimers();
    let answer!: (value: unknown) => void;
    const auth = fakeAuth({ login: vi.fn(() => new Promise((resolve) => (answer = resolve))) as AuthApi['login'] }).auth;
    const { signIn, navigate } = form({ isShell: false }, auth);
    await signIn.submit();
    expect(signIn.error).toBe(TENANT_REQUIRED);
    expect(auth.login).not.toHaveBeenCalled();

    signIn.tenantId = ' t1 ';
    const running = signIn.submit();
    expect(auth.login).toHaveBeenCalledWith({ identifier: 'cashier@till.test', password: ' secret ', tenantId: 't1' });
    expect(signIn.progress).toBe(PROGRESS_SIGNING_IN);
    vi.advanceTimersByTime(1200);
    expect(signIn.progress).toBe(PROGRESS_CONNECTING);
    vi.advanceTimersByTime(1400);
    expect(signIn.progress).toBe(PROGRESS_VERIFYING);
    answer({ token: 'a', refreshToken: 'r', user: { ...CASHIER }, tenantOnboarded: true });
    await running;
    expect(vi.getTimerCount()).toBe(0);
    expect(navigate).toHaveBeenCalledWith('/dashboard');
    expect(window.sessionStorage.getItem('token')).toBe('a');
  });

  it('outside the shell lets the boot loader switch to the user\'s industry', () => {
    const seen: unknown[] = [];
    window.addEventListener(UNIVERSAL_ONBOARDING_HANDOFF_EVENT, (event) => seen.push((event as CustomEvent).detail));
    expect(switchToUserIndustry({ tenant: { industryCode: 0, industry_code: 4 }, industryCode: 2 }, 1)).toBe(true);
    expect(switchToUserIndustry({ industryCode: 1 }, 1)).toBe(false);
    expect(switchToUserIndustry({ industry_code: '4' }, 1)).toBe(false);
    inShell();
    expect(switchToUserIndustry({ industryCode: 4 }, 1)).toBe(false);
    expect(seen).toEqual([{ industry: 4, targetHash: '#/dashboard' }]);
  });
});

describe('signing out', () => {
  it('sends the token it ends with the refresh token, then forgets the session', async () => {
    const session = new SessionStore();
    session.setToken('access-1');
    session.setRefreshToken('refresh-1');
    session.setUser({ ...CASHIER });
    const client = createApiClient({ base: new ApiBase(), session });
    const mock = new MockAdapter(client.http);
    const sent: unknown[] = [];
    mock.onPost('/auth/logout').reply((config) => {
      sent.push([config.headers?.Authorization, JSON.parse(config.data)]);
      return [204];
    });
    const navigate = vi.fn();

    signOut(session, createAuthApi(client), navigate);
    expect(session.hasSession()).toBe(false);
    expect(navigate).toHaveBeenCalledWith('/login');
    await vi.waitFor(() => expect(sent).toEqual([['Bearer access-1', { refreshToken: 'refresh-1', tenantId: 't1' }]]));

    signOut(session, createAuthApi(client), navigate);
    expect(mock.history.post).toHaveLength(1);
  });
});
