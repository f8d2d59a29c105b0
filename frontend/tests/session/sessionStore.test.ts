import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';
import { hasPermission, isManager, isOwner, roleNumber } from '../../src/core/session/roles';
import { rememberMeStored } from '../../src/core/session/signInForm.svelte';

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete window.__WEBSHELL_INTERNALS__;
});

afterEach(() => {
  delete window.__WEBSHELL_INTERNALS__;
});

const inShell = () => {
  window.__WEBSHELL_INTERNALS__ = { invoke: vi.fn(() => Promise.resolve(null)) };
};

describe('reading the stored session', () => {
  it.each([
    { name: 'an empty text', text: '' },
    { name: '"undefined"', text: 'undefined' },
    { name: '"null"', text: 'null' },
  ])('counts $name as absent', ({ text }) => {
    inShell();
    for (const key of ['token', 'refreshToken', 'user']) window.localStorage.setItem(key, text);
    const store = new SessionStore();
    expect([store.token, store.refreshToken, store.user]).toEqual([null, null, null]);
    expect(store.hasSession()).toBe(false);
  });

  it.each([
    { name: 'in the shell, from local storage', shell: true, local: { token: 'a', user: '{"id":"u"}' }, session: {}, token: 'a', user: { id: 'u' }, localAfter: 'a' },
    { name: 'outside, session storage first', shell: false, local: { token: 'old' }, session: { token: 'tab' }, token: 'tab', user: null, localAfter: null },
    { name: 'outside, falling back to local storage, which then forgets it', shell: false, local: { token: 'a', user: '{"id":"u"}' }, session: {}, token: 'a', user: { id: 'u' }, localAfter: null },
  ])('reads $name', ({ shell, local, session, token, user, localAfter }) => {
    if (shell) inShell();
    for (const [key, value] of Object.entries(local)) window.localStorage.setItem(key, value);
    for (const [key, value] of Object.entries(session)) window.sessionStorage.setItem(key, value);
    const store = new SessionStore();
    expect(store.token).toBe(token);
    expect(store.user).toEqual(user);
    expect(window.localStorage.getItem('token')).toBe(localAfter);
  });

  it('removes a user that is not JSON from both storages', () => {
    window.localStorage.setItem('user', '{"id":');
    window.sessionStorage.setItem('user', 'not json');
    window.sessionStorage.setItem('token', 't');
    const store = new SessionStore();
    expect(store.user).toBeNull();
    expect(store.token).toBe('t');
    expect(window.localStorage.getItem('user')).toBeNull();
    expect(window.sessionStorage.getItem('user')).toBeNull();
  });

  it.each([
    { stored: null, ticked: true },
    { stored: '1', ticked: true },
    { stored: '0', ticked: false },
  ])('ticks "Remember me" for a stored $stored: $ticked', ({ stored, ticked }) => {
    if (stored !== null) window.localStorage.setItem('rememberMe', stored);
    expect(rememberMeStored()).toBe(ticked);
  });
});

describe('changing the session', () => {
  it('writes the chosen storage and forgets everything on logout', () => {
    inShell();
    window.localStorage.setItem('pos-terminal-v1', '{}');
    window.localStorage.setItem('pos-cart-v1', '{}');
    window.localStorage.setItem('rememberMe', '1');
    const store = new SessionStore();
    store.setToken('t');
    store.setRefreshToken('r');
    store.setUser({ id: 'u', role: 3 });
    expect(window.localStorage.getItem('user')).toBe('{"id":"u","role":3}');
    store.setRefreshToken('');
    expect(window.localStorage.getItem('refreshToken')).toBeNull();
    window.sessionStorage.setItem('token', 'stray');

    store.logout();
    expect([store.token, store.refreshToken, store.user]).toEqual([null, null, null]);
    for (const key of ['token', 'refreshToken', 'user', 'pos-terminal-v1', 'pos-cart-v1']) {
      expect(window.localStorage.getItem(key)).toBeNull();
    }
    expect(window.sessionStorage.getItem('token')).toBeNull();
    expect(window.localStorage.getItem('rememberMe')).toBe('1');
  });

  it('keeps a session signed in without "Remember me" out of local storage, also after a renewal', () => {
    inShell();
    window.localStorage.setItem('rememberMe', '0');
    const store = new SessionStore();
    store.setToken('t1');
    store.setRefreshToken('r1');
    store.setUser({ id: 'u' });
    store.setToken('t2');
    expect(store.token).toBe('t2');
    expect(['token', 'refreshToken', 'user'].map((key) => window.localStorage.getItem(key))).toEqual([null, null, null]);
  });
});

describe('role checks', () => {
  it.each([
    { user: { role: 1 }, role: 1, owner: true, manager: true },
    { user: { role: '2' }, role: 2, owner: false, manager: true },
    { user: { Role: 3 }, role: 3, owner: false, manager: false },
    { user: { role: 'boss' }, role: 0, owner: false, manager: false },
    { user: { role: true }, role: 0, owner: false, manager: false },
    { user: null, role: 0, owner: false, manager: false },
  ])('$user has role $role', ({ user, role, owner, manager }) => {
    expect(roleNumber(user)).toBe(role);
    expect(isOwner(user)).toBe(owner);
    expect(isManager(user)).toBe(manager);
  });

  it.each([
    { user: { role: 1 }, granted: true },
    { user: { role: 2, permissions: ['users.manage'] }, granted: true },
    { user: { role: 2, permissions: ['cash.movement.create'] }, granted: false },
    { user: { role: 2 }, granted: false },
    { user: null, granted: false },
  ])('users.manage for $user: $granted', ({ user, granted }) => {
    expect(hasPermission(user, 'users.manage')).toBe(granted);
  });
});
