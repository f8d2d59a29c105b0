import { describe, expect, it } from 'vitest';
import { accessRows, readConfiguration, rolePermissions, toggledRoleBody, userPermissions } from '../../src/core/users/accessControl';
import { auditDetail, auditEntries, auditTime } from '../../src/core/users/auditEntries';
import { generateUsername, normaliseUsername } from '../../src/core/users/userNames';

const ALL = [
  'discount.override', 'refund.approve', 'void.approve', 'price.override', 'cash.drawer.open', 'cash.movement.create',
  'register.close.blind', 'reports.sensitive.view', 'users.manage', 'inventory.manage', 'settings.fiscal_tax.manage',
  'promotions.manage', 'purchasing.manage', 'inventory.stock_adjustment.approve', 'purchasing.purchase_order.approve',
  'sync.retry.force', 'data.export',
];
const MANAGER_DEFAULTS = ALL.filter((key) => key !== 'users.manage' && key !== 'settings.fiscal_tax.manage');

const CONFIG = readConfiguration({
  allPermissions: ALL,
  roleDefaults: [
    { role: 1, permissions: ALL },
    { role: 2, permissions: MANAGER_DEFAULTS },
    { role: 3, permissions: ['cash.movement.create'] },
  ],
  roleTemplates: [
    { role: 2, permissionKey: 'void.approve', isAllowed: false },
    { role: 3, permissionKey: 'refund.approve', isAllowed: true },
  ],
  userOverrides: [
    { userId: 'u-1', permissionKey: 'data.export', isAllowed: true },
    { userId: 'u-1', permissionKey: 'cash.movement.create', isAllowed: false },
    { userId: 'u-2', permissionKey: 'users.manage', isAllowed: true },
  ],
});

describe('user names', () => {
  it.each([
    ['Ana Maria', "O'Neil", '', 'ana.maria.oneil'],
    ['', '', 'Front.Desk@shop.pk', 'front.desk'],
    ['', '', 'no-at-sign', 'no-at-sign'],
    ['__a..b--', '', '', 'a.b'],
    ['  ', 'Khan', 'x@y.pk', 'khan'],
    ['a'.repeat(100), '', '', 'a'.repeat(80)],
  ])('%s + %s (%s) → %s', (first, last, email, name) => {
    expect(generateUsername(first, last, email)).toBe(name);
  });

  it('keeps a typed name in the same form', () => {
    expect(normaliseUsername('Front Desk')).toBe('front.desk');
    expect(normaliseUsername('  Ali_-_Raza!! ')).toBe('ali.raza');
  });
});

describe('effective sets', () => {
  it('applies role templates to the defaults, then the user overrides', () => {
    expect(rolePermissions(CONFIG, 2).has('void.approve')).toBe(false);
    expect(rolePermissions(CONFIG, 2).size).toBe(14);
    expect([...rolePermissions(CONFIG, 3)].sort()).toEqual(['cash.movement.create', 'refund.approve']);
    expect(rolePermissions(CONFIG, 4).size).toBe(0);
    // The form's unsaved role 2 for a user with overrides.
    const user = userPermissions(CONFIG, 'u-1', 2);
    expect(user.has('data.export')).toBe(true);
    expect(user.has('void.approve')).toBe(false);
    expect(user.has('cash.movement.create')).toBe(false);
    expect(user.has('refund.approve')).toBe(true);
  });

  it('names the source and mode of each key', () => {
    const rows = accessRows(CONFIG, 'u-1', 3);
    expect(rows).toHaveLength(17);
    const row = (key: string) => rows.find((entry) => entry.key === key)!;
    expect(row('void.approve')).toEqual({ key: 'void.approve', label: 'Void approval', allowed: false, source: 'Cashier denies', mode: 'inherit' });
    expect(row('refund.approve')).toMatchObject({ allowed: true, source: 'Cashier allows', mode: 'inherit' });
    expect(row('data.export')).toMatchObject({ label: 'Export data', allowed: true, source: 'User override', mode: 'allow' });
    expect(row('cash.movement.create')).toMatchObject({ allowed: false, source: 'User override', mode: 'deny' });
    expect(accessRows(CONFIG, 'u-3', 9)[0].source).toBe('9 denies');
  });

  it('sends all 17 keys of a toggled role with only the one flipped', () => {
    const before = rolePermissions(CONFIG, 2);
    const body = toggledRoleBody(CONFIG, 2, 'data.export');
    expect(body.role).toBe(2);
    expect(body.permissions.map((entry) => entry.permission)).toEqual(ALL);
    const changed = body.permissions.filter((entry) => entry.isAllowed !== before.has(entry.permission));
    expect(changed).toEqual([{ permission: 'data.export', isAllowed: false }]);
    expect(toggledRoleBody(CONFIG, 3, 'data.export').permissions.filter((entry) => entry.isAllowed).map((entry) => entry.permission)).toEqual([
      'refund.approve',
      'cash.movement.create',
      'data.export',
    ]);
  });
});

describe('audit entries', () => {
  const ENTRY = { id: 'a1', description: 'Price override', entityType: 'order', entityId: 'o-1', eventType: 3, userId: null, createdAt: 1733000000000 };

  it.each([
    ['a bare list', [ENTRY, 'text', null, [1]]],
    ['items', { items: [ENTRY, 7] }],
    ['data', { data: [ENTRY] }],
  ])('reads %s alike', (_shape, answer) => {
    const entries = auditEntries(answer);
    expect(entries).toHaveLength(1);
    expect(auditDetail(entries[0])).toBe('order o-1 · event 3 · user system');
  });

  it('fills in missing ids, descriptions and parts', () => {
    const [first, second] = auditEntries([{ message: 'Login' }, {}]);
    expect([first.id, first.description, second.id, second.description]).toEqual(['audit-0', 'Login', 'audit-1', 'Audit event']);
    expect(auditDetail(second)).toBe('Entity - · event - · user system');
    expect(auditEntries('nothing')).toEqual([]);
  });

  it.each([
    [1733000000000, new Date(1733000000000).toLocaleString()],
    ['1733000000000', new Date(1733000000000).toLocaleString()],
    ['2024-12-01T10:00:00Z', new Date('2024-12-01T10:00:00Z').toLocaleString()],
    ['', '-'],
    ['nonsense', '-'],
    [null, '-'],
  ])('shows the time %s as %s', (createdAt, shown) => {
    expect(auditTime(auditEntries([{ createdAt }])[0].createdAt)).toBe(shown);
  });
});
