import axios, { AxiosError } from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiBase } from '../../src/core/api/apiBase';
import { createApiClient, STORED_API_BASE_KEY, type ApiClientOptions } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { SIGNED_IN_ELSEWHERE, takeSignOutReason } from '../../src/core/session/signOutReason';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';

let renewals: MockAdapter;

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.location.hash = '';
  delete window.__WEBSHELL_INTERNALS__;
  renewals = new MockAdapter(axios);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  renewals.restore();
  delete window.__WEBSHELL_INTERNALS__;
});

function inShell(port: unknown = 5000) {
  const invoke = vi.fn((cmd: string) => (cmd === 'get_api_port' ? Promise.resolve(port) : Promise.resolve(null)));
  window.__WEBSHELL_INTERNALS__ = { invoke };
  return invoke;
}

function signedIn(token = 'old-token', refreshToken: string | null = 'refresh-1') {
  const session = new SessionStore();
  session.setToken(token);
  session.setRefreshToken(refreshToken);
  session.setUser({ id: 'u1', tenantId: 't1', role: 3 });
  return session;
}

function clientWith(options: ApiClientOptions = {}) {
  const session = options.session ?? signedIn();
  const client = createApiClient({ base: new ApiBase(() => Promise.resolve(5000)), session, ...options });
  const mock = new MockAdapter(client.http);
  return { client, mock, session };
}

async function failure(promise: Promise<unknown>): Promise<AxiosError> {
  try {
    await promise;
  } catch (error) {
    return error as AxiosError;
  }
  throw new Error('the request succeeded');
}

describe('error sentences', () => {
  it.each([
    { name: '401 on the login', method: 'post', path: '/auth/login', status: 401, body: { error: 'invalid_credentials', message: 'Invalid credentials' }, sentence: 'Unable to login. Please check username and password.' },
    { name: '401 elsewhere', method: 'get', path: '/orders/1', status: 401, body: { error: 'invalid_session', message: 'Login is required.' }, sentence: 'Your session has expired. Please log in again.' },
    { name: '403 with a message', method: 'get', path: '/settings', status: 403, body: { error: 'manager_required', message: 'Manager role is required.', runtime: 'desktop-native' }, sentence: 'Manager role is required.' },
    { name: '403 with the generic text', method: 'get', path: '/settings', status: 403, body: { message: 'request failed with status code 403' }, sentence: 'You do not have permission to perform this action.' },
    { name: '404', method: 'get', path: '/orders/x', status: 404, body: { message: 'Order not found' }, sentence: 'The requested resource could not be found.' },
    { name: '409 with no body', method: 'post', path: '/orders', status: 409, body: undefined, sentence: 'Request failed (409). Please try again.' },
    { name: '429', method: 'get', path: '/products', status: 429, body: { message: 'slow down' }, sentence: 'Too many requests. Please wait a moment and try again.' },
    { name: '500 with any message', method: 'get', path: '/reports', status: 500, body: { message: 'disk I/O error' }, sentence: 'A server error occurred. Please try again.' },
    { name: '507, the full disk', method: 'post', path: '/orders', status: 507, body: { error: 'storage_full', message: "The till's disk is full. Free some space, then try again." }, sentence: "The till's disk is full. Free some space, then try again." },
    { name: '503, the unreachable cloud', method: 'post', path: '/onboarding/enroll', status: 503, body: { error: 'cloud_unreachable', message: 'Could not reach the Quorvel cloud. Check the internet connection and try again. (cloud request failed: refused)' }, sentence: 'Could not reach the Quorvel cloud. Check the internet connection and try again. (cloud request failed: refused)' },
    { name: '503 of anything else', method: 'post', path: '/auth/refresh', status: 503, body: { error: 'store_unavailable', message: "The till's data is busy; try again in a moment." }, sentence: 'A server error occurred. Please try again.' },
    { name: '507 with no body', method: 'post', path: '/orders', status: 507, body: undefined, sentence: "The till's disk is full. Free some space, then try again." },
    { name: '400 with its message', method: 'post', path: '/registers/open', status: 400, body: { error: 'invalid_body', message: 'Register ID and user required' }, sentence: 'Register ID and user required' },
  ])('$name → "$sentence"', async ({ method, path, status, body, sentence }) => {
    const { client, mock } = clientWith({ session: signedIn('t', null) });
    mock.onAny(path).reply(status, body);
    const error = await failure(client.send({ method, path }));
    expect(error.message).toBe(sentence);
    expect(screenMessage(error, 'fallback')).toBe(sentence);
    if (body !== null && typeof body === 'object') expect((error.response?.data as { message: string }).message).toBe(sentence);
  });

  it('leaves an error without an answer as the HTTP client wrote it', async () => {
    const { client, mock, session } = clientWith();
    mock.onGet('/orders').networkError();
    const error = await failure(client.send({ method: 'get', path: '/orders' }));
    expect(error.message).toBe('Network Error');
    expect(screenMessage(error, 'Could not load orders.')).toBe('Network Error');
    expect(session.token).toBe('old-token');
    expect(renewals.history.post).toHaveLength(0);
  });

  it('gives screens their fallback when nothing better is known', () => {
    expect(screenMessage(new Error('   '), 'Could not save.')).toBe('Could not save.');
    expect(screenMessage(null)).toBe('Unexpected error.');
    expect(screenMessage({ message: 'x', response: { status: 401, data: {} } }, 'f', { isLogin: true })).toBe(
      'Unable to login. Please check username and password.',
    );
    expect(screenMessage({ message: 'Request failed with status code 502', response: { status: 502, data: { errorMessage: 'Gateway down' } } })).toBe('Gateway down');
  });

  it('logs a client error with its method and full address, never a header', async () => {
    const { client, mock } = clientWith();
    mock.onDelete('/products/p1').reply(404);
    await failure(client.send({ method: 'delete', path: '/products/p1' }));
    expect(console.error).toHaveBeenCalledWith('[api] Client error', {
      status: 404,
      method: 'DELETE',
      url: `${window.location.origin}/api/products/p1`,
    });
  });
});

