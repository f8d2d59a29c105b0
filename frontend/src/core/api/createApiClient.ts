import axios, {
  AxiosHeaders,
  type AxiosInstance,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
  type ResponseType,
} from 'axios';
import type { OnboardingStatus } from '../../boot/universalOnboardingHandoff';
import { isWebshell } from '../../webshell/webshell';
import { session as pageSession, type SessionStore } from '../session/sessionStore.svelte';
import { apiBase as pageApiBase, type ApiBase } from './apiBase';
import { noteSignOutReason, SIGNED_IN_ELSEWHERE } from '../session/signOutReason';
import { isCatalogWrite, noteCatalogChanged } from './catalogRevision';
import { answerSentence, fullUrlOf, serverMessageOf } from './errorMessages';
import { proxiedImageUrl } from './imageUrl';
import { serializeQuery } from './queryString';
import type { RequestLog, RequestStart } from './requestLog';

export const DEFAULT_TIMEOUT_MS = 8000;
export const STORED_API_BASE_KEY = 'quorvel.pos.api.baseUrl';

export interface ApiClientOptions {
  timeoutMs?: number;
  // The industry copies but the restaurant's keep the bound till's address in local storage.
  storesBaseUrl?: boolean;
  // The industry copies but the hospital's route library pictures through the till.
  proxiesImages?: boolean;
  requestLog?: RequestLog;
  base?: ApiBase;
  session?: SessionStore;
  // Sends the renewal past this client's own handlers.
  renewalHttp?: AxiosInstance;
  toSignIn?: () => void;
}

export interface ApiRequest {
  method: string;
  path: string;
  params?: Record<string, unknown>;
  body?: unknown;
  signal?: AbortSignal;
  responseType?: ResponseType;
  headers?: Record<string, string>;
}

export interface ApiClient {
  readonly http: AxiosInstance;
  send<T = unknown>(request: ApiRequest): Promise<AxiosResponse<T>>;
  // The new access token, or null (no refresh token, a failed renewal, an answer without one).
  renewAccessToken(): Promise<string | null>;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // Absent on the copies that show no library pictures.
  imageUrl?: (url: string | null | undefined) => string | null;
  reportOnboardingStatus(status: OnboardingStatus | null | undefined): void;
}

// A request already replayed after a renewal carries this mark and is never renewed again.
// A plain key, since axios copies only string keys of a config into the replay.
const RETRIED = '_posRetried';
const STARTED = '_posStarted';

type ClientConfig = InternalAxiosRequestConfig & { [RETRIED]?: boolean; [STARTED]?: RequestStart };

function signInRoute(): void {
  if (typeof window !== 'undefined') window.location.hash = '#/login';
}

