// The permission configuration as the users screen reads it, and the effective sets of a role and
// of one user that it shows and sends.

export const ROLE_LABELS: Readonly<Record<number, string>> = { 1: 'Owner', 2: 'Manager', 3: 'Cashier', 4: 'Staff' };
export const ROLES = [1, 2, 3, 4] as const;

export const PERMISSION_LABELS: Readonly<Record<string, string>> = {
  'discount.override': 'Discount override',
  'refund.approve': 'Refund approval',
  'void.approve': 'Void approval',
  'price.override': 'Price override',
  'cash.drawer.open': 'Open cash drawer',
  'cash.movement.create': 'Cash movement',
  'register.close.blind': 'Blind register close',
  'reports.sensitive.view': 'Sensitive reports',
  'users.manage': 'Manage users and permissions',
  'inventory.manage': 'Manage inventory',
  'settings.fiscal_tax.manage': 'Fiscal/tax settings',
  'promotions.manage': 'Manage promotions',
  'purchasing.manage': 'Manage purchasing',
  'inventory.stock_adjustment.approve': 'Approve stock adjustment',
  'purchasing.purchase_order.approve': 'Approve purchase order',
  'sync.retry.force': 'Force sync retry',
  'data.export': 'Export data',
};

export const roleLabel = (role: number): string => ROLE_LABELS[role] ?? String(role);
export const permissionLabel = (key: string): string => PERMISSION_LABELS[key] ?? key;

export interface PermissionRow {
  role?: number;
  userId?: string;
  permissionKey: string;
  isAllowed: boolean;
}

export interface PermissionConfiguration {
  allPermissions: string[];
  roleDefaults: Array<{ role: number; permissions: string[] }>;
  roleTemplates: PermissionRow[];
  userOverrides: PermissionRow[];
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []);
const records = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isRecord) : []);

function rowOf(record: Record<string, unknown>): PermissionRow {
  return {
    role: record.role === undefined ? undefined : Number(record.role),
    userId: record.userId === undefined || record.userId === null ? undefined : String(record.userId),
    permissionKey: typeof record.permissionKey === 'string' ? record.permissionKey : '',
    isAllowed: record.isAllowed === true || record.isAllowed === 1,
  };
}

export function readConfiguration(answer: unknown): PermissionConfiguration {
  const body = isRecord(answer) ? answer : {};
  return {
    allPermissions: texts(body.allPermissions),
    roleDefaults: records(body.roleDefaults).map((entry) => ({ role: Number(entry.role), permissions: texts(entry.permissions) })),
    roleTemplates: records(body.roleTemplates).map(rowOf),
    userOverrides: records(body.userOverrides).map(rowOf),
  };
}

// The role's defaults, then its template rows: allowed adds, denied removes.
export function rolePermissions(config: PermissionConfiguration, role: number): Set<string> {
  const keys = new Set(config.roleDefaults.find((entry) => entry.role === role)?.permissions ?? []);
  for (const row of config.roleTemplates) {
    if (row.role !== role) continue;
    if (row.isAllowed) keys.add(row.permissionKey);
    else keys.delete(row.permissionKey);
  }
  return keys;
}

export const overridesOf = (config: PermissionConfiguration, userId: string) =>
  config.userOverrides.filter((row) => row.userId === userId);

// The set of `role` (the form's, which may not be saved yet), then the user's override rows.
export function userPermissions(config: PermissionConfiguration, userId: string, role: number): Set<string> {
  const keys = rolePermissions(config, role);
  for (const row of overridesOf(config, userId)) {
    if (row.isAllowed) keys.add(row.permissionKey);
    else keys.delete(row.permissionKey);
  }
  return keys;
}

export type AccessMode = 'inherit' | 'allow' | 'deny';

export interface AccessRow {
  key: string;
  label: string;
  allowed: boolean;
  source: string;
  mode: AccessMode;
}

// One row per key of `allPermissions` for the selected user.
export function accessRows(config: PermissionConfiguration, userId: string, role: number): AccessRow[] {
  const effective = userPermissions(config, userId, role);
  const roleSet = rolePermissions(config, role);
  const overrides = overridesOf(config, userId);
  return config.allPermissions.map((key) => {
    const override = overrides.find((row) => row.permissionKey === key);
    return {
      key,
      label: permissionLabel(key),
      allowed: effective.has(key),
      source: override ? 'User override' : `${roleLabel(role)} ${roleSet.has(key) ? 'allows' : 'denies'}`,
      mode: override ? (override.isAllowed ? 'allow' : 'deny') : 'inherit',
    };
  });
}

// The role's whole set with `key` flipped, one entry per key of `allPermissions`.
export function toggledRoleBody(config: PermissionConfiguration, role: number, key: string) {
  const keys = rolePermissions(config, role);
  if (keys.has(key)) keys.delete(key);
  else keys.add(key);
  return { role, permissions: config.allPermissions.map((permission) => ({ permission, isAllowed: keys.has(permission) })) };
}
