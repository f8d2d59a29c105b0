// What each industry's overview says about itself and where its shortcuts lead.

export interface QuickLink {
  path: string;
  label: string;
  hint?: string;
}

export interface OverviewProfile {
  description: string;
  links: readonly QuickLink[];
}

const RETAIL: OverviewProfile = {
  description: 'Track the register, keep stock visible, and jump into checkout or inventory without losing context.',
  links: [
    { path: '/dashboard/checkout', label: 'Checkout' },
    { path: '/dashboard/inventory', label: 'Inventory' },
    { path: '/dashboard/reports', label: 'Reports' },
  ],
};

const PROFILES: Readonly<Record<number, OverviewProfile>> = {
  1: RETAIL,
  2: {
    description: 'Register performance plus quick jumps to batch safety and customer Rx history.',
    links: [
      { path: '/dashboard/checkout', label: 'Dispense / checkout' },
      { path: '/dashboard/pharmacy', label: 'Pharmacy batches' },
      { path: '/dashboard/inventory', label: 'Inventory' },
    ],
  },
  3: {
    description: 'Today\u2019s register view with shortcuts to appointments, staff calendar, and salon operations.',
    links: [
      { path: '/dashboard/appointments', label: 'Appointments' },
      { path: '/dashboard/salon-calendar', label: 'Staff calendar' },
      { path: '/dashboard/checkout', label: 'Checkout' },
    ],
  },
  4: {
    description: 'Service snapshot: jump to floor plan, kitchen, or Order Pad for the active rush.',
    links: [
      { path: '/dashboard/quick-order', label: 'Order Pad', hint: 'Rush-hour touchpad' },
      { path: '/dashboard/tables', label: 'Floor plan' },
      { path: '/dashboard/kitchen', label: 'Kitchen (KDS)' },
    ],
  },
  5: {
    description: 'Ops snapshot with links to rooms, reservations, and housekeeping alongside register metrics.',
    links: [
      { path: '/dashboard/hotel', label: 'Hotel overview' },
      { path: '/dashboard/reservations', label: 'Reservations' },
      { path: '/dashboard/front-desk', label: 'Front desk' },
    ],
  },
  6: {
    description: 'Light register metrics plus shortcuts to invoices and customers for billing teams.',
    links: [
      { path: '/dashboard/invoices', label: 'Invoices' },
      { path: '/dashboard/customers', label: 'Customers' },
      { path: '/dashboard/reports', label: 'Reports' },
    ],
  },
  7: {
    description: 'Hospital snapshot with patient, ward, encounter, billing, payer, triage, and privacy workflows.',
    links: [
      { path: '/dashboard/hospital/patients', label: 'Patients' },
      { path: '/dashboard/hospital/encounters', label: 'Encounters' },
      { path: '/dashboard/hospital/operations', label: 'Operations' },
    ],
  },
};

// An industry without a profile of its own uses the retail one.
export function overviewProfile(industry: number): OverviewProfile {
  return Object.hasOwn(PROFILES, industry) ? PROFILES[industry] : RETAIL;
}

// The navigation section a link belongs to: the hotel's dashboard is its own section, anything
// else is named by the first segment after "/dashboard/".
export function quickLinkSection(path: string): string {
  if (path === '/dashboard/hotel') return 'hotel-dashboard';
  const rest = path.startsWith('/dashboard/') ? path.slice('/dashboard/'.length) : '';
  return rest.split('/')[0] || 'overview';
}

export function allowedQuickLinks(profile: OverviewProfile, hasSection: (section: string) => boolean): QuickLink[] {
  return profile.links.filter((link) => hasSection(quickLinkSection(link.path)));
}

// Restaurant, salon and hotel work in open tickets; the others count stock.
export function showsActiveOrders(industry: number): boolean {
  return industry === 3 || industry === 4 || industry === 5;
}

export function topItemsTitle(industry: number): string {
  if (industry === 4) return 'Top menu items';
  if (industry === 5) return 'Top outlet items';
  return 'Top products';
}