// One client copy: the shared core and each industry application make their own, each with its
// own renewal slot, all reading the page's one base address and session.
export function createApiClient(options: ApiClientOptions = {}): ApiClient {
  const base = options.base ?? pageApiBase;
  const session = options.session ?? pageSession;
  const renewalHttp = options.renewalHttp ?? axios;
  const toSignIn = options.toSignIn ?? signInRoute;
  const log = options.requestLog;

  const http = axios.create({
    timeout: options.timeoutMs ?? DEFAULT_TIMEOUT_MS,
    headers: { 'Content-Type': 'application/json' },
    paramsSerializer: { serialize: (params) => serializeQuery(params) },
  });

  // Synchronous, so a request picks up the token held when it is made: signing out sends the
  // token it ends before the store forgets it.
  http.interceptors.request.use(
    (config: ClientConfig) => {
      config.baseURL = base.current();
      const headers = AxiosHeaders.from(config.headers);
      if (isWebshell()) headers.set('X-App-Runtime', 'desktop');
      if (session.token) headers.set('Authorization', `Bearer ${session.token}`);
      config.headers = headers;
      if (log) config[STARTED] = log.begin(config.data);
      return config;
    },
    undefined,
    { synchronous: true },
  );

  let renewal: Promise<string | null> | null = null;

  async function sendRenewal(refreshToken: string): Promise<string | null> {
    const tenantId = session.user?.tenantId;
    const body = typeof tenantId === 'string' ? { tenantId, refreshToken } : { refreshToken };
    const answer = await renewalHttp.post(`${base.current()}/auth/refresh`, body, {
      timeout: DEFAULT_TIMEOUT_MS,
      headers: { 'Content-Type': 'application/json' },
    });
    // Signed out meanwhile: the answer must not bring the session back.
    if (session.refreshToken !== refreshToken) return null;
    const data = (answer.data ?? {}) as Record<string, unknown>;
    if (typeof data.accessToken === 'string' && data.accessToken !== '') session.setToken(data.accessToken);
    if (typeof data.refreshToken === 'string' && data.refreshToken !== '') session.setRefreshToken(data.refreshToken);
    return typeof data.accessToken === 'string' ? data.accessToken : null;
  }

  function renewAccessToken(): Promise<string | null> {
    if (renewal) return renewal;
    const refreshToken = session.refreshToken;
    if (!refreshToken) return Promise.resolve(null);
    renewal = sendRenewal(refreshToken)
      .catch(() => null)
      .finally(() => {
        renewal = null;
      });
    return renewal;
  }

  function endSession(): void {
    session.logout();
    toSignIn();
  }

  function record(config: ClientConfig | undefined, response: AxiosResponse | undefined, error?: string): void {
    const start = config?.[STARTED];
    if (!log || !start || !config) return;
    log.finish(start, {
      method: config.method,
      url: fullUrlOf(config),
      status: response?.status,
      headers: response?.headers as Record<string, unknown> | undefined,
      data: response?.data,
      error,
    });
  }

  async function onError(error: unknown): Promise<AxiosResponse> {
    // By its mark, not its class: a second copy of axios (a test double's) makes its own errors.
    if (!axios.isAxiosError(error)) throw error;
    const config = error.config as ClientConfig | undefined;
    const response = error.response;
    record(config, response, error.message);
    const url = fullUrlOf(config);
    const status = response?.status;

    // The till's single session went to a sign-in elsewhere: said on the sign-in screen.
    const replaced = status === 401 && (response?.data as { error?: unknown } | undefined)?.error === 'session_replaced';
    if (response && status !== undefined && status >= 400) {
      const code = (response.data as { error?: unknown } | undefined)?.error;
      const sentence = answerSentence(status, url, serverMessageOf(response.data, error.message), code);
      error.message = sentence;
      const data = response.data;
      if (data !== null && typeof data === 'object' && !Array.isArray(data)) {
        (data as Record<string, unknown>).message = sentence;
      }
    }

    const path = typeof config?.url === 'string' ? config.url : '';
    if (status === 401 && config && !config[RETRIED] && !path.includes('/auth/')) {
      config[RETRIED] = true;
      const token = await renewAccessToken();
      if (token) {
        config.headers.set('Authorization', `Bearer ${token}`);
        return http.request(config);
      }
      if (replaced) noteSignOutReason(SIGNED_IN_ELSEWHERE);
      endSession();
    }
    if (status === 401) {
      if (replaced) noteSignOutReason(SIGNED_IN_ELSEWHERE);
      endSession();
    }
    if (status !== undefined && status >= 400 && status < 500) {
      console.error('[api] Client error', { status, method: (config?.method ?? 'get').toUpperCase(), url });
    }
    throw error;
  }

  http.interceptors.response.use((response) => {
    record(response.config as ClientConfig, response);
    if (isCatalogWrite(response.config.method, response.config.url)) noteCatalogChanged();
    return response;
  }, onError);

  void base.askShellForPort();

  return {
    http,
    send: <T>(request: ApiRequest) =>
      http.request<T>({
        method: request.method,
        url: request.path,
        params: request.params,
        data: request.body,
        signal: request.signal,
        responseType: request.responseType,
        headers: request.headers,
      }),
    renewAccessToken,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      const shell = await import('../../webshell/core');
      return shell.invoke<T>(command, args);
    },
    imageUrl: options.proxiesImages ? (url) => proxiedImageUrl(url, base.current()) : undefined,
    reportOnboardingStatus(status) {
      if (!options.storesBaseUrl || !isWebshell()) return;
      try {
        if (status?.state === 'Bound') window.localStorage.setItem(STORED_API_BASE_KEY, base.current());
        else if (status?.state === 'Uninitialized') window.localStorage.removeItem(STORED_API_BASE_KEY);
      } catch {
        // The stored address is a convenience for other windows; losing it changes nothing here.
      }
    },
  };
}
