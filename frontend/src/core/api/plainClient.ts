import axios, { AxiosHeaders, type AxiosInstance } from 'axios';
import { apiBase as pageApiBase, type ApiBase } from './apiBase';
import { DEFAULT_TIMEOUT_MS } from './createApiClient';
import { serializeQuery } from './queryString';
import { session as pageSession } from '../session/sessionStore.svelte';

export interface PlainClientOptions {
  base?: Pick<ApiBase, 'current'>;
  session?: { token: string | null };
}

// A bare client of the local API for the industry screens: the page's address and access token on
// every request and nothing else. It never renews the token and keeps the till's answers as they
// are, so a screen shows the till's own message for a failure.
export function createPlainClient(options: PlainClientOptions = {}): AxiosInstance {
  const base = options.base ?? pageApiBase;
  const session = options.session ?? pageSession;
  const http = axios.create({
    timeout: DEFAULT_TIMEOUT_MS,
    headers: { 'Content-Type': 'application/json' },
    paramsSerializer: { serialize: (params) => serializeQuery(params) },
  });
  http.interceptors.request.use(
    (config) => {
      config.baseURL = base.current();
      const headers = AxiosHeaders.from(config.headers);
      headers.set('Authorization', `Bearer ${session.token ?? ''}`);
      config.headers = headers;
      return config;
    },
    undefined,
    { synchronous: true },
  );
  return http;
}