describe('renewing the session', () => {
  it('sends one renewal for three parallel 401s and replays each request once with the new token', async () => {
    const { client, mock, session } = clientWith();
    renewals.onPost(/\/auth\/refresh$/).reply(200, { accessToken: 'new-token', refreshToken: 'refresh-2', token: 'new-token' });
    mock.onGet(/\/orders\/\d/).reply((config) =>
      config.headers?.Authorization === 'Bearer new-token' ? [200, { id: config.url }] : [401, { error: 'invalid_session' }],
    );

    const answers = await Promise.all([1, 2, 3].map((n) => client.send<{ id: string }>({ method: 'get', path: `/orders/${n}` })));
    expect(answers.map((answer) => answer.data.id)).toEqual(['/orders/1', '/orders/2', '/orders/3']);
    expect(renewals.history.post).toHaveLength(1);
    expect(JSON.parse(renewals.history.post[0].data)).toEqual({ tenantId: 't1', refreshToken: 'refresh-1' });
    // The renewal goes past the client: neither the old token nor the desktop marker.
    expect(renewals.history.post[0].headers?.Authorization).toBeUndefined();
    expect(mock.history.get).toHaveLength(6);
    expect(session.token).toBe('new-token');
    expect(session.refreshToken).toBe('refresh-2');
    expect(window.localStorage.getItem('token')).toBeNull();
    expect(window.sessionStorage.getItem('token')).toBe('new-token');
  });

  it('ends the session without a second renewal when the replay fails with 401 again', async () => {
    const { client, mock, session } = clientWith();
    renewals.onPost(/\/auth\/refresh$/).reply(200, { accessToken: 'new-token' });
    const sent: unknown[] = [];
    mock.onGet('/orders/1').reply((config) => {
      sent.push(config.headers?.Authorization);
      return [401, { error: 'invalid_session', message: 'Login is required.' }];
    });

    const error = await failure(client.send({ method: 'get', path: '/orders/1' }));
    expect(error.response?.status).toBe(401);
    expect(error.message).toBe('Your session has expired. Please log in again.');
    expect(renewals.history.post).toHaveLength(1);
    expect(sent).toEqual(['Bearer old-token', 'Bearer new-token']);
    expect(session.token).toBeNull();
    expect(window.location.hash).toBe('#/login');
  });

  it.each([
    { name: 'an empty access token', reply: [200, { accessToken: '', refreshToken: 'refresh-2' }] },
    { name: 'a refused renewal', reply: [401, { error: 'invalid_session' }] },
    { name: 'no answer', reply: null },
  ])('ends the session after $name', async ({ reply }) => {
    const { client, mock, session } = clientWith();
    const route = renewals.onPost(/\/auth\/refresh$/);
    if (reply) route.reply(reply[0] as number, reply[1]);
    else route.networkError();
    mock.onGet('/orders/1').reply(401);

    await failure(client.send({ method: 'get', path: '/orders/1' }));
    expect(mock.history.get).toHaveLength(1);
    expect(session.token).toBeNull();
    expect(session.refreshToken).toBeNull();
    expect(window.sessionStorage.getItem('token')).toBeNull();
    expect(window.location.hash).toBe('#/login');
  });

  it('leaves the sign-in screen the reason when the session went to a sign-in elsewhere, and none otherwise', async () => {
    for (const [body, reason] of [
      [{ error: 'session_replaced', message: 'You were signed out because this till was signed in elsewhere.' }, SIGNED_IN_ELSEWHERE],
      [{ error: 'invalid_session' }, ''],
    ] as const) {
      const { client, mock } = clientWith();
      renewals.onPost(/\/auth\/refresh$/).reply(401, { error: 'invalid_session' });
      mock.onGet('/orders/1').reply(401, { ...body });
      await failure(client.send({ method: 'get', path: '/orders/1' }));
      expect(window.location.hash).toBe('#/login');
      expect(takeSignOutReason()).toBe(reason);
      renewals.reset();
    }
    expect(SIGNED_IN_ELSEWHERE).toBe('You were signed out because this till was signed in elsewhere.');
  });

  it('stores nothing from a renewal answered after the session ended', async () => {
    const { client, mock, session } = clientWith();
    let answer!: () => void;
    renewals.onPost(/\/auth\/refresh$/).reply(() => new Promise((resolve) => (answer = () => resolve([200, { accessToken: 'late' }]))));
    mock.onGet('/orders/1').reply(401);
    const pending = failure(client.send({ method: 'get', path: '/orders/1' }));
    await vi.waitFor(() => expect(renewals.history.post).toHaveLength(1));
    session.logout();
    answer();
    await pending;
    expect(session.token).toBeNull();
    expect(mock.history.get).toHaveLength(1);
  });

  it('never renews a 401 under /auth/ and sends nothing without a refresh token', async () => {
    const { client, mock } = clientWith();
    mock.onPost('/auth/login').reply(401, { message: 'Invalid credentials' });
    await failure(client.send({ method: 'post', path: '/auth/login', body: {} }));
    expect(renewals.history.post).toHaveLength(0);
    expect(window.location.hash).toBe('#/login');

    const bare = clientWith({ session: signedIn('t', null) });
    bare.mock.onGet('/orders').reply(401);
    await failure(bare.client.send({ method: 'get', path: '/orders' }));
    expect(renewals.history.post).toHaveLength(0);
  });

  it('keeps one renewal slot per client copy', async () => {
    const session = signedIn();
    const core = clientWith({ session });
    const retail = clientWith({ session, storesBaseUrl: true });
    let answered = 0;
    renewals.onPost(/\/auth\/refresh$/).reply(() => {
      answered += 1;
      return [200, { accessToken: `token-${answered}` }];
    });
    for (const { mock } of [core, retail]) {
      mock.onGet('/x').reply((config) => (String(config.headers?.Authorization).startsWith('Bearer token-') ? [200, {}] : [401]));
    }
    await Promise.all([core.client.send({ method: 'get', path: '/x' }), retail.client.send({ method: 'get', path: '/x' })]);
    expect(renewals.history.post).toHaveLength(2);
  });
});

