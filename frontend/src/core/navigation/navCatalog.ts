import type { IconName } from '../icons/icons';

// Every navigation section of every industry, in one list; each industry shows its own items in
// its own order, and the tenant's feature flags switch items off.

// A till that offers every module, whatever its industry.
export const ALL_MODULES_INDUSTRY = 99;
export const RESTAURANT_INDUSTRY = 4;

export interface CatalogItem {
  key: string;
  label: string;
  description: string;
  featureKey: string;
  route: string;
  icon: IconName;
  industries: readonly number[];
  manager?: boolean;
  owner?: boolean;
  permission?: string;
  required?: boolean;
}

const ALL = [1, 2, 3, 4, 5, 6, 7, ALL_MODULES_INDUSTRY] as const;

export const NAV_CATALOG: readonly CatalogItem[] = [
  { key: 'dashboard', label: 'Home / Dashboard', route: '/dashboard/overview', icon: 'squares-2x2', featureKey: 'EnableDashboard', industries: ALL,
    description: 'Main landing screen with daily status and shortcuts.' },
  { key: 'checkout', label: 'Checkout', route: '/dashboard/checkout', icon: 'credit-card', featureKey: 'EnableCheckout', industries: [1, 2, 3, 5, 99],
    description: 'Detailed checkout for barcode, customer, discount, and payment workflows.' },
  { key: 'quick-order', label: 'Order Pad', route: '/dashboard/quick-order', icon: 'rectangle-group', featureKey: 'EnableQuickOrder', industries: [4, 99],
    description: 'Fast button-based ordering and immediate restaurant invoicing.' },
  { key: 'orders', label: 'Orders', route: '/dashboard/orders', icon: 'clipboard-document-list', featureKey: 'EnableOrders', industries: [4, 99],
    description: 'Restaurant order list, date filters, status, kitchen progress, and customer feedback.' },
  { key: 'tables', label: 'Tables', route: '/dashboard/tables', icon: 'home-modern', featureKey: 'EnableTableManagement', industries: [4, 99],
    description: 'Restaurant floor plan and table service.' },
  { key: 'kitchen', label: 'Kitchen Display', route: '/dashboard/kitchen', icon: 'fire', featureKey: 'EnableKitchenDisplay', industries: [4, 99],
    description: 'Kitchen queue and item status.' },
  { key: 'inventory', label: 'Inventory / Menu', route: '/dashboard/inventory', icon: 'archive-box', featureKey: 'EnableInventory', industries: [1, 2, 3, 4, 5, 6, 99],
    description: 'Products, menu items, stock, and prices.' },
  { key: 'categories', label: 'Categories', route: '/dashboard/categories', icon: 'tag', featureKey: 'EnableCategories', industries: [4, 6, 99], manager: true,
    description: 'Menu and product button grouping.' },
  { key: 'pharmacy', label: 'Pharmacy', route: '/dashboard/pharmacy', icon: 'beaker', featureKey: 'EnablePharmacy', industries: [2, 99],
    description: 'Prescriptions and batch tracking.' },
  { key: 'appointments', label: 'Appointments', route: '/dashboard/appointments', icon: 'calendar-days', featureKey: 'EnableAppointments', industries: [3, 99],
    description: 'Salon appointment booking.' },
  { key: 'salon-calendar', label: 'Salon Calendar', route: '/dashboard/salon-calendar', icon: 'sparkles', featureKey: 'EnableSalonCalendar', industries: [3, 99],
    description: 'Staff schedules and calendar.' },
  { key: 'hotel-dashboard', label: 'Hotel Dashboard', route: '/dashboard/hotel', icon: 'home-modern', featureKey: 'EnableHotelDashboard', industries: [5, 99],
    description: 'Hotel occupancy overview.' },
  { key: 'front-desk', label: 'Front Desk', route: '/dashboard/front-desk', icon: 'key', featureKey: 'EnableFrontDesk', industries: [5, 99],
    description: 'Check-in and guest services.' },
  { key: 'reservations', label: 'Reservations', route: '/dashboard/reservations', icon: 'calendar-days', featureKey: 'EnableReservations', industries: [5, 99],
    description: 'Room reservations.' },
  { key: 'housekeeping', label: 'Housekeeping', route: '/dashboard/housekeeping', icon: 'sparkles', featureKey: 'EnableHousekeeping', industries: [5, 99],
    description: 'Room cleaning tasks.' },
  { key: 'invoices', label: 'Invoices', route: '/dashboard/invoices', icon: 'document-text', featureKey: 'EnableInvoicing', industries: [6, 99],
    description: 'Standalone invoicing.' },
  { key: 'hospital-patients', label: 'Patients', route: '/dashboard/hospital/patients', icon: 'heart', featureKey: 'EnableHospitalPatients', industries: [7, 99],
    description: 'Hospital patient registry.' },
  { key: 'hospital-encounters', label: 'Encounters', route: '/dashboard/hospital/encounters', icon: 'clipboard-document-list', featureKey: 'EnableHospitalEncounters', industries: [7, 99],
    description: 'Clinical encounters.' },
  { key: 'hospital-wards', label: 'Wards', route: '/dashboard/hospital/wards', icon: 'heart', featureKey: 'EnableHospitalWards', industries: [7, 99],
    description: 'Wards and bed management.' },
  { key: 'customers', label: 'Customers', route: '/dashboard/customers', icon: 'users', featureKey: 'EnableCustomerManagement', industries: [1, 2, 3, 4, 6, 7, 99],
    description: 'Customer profiles, loyalty, history, and store credit.' },
  { key: 'purchasing', label: 'Purchasing', route: '/dashboard/purchasing', icon: 'truck', featureKey: 'EnablePurchasing', industries: [1, 99], manager: true,
    description: 'Vendors, purchase orders, and receiving.' },
  { key: 'promotions', label: 'Promotions', route: '/dashboard/promotions', icon: 'receipt-percent', featureKey: 'EnablePromotions', industries: [1, 99], manager: true,
    description: 'Discounts, coupons, and promotion rules.' },
  { key: 'transactions', label: 'Transactions', route: '/dashboard/transactions', icon: 'clipboard-document-list', featureKey: 'EnableTransactions', industries: ALL,
    description: 'Receipts, refunds, voids, and lookup.' },
  { key: 'register', label: 'Register Sessions', route: '/dashboard/register', icon: 'banknotes', featureKey: 'EnableRegisterSessions', industries: [1, 2, 3, 4, 5, 99],
    description: 'Opening float, cash movements, and close register.' },
  { key: 'payments', label: 'Payments', route: '/dashboard/payments', icon: 'banknotes', featureKey: 'EnablePayments', industries: ALL, manager: true,
    description: 'Provider setup, settlement batches, reconciliation, and payment exceptions.' },
  { key: 'reports', label: 'Reports', route: '/dashboard/reports', icon: 'clipboard-document-list', featureKey: 'EnableReports', industries: ALL, manager: true,
    description: 'Sales, tax, product, and register reports.' },
  { key: 'users', label: 'Users', route: '/dashboard/users', icon: 'users', featureKey: 'EnableUserManagement', industries: ALL, permission: 'users.manage',
    description: 'Staff accounts, roles, and access permissions.' },
  { key: 'audit', label: 'Audit', route: '/dashboard/audit', icon: 'shield-check', featureKey: 'EnableAudit', industries: ALL, owner: true,
    description: 'Owner-only event history.' },
  { key: 'settings', label: 'Settings', route: '/dashboard/settings', icon: 'cog-6-tooth', featureKey: 'EnableSettings', industries: ALL, manager: true, required: true,
    description: 'Fiscal, printer, drawer, payments, terminal setup, and feature access.' },
  { key: 'sync', label: 'Sync', route: '/dashboard/sync', icon: 'cloud-arrow-up', featureKey: 'EnableSync', industries: ALL,
    description: 'Cloud sync status, retries, and conflicts.' },
];

