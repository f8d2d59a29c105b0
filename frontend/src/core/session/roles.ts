import type { SessionUser } from './sessionStore.svelte';

export const ROLE_OWNER = 1;
export const ROLE_MANAGER = 2;
export const ROLE_CASHIER = 3;
export const ROLE_STAFF = 4;

export const PERMISSION_USERS_MANAGE = 'users.manage';
export const PERMISSION_FISCAL_TAX_MANAGE = 'settings.fiscal_tax.manage';
export const PERMISSION_PRICE_OVERRIDE = 'price.override';
export const PERMISSION_DISCOUNT_OVERRIDE = 'discount.override';
export const PERMISSION_REGISTER_CLOSE_BLIND = 'register.close.blind';

// `role`, else `Role`; a number as it is, a text converted, anything else 0.
export function roleNumber(user: SessionUser | null | undefined): number {
  const value = user?.role ?? user?.Role;
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const converted = Number(value);
    return Number.isFinite(converted) ? converted : 0;
  }
  return 0;
}

export function isOwner(user: SessionUser | null | undefined): boolean {
  return roleNumber(user) === ROLE_OWNER;
}

export function isManager(user: SessionUser | null | undefined): boolean {
  const role = roleNumber(user);
  return role === ROLE_OWNER || role === ROLE_MANAGER;
}

// Register sessions are opened and closed by a cashier, a manager or the owner; staff may not.
export function runsRegisterSessions(user: SessionUser | null | undefined): boolean {
  const role = roleNumber(user);
  return role === ROLE_OWNER || role === ROLE_MANAGER || role === ROLE_CASHIER;
}

export function hasPermission(user: SessionUser | null | undefined, key: string): boolean {
  if (!user) return false;
  if (isOwner(user)) return true;
  return Array.isArray(user.permissions) && user.permissions.includes(key);
}
