export interface IndustryConfig {
  code: number;
  slug: string;
  label: string;
  dashboardTitle: string;
  navSections: readonly string[];
}

export const ONBOARDING_INDUSTRY_CODE = 0;
export const RETAIL_INDUSTRY_CODE = 1;

export const INDUSTRY_CONFIGS: Readonly<Record<number, IndustryConfig>> = {
  1: {
    code: 1,
    slug: 'retail',
    label: 'Retail',
    dashboardTitle: 'POS Dashboard',
    navSections: ['overview', 'checkout', 'customers', 'inventory', 'purchasing', 'promotions', 'transactions',
      'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
  2: {
    code: 2,
    slug: 'pharmacy',
    label: 'Pharmacy',
    dashboardTitle: 'Pharmacy POS',
    navSections: ['overview', 'checkout', 'pharmacy', 'customers', 'inventory', 'transactions', 'register',
      'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
  3: {
    code: 3,
    slug: 'salon',
    label: 'Salon',
    dashboardTitle: 'Salon POS',
    navSections: ['overview', 'checkout', 'appointments', 'salon-calendar', 'customers', 'inventory',
      'transactions', 'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
  4: {
    code: 4,
    slug: 'restaurant',
    label: 'Restaurant',
    dashboardTitle: 'Restaurant POS',
    navSections: ['overview', 'quick-order', 'orders', 'tables', 'kitchen', 'inventory', 'categories',
      'transactions', 'register', 'payments', 'customers', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
  5: {
    code: 5,
    slug: 'hotel',
    label: 'Hotel',
    dashboardTitle: 'Hotel POS',
    navSections: ['overview', 'hotel-dashboard', 'front-desk', 'reservations', 'housekeeping', 'checkout',
      'inventory', 'transactions', 'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
  6: {
    code: 6,
    slug: 'invoicing',
    label: 'Invoicing',
    dashboardTitle: 'Invoicing',
    navSections: ['overview', 'invoices', 'inventory', 'categories', 'customers', 'payments', 'transactions', 'reports',
      'users', 'audit', 'settings', 'sync'],
  },
  7: {
    code: 7,
    slug: 'hospital',
    label: 'Hospital',
    dashboardTitle: 'Hospital Operations',
    navSections: ['overview', 'hospital-patients', 'hospital-encounters', 'hospital-wards', 'customers',
      'payments', 'reports', 'users', 'audit', 'settings', 'sync'],
  },
};

export const INDUSTRY_CODE_BY_SLUG: Readonly<Record<string, number>> = Object.fromEntries(
  Object.values(INDUSTRY_CONFIGS).map((config) => [config.slug, config.code]),
);

// Every code outside 1 to 7, the onboarding code 0 included, runs the retail application.
export function resolveIndustryConfig(code: unknown): IndustryConfig {
  const key = typeof code === 'number' ? code : Number(code);
  return Object.hasOwn(INDUSTRY_CONFIGS, key) ? INDUSTRY_CONFIGS[key] : INDUSTRY_CONFIGS[RETAIL_INDUSTRY_CODE];
}
