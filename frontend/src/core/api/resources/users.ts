import type { ApiClient } from '../createApiClient';

export const USERS_PAGE_SIZE = 100;

export interface UsersApi {
  // The till's users: a list, or an object with `items`.
  list(): Promise<unknown>;
}

export function createUsersApi(client: ApiClient): UsersApi {
  return {
    list: async () => (await client.http.get('/users', { params: { page: 1, pageSize: USERS_PAGE_SIZE } })).data,
  };
}
