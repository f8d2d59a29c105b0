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

// What each key lets a user do, as the sentence a user without it reads on the control it greys
// out; the till answers a refused act with the same sentence.
export const PERMISSION_NEEDS: Readonly<Record<string, string>> = {
  'discount.override': 'Giving a discount beyond the set limits needs a manager.',
  'refund.approve': 'Returns and refunds need a manager.',
  'void.approve': 'Voiding a sale needs a manager.',
  'price.override': 'Changing a price at the till needs a manager.',
  'cash.drawer.open': 'Opening the cash drawer without a sale needs a manager.',
  'cash.movement.create': 'Paying cash into or out of the drawer needs a cashier or a manager.',
  'register.close.blind': 'Seeing the expected cash, and closing a register without a count, needs a manager.',
  'reports.sensitive.view': 'Sensitive reports need a manager.',
  'users.manage': 'Managing users and their permissions needs the owner.',
  'inventory.manage': 'Changing products, categories, menus and stock needs a manager.',
  'settings.fiscal_tax.manage': 'Changing fiscal and tax settings needs the owner.',
  'promotions.manage': 'Managing promotions needs a manager.',
  'purchasing.manage': 'Managing suppliers and purchasing needs a manager.',
  'inventory.stock_adjustment.approve': 'Adjusting stock needs a manager.',
  'purchasing.purchase_order.approve': 'Approving a purchase order needs a manager.',
  'sync.retry.force': 'Forcing a sync retry needs a manager.',
  'data.export': 'Exporting data needs a manager.',
};

export const permissionNeed = (key: string): string => PERMISSION_NEEDS[key] ?? 'This needs a permission you do not have.';

// The role names of the running application's industry, as its wizard names them ("Server" in a
// restaurant); the retail names until the application says.
let roleNames: Readonly<Record<number, string>> = ROLE_LABELS;

export function useRoleNames(names: Readonly<Record<number, string>>): void {
  roleNames = { ...ROLE_LABELS, ...names };
}

export const roleLabel = (role: number): string => roleNames[role] ?? String(role);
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
