import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { describe, expect, it } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createRegisterSessionsApi } from '../../src/core/api/resources/registerSessions';
import { createSettingsApi } from '../../src/core/api/resources/settings';
import { isGuardedPath } from '../../src/core/registerSession/guardedPaths';
import { RegisterSessionStore, type SessionState } from '../../src/core/registerSession/registerSessionStore.svelte';

function storeWith(features: Record<string, boolean> | null = {}) {
  const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
  const mock = new MockAdapter(http);
  const api = createRegisterSessionsApi({ http } as unknown as ApiClient);
  return { store: new RegisterSessionStore({ api, features: () => features }), mock };
}

const OPEN = { id: 's-1', registerId: 'reg-1', status: 1, openingFloat: 150 };
const CLOSED = { id: 's-0', registerId: 'reg-1', status: 2, openingFloat: 100 };

function putIn(store: RegisterSessionStore, state: SessionState) {
  if (state === 'open') store.setSession(OPEN);
  if (state === 'closed') store.setSession(null);
}

describe('the register session store', () => {
  const features = { absent: {}, on: { EnableRegisterSessions: true }, off: { EnableRegisterSessions: false } } as const;
  const cases = Object.entries(features).flatMap(([feature, map]) =>
    [true, false].flatMap((policy) =>
      (['unknown', 'open', 'closed'] as const).map((state) => ({
        feature,
        map,
        policy,
        state,
        blocked: feature !== 'off' && policy && state === 'closed',
      })),
    ),
  );

  it.each(cases)('feature $feature, policy $policy, state $state: blocked $blocked', ({ map, policy, state, blocked }) => {
    const { store } = storeWith({ ...map });
    store.setPolicy(policy);
    putIn(store, state);
    expect(store.state).toBe(state);
    expect(store.blocked).toBe(blocked);
  });

  it('starts unknown with the policy on, and never blocks before the features are read', () => {
    const { store } = storeWith(null);
    expect([store.requireOpenSession, store.state, store.session, store.isOpen]).toEqual([true, 'unknown', null, false]);
    store.setSession(null);
    expect(store.blocked).toBe(false);
  });

  it('follows every register settings read of the settings client', async () => {
    const { store } = storeWith();
    const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
    const mock = new MockAdapter(http);
    const settings = createSettingsApi({ http } as unknown as ApiClient, (answer) => store.takePolicyFrom(answer));
    mock.onGet('/settings', { params: { registerId: 'reg-1' } }).replyOnce(200, { session: { requireOpenSession: false } });
    await settings.forRegister('reg-1');
    expect(store.requireOpenSession).toBe(false);
    mock.onGet('/settings').replyOnce(200, { session: { requireOpenSession: true } });
    await settings.forRegister('reg-1');
    expect(store.requireOpenSession).toBe(true);
  });

  it('takes the policy only from a boolean in the settings answer', () => {
    const { store } = storeWith();
    store.takePolicyFrom({ session: { requireOpenSession: false } });
    expect(store.requireOpenSession).toBe(false);
    for (const answer of [{ session: { requireOpenSession: 'true' } }, { session: null }, {}, null, 'text']) {
      store.takePolicyFrom(answer);
      expect(store.requireOpenSession).toBe(false);
    }
    store.takePolicyFrom({ session: { requireOpenSession: true } });
    store.takePolicyFrom({ session: { requireOpenSession: 'false' } });
    expect(store.requireOpenSession).toBe(true);
  });

  it('refreshes from GET current: null is closed, a session with status 1 is open, any other status closed', async () => {
    const { store, mock } = storeWith();
    const asked: unknown[] = [];
    let answer: unknown = null;
    mock.onGet('/registersessions/current').reply((config) => {
      asked.push(config.params);
      return [200, answer];
    });
    await store.refresh('reg-1');
    expect([store.state, store.session, store.blocked]).toEqual(['closed', null, true]);
    answer = OPEN;
    await store.refresh('reg-1');
    expect([store.state, store.isOpen, store.blocked]).toEqual(['open', true, false]);
    answer = CLOSED;
    await store.refresh('reg-1');
    expect([store.state, store.isOpen, store.session?.id]).toEqual(['closed', false, 's-0']);
    expect(asked).toEqual([{ registerId: 'reg-1' }, { registerId: 'reg-1' }, { registerId: 'reg-1' }]);
  });

  it.each([
    ['without a register', '', (mock: MockAdapter) => mock.onGet('/registersessions/current').reply(200, null)],
    ['with a failing request', 'reg-1', (mock: MockAdapter) => mock.onGet('/registersessions/current').reply(500)],
    ['with a broken connection', 'reg-1', (mock: MockAdapter) => mock.onGet('/registersessions/current').networkError()],
  ])('refresh %s leaves no session and the state unknown', async (_case, registerId, answer) => {
    const { store, mock } = storeWith();
    answer(mock);
    store.setSession(OPEN);
    await store.refresh(registerId);
    expect([store.state, store.session, store.blocked]).toEqual(['unknown', null, false]);
    expect(mock.history.get.length).toBe(registerId === '' ? 0 : 1);
  });

  it('drops the answer of a read that a later read or an opening overtook', async () => {
    const { store, mock } = storeWith();
    let release: () => void = () => undefined;
    mock.onGet('/registersessions/current', { params: { registerId: 'reg-1' } }).reply(
      () => new Promise((resolve) => (release = () => resolve([200, null]))),
    );
    mock.onGet('/registersessions/current', { params: { registerId: 'reg-2' } }).reply(200, { ...OPEN, registerId: 'reg-2' });
    const slow = store.refresh('reg-1');
    await store.refresh('reg-2');
    release();
    await slow;
    expect([store.state, store.session?.registerId]).toEqual(['open', 'reg-2']);

    const again = store.refresh('reg-1');
    store.setSession(OPEN);
    release();
    await again;
    expect(store.state).toBe('open');
  });

  it('opens one session at a time and keeps the answer; a failure leaves the state as it was', async () => {
    const { store, mock } = storeWith();
    let release: () => void = () => undefined;
    mock.onPost('/registersessions/open').replyOnce(
      () => new Promise((resolve) => (release = () => resolve([201, OPEN]))),
    );
    mock.onPost('/registersessions/open').replyOnce(500, { message: 'disk full' });
    store.setSession(null);
    const first = store.open('reg-1', 150);
    expect(store.opening).toBe(true);
    expect(await store.open('reg-1', 150)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(mock.history.post.map((request) => JSON.parse(request.data))).toEqual([{ registerId: 'reg-1', openingFloat: 150 }]);
    expect([store.state, store.opening, store.blocked]).toEqual(['open', false, false]);

    store.setSession(null);
    await expect(store.open('reg-1', 0)).rejects.toMatchObject({ response: { status: 500 } });
    expect([store.state, store.opening]).toEqual(['closed', false]);
  });
});

describe('the guarded selling routes', () => {
  it.each([
    ['/dashboard/checkout', true],
    ['/dashboard/checkout/x', true],
    ['/dashboard/quick-order', true],
    ['/dashboard/orders', true],
    ['/checkout', true],
    ['/dashboard/checkout?tab=cart', true],
    ['/dashboard/checkouts', false],
    ['/dashboard/inventory', false],
    ['/dashboard/register', false],
    ['/dashboard/overview', false],
  ])('%s: %s', (path, guarded) => {
    expect(isGuardedPath(path)).toBe(guarded);
  });
});