// The restaurant names some sections after what it sells.
const RESTAURANT_WORDING: Readonly<Record<string, { label: string; description: string }>> = {
  inventory: { label: 'Products & Categories', description: 'Dishes, drinks, prices, tax, and availability for the order pad.' },
  transactions: { label: 'Sales History', description: 'Restaurant receipts, refunds, voids, and lookup.' },
  payments: { label: 'Payments', description: 'Restaurant payment providers, daily settlement, and reconciliation.' },
  categories: { label: 'Menu', description: 'Group order-pad buttons by menu section.' },
  settings: { label: 'Settings', description: 'FBR/BRA, printers, fiscal hardware, payments, terminal setup, and staff users.' },
};

const RESTAURANT_TAB_LABELS: Readonly<Record<string, string>> = {
  inventory: 'Products & Categories',
  transactions: 'Sales History',
  categories: 'Menu',
  'quick-order': 'Order Pad',
  orders: 'Orders',
};

const NAV_ORDER: Readonly<Record<number, readonly string[]>> = {
  1: ['dashboard', 'checkout', 'customers', 'inventory', 'purchasing', 'promotions', 'transactions', 'register', 'payments',
    'reports', 'users', 'audit', 'settings', 'sync'],
  2: ['dashboard', 'checkout', 'pharmacy', 'customers', 'inventory', 'transactions', 'register', 'payments', 'reports', 'users',
    'audit', 'settings', 'sync'],
  3: ['dashboard', 'checkout', 'appointments', 'salon-calendar', 'customers', 'inventory', 'transactions', 'register',
    'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  4: ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories', 'transactions', 'register',
    'payments', 'customers', 'reports', 'users', 'audit', 'settings', 'sync'],
  5: ['dashboard', 'hotel-dashboard', 'front-desk', 'reservations', 'housekeeping', 'checkout', 'inventory', 'transactions',
    'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  6: ['dashboard', 'invoices', 'inventory', 'categories', 'customers', 'payments', 'transactions', 'reports', 'users', 'audit',
    'settings', 'sync'],
  7: ['dashboard', 'hospital-patients', 'hospital-encounters', 'hospital-wards', 'customers', 'payments', 'reports', 'users',
    'audit', 'settings', 'sync'],
  [ALL_MODULES_INDUSTRY]: NAV_CATALOG.map((item) => item.key),
};

