import type { Component } from 'svelte';
import wrap from 'svelte-spa-router/wrap';
import type { WrappedComponent } from 'svelte-spa-router';
import { screenTitle } from '../navigation/navCatalog';
import LandingScreen from '../screens/LandingScreen.svelte';
import NotAvailableYet from '../screens/NotAvailableYet.svelte';
import RouteRedirect from '../screens/RouteRedirect.svelte';

// A screen's module, loaded when its route is first opened.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type ScreenLoader = () => Promise<{ default: Component<any> } | Component<any>>;

// Who may open a screen: owner only, owner or manager, or a user with that permission.
export type RouteAccess = 'owner' | 'manager' | 'users.manage';

interface ScreenRow {
  // One screen under each of these paths (below "/dashboard").
  paths: readonly string[];
  // The navigation item the screen belongs to: its tab label is the screen's title.
  key: string;
  apps: readonly number[] | 'all';
  access?: RouteAccess;
  // Absent: the screen has not been built yet and says so.
  screen?: ScreenLoader;
  // A path that only leads elsewhere.
  redirect?: string;
}

const SELLING = [1, 2, 3, 5, 6];
const STOCKED = [1, 2, 3, 4, 5, 6];

// Every screen of every application under "/dashboard"; a new screen is one row here, or one
// entry of its application's `screens`.
export const SCREEN_ROWS: readonly ScreenRow[] = [
  { paths: ['/overview'], key: 'dashboard', apps: 'all', screen: () => import('../screens/overview/OverviewRoute.svelte') },
  { paths: ['/checkout'], key: 'checkout', apps: SELLING, screen: () => import('../screens/checkout/CheckoutRoute.svelte') },
  { paths: ['/inventory'], key: 'inventory', apps: [1, 2, 3, 5], screen: () => import('../screens/catalog/CatalogRoute.svelte') },
  // The restaurant brings its own menu screen (its application's `screens`); the invoicing
  // application shows its billable items with the full inventory control strip.
  { paths: ['/inventory'], key: 'inventory', apps: [4] },
  { paths: ['/inventory'], key: 'inventory', apps: [6], screen: () => import('../screens/inventory/InvoicingInventoryRoute.svelte') },
  { paths: ['/transactions'], key: 'transactions', apps: STOCKED,
    screen: () => import('../screens/transactions/TransactionsRoute.svelte') },
  { paths: ['/register'], key: 'register', apps: STOCKED,
    screen: () => import('../screens/register/RegisterRoute.svelte') },
  { paths: ['/sync'], key: 'sync', apps: 'all', screen: () => import('../screens/sync/SyncRoute.svelte') },
  { paths: ['/notifications'], key: 'notifications', apps: 'all',
    screen: () => import('../screens/notifications/NotificationCenter.svelte') },
  { paths: ['/customers'], key: 'customers', apps: 'all',
    screen: () => import('../screens/customers/CustomersRoute.svelte') },
  { paths: ['/reports'], key: 'reports', apps: 'all', access: 'manager',
    screen: () => import('../screens/reports/ReportsRoute.svelte') },
  { paths: ['/payments'], key: 'payments', apps: 'all', access: 'manager',
    screen: () => import('../screens/payments/PaymentsRoute.svelte') },
  { paths: ['/settings'], key: 'settings', apps: 'all', access: 'manager',
    screen: () => import('../screens/settings/SettingsRoute.svelte') },
  { paths: ['/audit'], key: 'audit', apps: 'all', access: 'owner',
    screen: () => import('../screens/users/AuditRoute.svelte') },
  { paths: ['/users'], key: 'users', apps: 'all', access: 'users.manage',
    screen: () => import('../screens/users/UsersRoute.svelte') },
  { paths: ['/purchasing'], key: 'purchasing', apps: [1], access: 'manager',
    screen: () => import('../screens/purchasing/PurchasingRoute.svelte') },
  { paths: ['/promotions'], key: 'promotions', apps: [1], access: 'manager',
    screen: () => import('../screens/promotions/PromotionsRoute.svelte') },
  { paths: ['/categories'], key: 'categories', apps: [1, 2, 3, 5], redirect: '/dashboard/inventory' },
  { paths: ['/categories'], key: 'categories', apps: [4, 6], access: 'manager' },
  { paths: ['/pharmacy'], key: 'pharmacy', apps: [2],
    screen: () => import('../screens/pharmacy/PharmacyRoute.svelte') },
  { paths: ['/appointments'], key: 'appointments', apps: [3],
    screen: () => import('../screens/salon/AppointmentsRoute.svelte') },
  { paths: ['/salon-calendar'], key: 'salon-calendar', apps: [3],
    screen: () => import('../screens/salon/SalonCalendarRoute.svelte') },
  { paths: ['/quick-order'], key: 'quick-order', apps: [4],
    screen: () => import('../screens/orderPad/OrderPadRoute.svelte') },
  { paths: ['/orders'], key: 'orders', apps: [4],
    screen: () => import('../screens/restaurantOrders/OrdersRoute.svelte') },
  { paths: ['/kitchen', '/kds'], key: 'kitchen', apps: [4],
    screen: () => import('../screens/kitchen/KitchenRoute.svelte') },
  { paths: ['/tables', '/floor-plan'], key: 'tables', apps: [4],
    screen: () => import('../screens/floorPlan/FloorPlanRoute.svelte') },
  { paths: ['/hotel'], key: 'hotel-dashboard', apps: [5], screen: () => import('../screens/hotel/HotelDashboard.svelte') },
  { paths: ['/front-desk'], key: 'front-desk', apps: [5], screen: () => import('../screens/hotel/FrontDesk.svelte') },
  { paths: ['/reservations'], key: 'reservations', apps: [5], screen: () => import('../screens/hotel/Reservations.svelte') },
  { paths: ['/housekeeping'], key: 'housekeeping', apps: [5], screen: () => import('../screens/hotel/Housekeeping.svelte') },
  { paths: ['/invoices'], key: 'invoices', apps: [6], screen: () => import('../screens/invoices/InvoicesRoute.svelte') },
  { paths: ['/hospital/patients'], key: 'hospital-patients', apps: [7],
    screen: () => import('../screens/hospital/PatientsRegister.svelte') },
  { paths: ['/hospital/encounters'], key: 'hospital-encounters', apps: [7],
    screen: () => import('../screens/hospital/EncountersRegister.svelte') },
  { paths: ['/hospital/wards'], key: 'hospital-wards', apps: [7],
    screen: () => import('../screens/hospital/WardsRegister.svelte') },
];

