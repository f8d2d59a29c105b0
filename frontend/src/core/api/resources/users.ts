import type { ApiClient } from '../createApiClient';

// The users and audit screens' requests: staff accounts, role defaults, user overrides and the
// audit log. Answers come back as they are; the screens read them.

export interface UserBody {
  email: string;
  username: string;
  displayName: string;
  phoneNumber: string;
  firstName: string;
  lastName: string;
  role: number;
  commissionRatePercent: number;
  requirePasswordChange: boolean;
}

export interface RolePermissionsBody {
  role: number;
  permissions: Array<{ permission: string; isAllowed: boolean }>;
}

export const USERS_PAGE_SIZE = 100;
export const OVERRIDE_REASON = 'Owner permission configuration';

export interface UsersApi {
  // The till's users: a list, or an object with `items`.
  list(): Promise<unknown>;
  create(body: UserBody & { password: string }): Promise<unknown>;
  update(id: string, body: UserBody & { isActive: boolean }): Promise<unknown>;
  resetPassword(id: string, newPassword: string): Promise<unknown>;
  permissionConfiguration(): Promise<unknown>;
  setRolePermissions(body: RolePermissionsBody): Promise<unknown>;
  setOverride(userId: string, permission: string, isAllowed: boolean): Promise<unknown>;
  clearOverride(userId: string, permission: string): Promise<unknown>;
  audit(): Promise<unknown>;
}

const userPath = (id: string) => `/users/${encodeURIComponent(id)}`;
const overridePath = (userId: string, permission: string) =>
  `${userPath(userId)}/permission-overrides/${encodeURIComponent(permission)}`;

export function createUsersApi(client: ApiClient): UsersApi {
  const { http } = client;
  return {
    list: async () => (await http.get('/users', { params: { page: 1, pageSize: USERS_PAGE_SIZE } })).data,
    create: async (body) => (await http.post('/users', body)).data,
    update: async (id, body) => (await http.put(userPath(id), body)).data,
    resetPassword: async (id, newPassword) => (await http.post(`${userPath(id)}/password/reset`, { newPassword })).data,
    permissionConfiguration: async () => (await http.get('/auth/permission-configuration')).data,
    setRolePermissions: async (body) =>
      (await http.put(`/auth/permission-configuration/roles/${encodeURIComponent(String(body.role))}`, body)).data,
    setOverride: async (userId, permission, isAllowed) =>
      (await http.put(overridePath(userId, permission), { permission, isAllowed, reason: OVERRIDE_REASON })).data,
    clearOverride: async (userId, permission) => (await http.delete(overridePath(userId, permission))).data,
    audit: async () => (await http.get('/audit', { params: { limit: 250 } })).data,
  };
}
