import { describe, expect, it } from 'vitest';
import { defaultFeatureConfig, type FeatureConfig } from '../../src/core/navigation/featureConfig.svelte';
import {
  industryItems,
  isSectionEnabled,
  moduleList,
  navigationItems,
  navigationSections,
  NAV_CATALOG,
} from '../../src/core/navigation/navCatalog';
import { buildTabs, correctedRoute, fittingTabCount, landingRoute, unreadBadge } from '../../src/core/navigation/navTabs';

const OWNER = { role: 1 };
const MANAGER = { role: 2, permissions: [] };
const CASHIER = { role: 3, permissions: ['cash.movement.create'] };

function config(overrides: Partial<FeatureConfig>): FeatureConfig {
  return { ...defaultFeatureConfig(), ...overrides };
}

function tabsFor(industry: number, user: Record<string, unknown> | null, overrides: Partial<FeatureConfig> = {}) {
  return buildTabs({
    appIndustry: industry,
    appItems: navigationItems(industry),
    appSections: navigationSections(industry),
    config: config({ industry, navSections: navigationSections(industry), ...overrides }),
    user,
  }).map((tab) => tab.section);
}

describe('the catalogue', () => {
  it('holds the thirty items, and the unknown industry reads as retail', () => {
    expect(NAV_CATALOG).toHaveLength(30);
    expect(navigationSections(42)).toEqual(navigationSections(1));
    expect(navigationSections(99)).toHaveLength(30);
  });

  it('words the restaurant its own way and keeps "settings" required', () => {
    const restaurant = Object.fromEntries(industryItems(4).map((item) => [item.key, item]));
    expect(restaurant.inventory.label).toBe('Products & Categories');
    expect(restaurant.transactions.label).toBe('Sales History');
    expect(restaurant.categories.label).toBe('Menu');
    expect(restaurant.settings.description).toBe('FBR/BRA, printers, fiscal hardware, payments, terminal setup, and staff users.');
    expect(restaurant.settings.required).toBe(true);
    expect(industryItems(1).find((item) => item.key === 'inventory')?.label).toBe('Inventory / Menu');
  });

  it('offers module choices in the industry order, only among its own items', () => {
    expect(moduleList(4).map((item) => item.key)).toEqual([
      'dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories', 'transactions', 'register', 'payments',
      'settings', 'sync', 'users',
    ]);
    expect(moduleList(7).map((item) => item.key)).toContain('audit');
  });
});

describe('a section is enabled', () => {
  it.each([
    { name: 'with no flags at all', features: {}, section: 'audit', enabled: true },
    { name: 'without a flag set', features: undefined, section: 'audit', enabled: true },
    { name: 'when its flag is missing', features: { EnableCheckout: false }, section: 'audit', enabled: true },
    { name: 'when its flag is on', features: { EnableAudit: true }, section: 'audit', enabled: true },
    { name: 'not when its flag is off', features: { EnableAudit: false }, section: 'audit', enabled: false },
    { name: '"overview" by the dashboard flag', features: { EnableDashboard: false }, section: 'overview', enabled: false },
    { name: 'without a flag of its own', features: { EnableAudit: false }, section: 'notifications', enabled: true },
  ])('$name', ({ features, section, enabled }) => {
    expect(isSectionEnabled(section, features)).toBe(enabled);
  });
});