const TITLES: Readonly<Record<string, string>> = { notifications: 'Notifications' };

export interface InnerRouteApp {
  code: number;
  screens?: Readonly<Record<string, ScreenLoader>>;
}

// The application's table under "/dashboard" (paths without the prefix). `allows` answers an
// access rule for the signed-in user when the route is opened.
export function innerRoutes(app: InnerRouteApp, allows: (access: RouteAccess) => boolean): Map<string, WrappedComponent> {
  const routes = new Map<string, WrappedComponent>();
  for (const row of SCREEN_ROWS) {
    if (row.apps !== 'all' && !row.apps.includes(app.code)) continue;
    const own = row.paths.map((path) => app.screens?.[path]).find((loader) => loader !== undefined);
    const conditions = row.access ? [() => allows(row.access!)] : undefined;
    let route: WrappedComponent;
    if (row.redirect) {
      route = wrap({ component: RouteRedirect as unknown as Component, props: { to: row.redirect } });
    } else if (own ?? row.screen) {
      route = wrap({ asyncComponent: (own ?? row.screen)!, conditions });
    } else {
      const title = TITLES[row.key] ?? screenTitle(row.key, app.code);
      route = wrap({ component: NotAvailableYet as unknown as Component, props: { title }, conditions });
    }
    // One route object for all of a row's paths: moving between them keeps the screen.
    for (const path of row.paths) routes.set(path, route);
  }
  const landing = wrap({ component: LandingScreen as unknown as Component });
  routes.set('/', landing);
  routes.set('*', landing);
  return routes;
}
