import type { ApiClient } from '../createApiClient';
import type { SessionUser } from '../../session/sessionStore.svelte';

export interface LoginRequest {
  identifier: string;
  password: string;
  tenantId?: string;
}

export interface LoginAnswer {
  token?: string;
  accessToken?: string;
  refreshToken?: string;
  user?: SessionUser;
  tenantOnboarded?: boolean;
}

export interface RefreshAnswer {
  accessToken?: string;
  token?: string;
  refreshToken?: string;
}

export interface PermissionsAnswer {
  allPermissions?: string[];
  permissions?: string[];
}

export interface LogoutRequest {
  refreshToken: string;
  tenantId?: string;
}

export interface AuthApi {
  login(request: LoginRequest): Promise<LoginAnswer>;
  refresh(refreshToken: string): Promise<RefreshAnswer>;
  me(): Promise<SessionUser>;
  permissions(): Promise<PermissionsAnswer>;
  // `token` is the session being ended, taken before the store forgets it.
  logout(request: LogoutRequest, token: string | null): Promise<void>;
}

export function createAuthApi(client: ApiClient): AuthApi {
  return {
    login: async (request) => (await client.http.post<LoginAnswer>('/auth/login', request)).data,
    refresh: async (refreshToken) => (await client.http.post<RefreshAnswer>('/auth/refresh', { refreshToken })).data,
    me: async () => (await client.http.get<SessionUser>('/auth/me')).data,
    permissions: async () => (await client.http.get<PermissionsAnswer>('/auth/permissions')).data,
    logout: async (request, token) => {
      await client.http.post('/auth/logout', request, token ? { headers: { Authorization: `Bearer ${token}` } } : {});
    },
  };
}