describe('the tabs', () => {
  it.each([
    { industry: 1, user: OWNER, tabs: ['overview', 'checkout', 'customers', 'inventory', 'purchasing', 'promotions', 'transactions',
      'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync', 'notifications'] },
    { industry: 1, user: MANAGER, tabs: ['overview', 'checkout', 'customers', 'inventory', 'purchasing', 'promotions', 'transactions',
      'register', 'payments', 'reports', 'settings', 'sync', 'notifications'] },
    { industry: 1, user: { ...MANAGER, permissions: ['users.manage'] }, tabs: ['overview', 'checkout', 'customers', 'inventory',
      'purchasing', 'promotions', 'transactions', 'register', 'payments', 'reports', 'users', 'settings', 'sync', 'notifications'] },
    { industry: 1, user: CASHIER, tabs: ['overview', 'checkout', 'customers', 'inventory', 'transactions', 'register', 'sync',
      'notifications'] },
    { industry: 6, user: { role: '1' }, tabs: ['overview', 'invoices', 'inventory', 'categories', 'customers', 'payments',
      'transactions', 'reports', 'users', 'audit', 'settings', 'sync', 'notifications'] },
    { industry: 6, user: CASHIER, tabs: ['overview', 'invoices', 'inventory', 'customers', 'transactions', 'sync', 'notifications'] },
    { industry: 7, user: null, tabs: ['overview', 'hospital-patients', 'hospital-encounters', 'hospital-wards', 'customers', 'sync',
      'notifications'] },
  ])('of industry $industry for role $user.role follow its order, "Notifications" last', ({ industry, user, tabs }) => {
    expect(tabsFor(industry, user)).toEqual(tabs);
  });

  it('put the restaurant menu right after its products, whatever the answer\'s order', () => {
    const navSections = ['overview', 'categories', 'quick-order', 'inventory', 'sync'];
    expect(tabsFor(4, OWNER, { navSections })).toEqual(['overview', 'quick-order', 'inventory', 'categories', 'sync', 'notifications']);
    // Another industry keeps the answer's order.
    expect(tabsFor(99, OWNER, { navSections })).toEqual(['overview', 'categories', 'quick-order', 'inventory', 'sync', 'notifications']);
  });

  it('drop sections switched off and sections the answer does not list', () => {
    expect(tabsFor(1, OWNER, { navSections: ['sync', 'overview', 'customers', 'audit'], features: { EnableCustomerManagement: false } }))
      .toEqual(['sync', 'overview', 'audit', 'notifications']);
  });

  it('follow the application\'s own list before any configuration is known', () => {
    const tabs = buildTabs({ appIndustry: 3, appItems: navigationItems(3), appSections: navigationSections(3), config: null, user: OWNER });
    expect(tabs.map((tab) => tab.section)).toEqual([...navigationSections(3), 'notifications']);
  });
});

describe('fitting the tab row', () => {
  it.each([
    { name: 'all fit with their gaps', widths: [100, 100, 100], row: 312, more: null, count: 3 },
    { name: 'one pixel short moves tabs out', widths: [100, 100, 100], row: 311, more: null, count: 2 },
    { name: 'the assumed "More" width before measuring', widths: [100, 100, 100, 100], row: 300, more: null, count: 2 },
    { name: 'the measured "More" width', widths: [100, 100, 100, 100], row: 300, more: 70, count: 1 },
    { name: 'nothing fits a tiny row', widths: [100, 100], row: 120, more: null, count: 0 },
  ])('$name', ({ widths, row, more, count }) => {
    expect(fittingTabCount(widths, row, more)).toBe(count);
  });

  it.each([
    [0, null],
    [3, '3'],
    [9, '9'],
    [13, '9+'],
  ])('shows %i unread notices as %s', (unread, badge) => {
    expect(unreadBadge(unread)).toBe(badge);
  });
});

describe('the landing route', () => {
  it.each([
    { name: 'retail with its overview', rule: 'overview-checkout-inventory-settings', counting: ['overview', 'checkout'], route: '/dashboard/overview' },
    { name: 'retail without overview', rule: 'overview-checkout-inventory-settings', counting: ['checkout', 'inventory'], route: '/dashboard/checkout' },
    { name: 'retail with only settings', rule: 'overview-checkout-inventory-settings', counting: ['settings'], route: '/dashboard/settings' },
    { name: 'retail with nothing', rule: 'overview-checkout-inventory-settings', counting: [], route: '/dashboard/overview' },
    { name: 'restaurant without overview', rule: 'overview-inventory-settings', counting: ['checkout', 'inventory'], route: '/dashboard/inventory' },
  ] as const)('$name → $route', ({ rule, counting, route }) => {
    expect(landingRoute(rule, (section) => (counting as readonly string[]).includes(section))).toBe(route);
  });
});

describe('route correction', () => {
  const items = navigationItems(7);
  const tabs = (sections: string[]) => items.filter((item) => sections.includes(item.section));

  it.each([
    { name: 'a visible section stays', route: '/dashboard/hospital/patients', visible: ['overview', 'hospital-patients'], target: null },
    { name: 'a hidden one goes to the first tab', route: '/dashboard/audit', visible: ['overview', 'sync'], target: '/dashboard/overview' },
    { name: 'below a hidden route too', route: '/dashboard/hospital/wards/12', visible: ['sync'], target: '/dashboard/sync' },
    { name: 'a prefix that is not a path step stays', route: '/dashboard/auditors', visible: ['sync'], target: null },
    { name: 'a route of no item stays', route: '/dashboard/notifications', visible: ['sync'], target: null },
    { name: 'no tab leads to settings', route: '/dashboard/audit', visible: [], target: '/dashboard/settings' },
    { name: 'nothing when already there', route: '/dashboard/settings', visible: [], target: null },
    { name: 'outside the signed-in area nothing', route: '/login', visible: [], target: null },
  ])('$name', ({ route, visible, target }) => {
    expect(correctedRoute(route, items, tabs(visible))).toBe(target);
  });
});