describe('the base address and the headers', () => {
  it('moves later requests to the port the shell reports', async () => {
    inShell();
    let answerPort!: (port: unknown) => void;
    const base = new ApiBase(() => new Promise((resolve) => (answerPort = resolve)));
    const { client, mock } = clientWith({ base });
    mock.onGet('/health').reply(200, {});

    const before = await client.send({ method: 'get', path: '/health' });
    expect(before.config.baseURL).toBe('http://localhost:5000/api');
    answerPort(5003);
    await base.askShellForPort();
    const after = await client.send({ method: 'get', path: '/health' });
    expect(after.config.baseURL).toBe('http://localhost:5003/api');
    expect(after.config.headers['X-App-Runtime']).toBe('desktop');
    expect(after.config.headers.Authorization).toBe('Bearer old-token');
  });

  it.each([0, '5003', -1, 5003.5, null])('ignores the answer %j', async (port) => {
    inShell();
    const base = new ApiBase(() => Promise.resolve(port));
    await base.askShellForPort();
    expect(base.current()).toBe('http://localhost:5000/api');
  });

  it('asks the shell once and keeps 5000 when the question fails', async () => {
    inShell();
    const ask = vi.fn(() => Promise.reject(new Error('no bridge command')));
    const base = new ApiBase(ask);
    clientWith({ base });
    clientWith({ base });
    await base.askShellForPort();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(base.current()).toBe('http://localhost:5000/api');
  });

  it('sends no token and no desktop marker when none applies', async () => {
    const { client, mock } = clientWith({ session: new SessionStore() });
    mock.onGet('/health').reply(200, {});
    const answer = await client.send({ method: 'get', path: '/health' });
    expect(answer.config.baseURL).toBe(`${window.location.origin}/api`);
    expect(answer.config.headers.Authorization).toBeUndefined();
    expect(answer.config.headers['X-App-Runtime']).toBeUndefined();
    expect(answer.config.timeout).toBe(8000);
  });

  it('keeps the bound till\'s address only in the copies that store it', () => {
    inShell();
    const retail = clientWith({ storesBaseUrl: true }).client;
    const restaurant = clientWith().client;
    restaurant.reportOnboardingStatus({ state: 'Bound' });
    expect(window.localStorage.getItem(STORED_API_BASE_KEY)).toBeNull();
    retail.reportOnboardingStatus({ state: 'Bound' });
    expect(window.localStorage.getItem(STORED_API_BASE_KEY)).toBe('http://localhost:5000/api');
    retail.reportOnboardingStatus({ state: 'LocalDraft' });
    expect(window.localStorage.getItem(STORED_API_BASE_KEY)).toBe('http://localhost:5000/api');
    retail.reportOnboardingStatus({ state: 'Uninitialized' });
    expect(window.localStorage.getItem(STORED_API_BASE_KEY)).toBeNull();
  });

  it('routes only the media library\'s pictures through the till', () => {
    const { client } = clientWith({ proxiesImages: true });
    const picture = 'https://images.unsplash.com/photo-1?w=200&q=80';
    expect(client.imageUrl?.(picture)).toBe(
      `${window.location.origin}/api/images/proxy?url=${encodeURIComponent(picture)}`,
    );
    expect(client.imageUrl?.('https://images.unsplash.com.evil.test/x.png')).toBe('https://images.unsplash.com.evil.test/x.png');
    expect(client.imageUrl?.('')).toBeNull();
    expect(clientWith().client.imageUrl).toBeUndefined();
  });
});