const MODULE_ORDER: Readonly<Record<number, readonly string[]>> = {
  1: ['dashboard', 'checkout', 'inventory', 'transactions', 'register', 'payments', 'settings', 'sync', 'users', 'reports',
    'customers', 'purchasing', 'promotions', 'audit'],
  2: ['dashboard', 'checkout', 'pharmacy', 'inventory', 'transactions', 'register', 'payments', 'settings', 'sync', 'users',
    'reports', 'customers', 'audit'],
  3: ['dashboard', 'checkout', 'appointments', 'salon-calendar', 'inventory', 'transactions', 'register', 'payments',
    'settings', 'sync', 'users', 'reports', 'customers'],
  4: ['dashboard', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories', 'transactions', 'register',
    'payments', 'settings', 'sync', 'users'],
  5: ['dashboard', 'hotel-dashboard', 'front-desk', 'reservations', 'housekeeping', 'checkout', 'inventory', 'transactions',
    'register', 'payments', 'settings', 'sync', 'users', 'reports'],
  6: ['dashboard', 'invoices', 'inventory', 'categories', 'customers', 'payments', 'transactions', 'settings', 'sync', 'reports',
    'users'],
  7: ['dashboard', 'hospital-patients', 'hospital-wards', 'hospital-encounters', 'payments', 'settings', 'sync', 'reports',
    'customers', 'users', 'audit'],
  [ALL_MODULES_INDUSTRY]: ['dashboard', 'checkout', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory',
    'transactions', 'register', 'payments', 'settings', 'sync', 'users', 'categories', 'reports', 'customers', 'purchasing',
    'promotions', 'audit', 'pharmacy', 'appointments', 'salon-calendar', 'hotel-dashboard', 'front-desk', 'reservations',
    'housekeeping', 'invoices', 'hospital-patients', 'hospital-wards', 'hospital-encounters'],
};

const CATALOG_BY_KEY = new Map(NAV_CATALOG.map((item) => [item.key, item]));

// Unknown industries use the retail lists.
function knownIndustry(industry: number): number {
  return Object.hasOwn(NAV_ORDER, industry) ? industry : 1;
}

// "dashboard" is the one item whose section is not its key.
export function sectionOf(key: string): string {
  return key === 'dashboard' ? 'overview' : key;
}

export function keyOfSection(section: string): string {
  return section === 'overview' ? 'dashboard' : section;
}

// The industry's items in its order, worded for it.
export function industryItems(industry: number): CatalogItem[] {
  const code = knownIndustry(industry);
  return NAV_ORDER[code].map((key) => {
    const item = { ...CATALOG_BY_KEY.get(key)! };
    if (code === RESTAURANT_INDUSTRY && Object.hasOwn(RESTAURANT_WORDING, key)) Object.assign(item, RESTAURANT_WORDING[key]);
    return item;
  });
}

export interface NavigationItem {
  section: string;
  to: string;
  label: string;
  icon: IconName;
  manager?: boolean;
  owner?: boolean;
  permission?: string;
}

export function navigationItems(industry: number): NavigationItem[] {
  return industryItems(industry).map((item) => {
    const entry: NavigationItem = { section: sectionOf(item.key), to: item.route, label: item.label, icon: item.icon };
    if (item.manager) entry.manager = true;
    if (item.owner) entry.owner = true;
    if (item.permission) entry.permission = item.permission;
    return entry;
  });
}

export function navigationSections(industry: number): string[] {
  return industryItems(industry).map((item) => sectionOf(item.key));
}

// The order in which the settings and onboarding screens offer module choices.
export function moduleList(industry: number): CatalogItem[] {
  const items = industryItems(industry);
  const byKey = new Map(items.map((item) => [item.key, item]));
  return MODULE_ORDER[knownIndustry(industry)].flatMap((key) => (byKey.has(key) ? [byKey.get(key)!] : []));
}

export function featureFlagOf(section: string): string | null {
  return CATALOG_BY_KEY.get(keyOfSection(section))?.featureKey ?? null;
}

// An empty or missing flag set switches nothing off; a flag the set does not name is on.
export function isSectionEnabled(section: string, features: Readonly<Record<string, unknown>> | null | undefined): boolean {
  if (!features || Object.keys(features).length === 0) return true;
  const flag = featureFlagOf(section);
  if (flag === null || !Object.hasOwn(features, flag)) return true;
  return Boolean(features[flag]);
}

export function tabLabel(section: string, label: string, industry: number): string {
  if (industry === RESTAURANT_INDUSTRY && Object.hasOwn(RESTAURANT_TAB_LABELS, section)) return RESTAURANT_TAB_LABELS[section];
  return label;
}

// The title a screen of this industry shows for a catalogue key: its tab label.
export function screenTitle(key: string, industry: number): string {
  const item = industryItems(industry).find((entry) => entry.key === key) ?? CATALOG_BY_KEY.get(key);
  return item ? tabLabel(sectionOf(key), item.label, industry) : key;
}
