import type { LandingRule } from '../industryApp';
import { hasPermission, isManager, isOwner } from '../session/roles';
import type { SessionUser } from '../session/sessionStore.svelte';
import type { FeatureConfig } from './featureConfig.svelte';
import { isSectionEnabled, RESTAURANT_INDUSTRY, type NavigationItem } from './navCatalog';

export const NOTIFICATIONS_TAB: NavigationItem = {
  section: 'notifications',
  to: '/dashboard/notifications',
  label: 'Notifications',
  icon: 'bell-alert',
};

export function canOpen(item: Pick<NavigationItem, 'manager' | 'owner' | 'permission'>, user: SessionUser | null): boolean {
  if (item.owner && !isOwner(user)) return false;
  if (item.manager && !isManager(user)) return false;
  if (item.permission && !hasPermission(user, item.permission)) return false;
  return true;
}

export interface TabInputs {
  // The running application's industry and its navigation items (its industry's full list).
  appIndustry: number;
  appItems: readonly NavigationItem[];
  appSections: readonly string[];
  config: FeatureConfig | null;
  user: SessionUser | null;
}

// The sections in the order the tabs follow. A restaurant lists its menu right after its products.
export function tabSections({ appIndustry, appSections, config }: TabInputs): string[] {
  const sections = [...(config?.navSections ?? appSections)];
  if (appIndustry === RESTAURANT_INDUSTRY && config?.industry === RESTAURANT_INDUSTRY) {
    const categories = sections.indexOf('categories');
    if (categories !== -1 && sections.includes('inventory')) {
      sections.splice(categories, 1);
      sections.splice(sections.indexOf('inventory') + 1, 0, 'categories');
    }
  }
  return sections;
}

// The tabs the signed-in user sees, "Notifications" always last.
export function buildTabs(inputs: TabInputs): NavigationItem[] {
  const sections = tabSections(inputs);
  const features = inputs.config?.features;
  const position = (section: string) => {
    const index = sections.indexOf(section);
    return index === -1 ? Number.MAX_SAFE_INTEGER : index;
  };
  const kept = inputs.appItems.filter(
    (item) => sections.includes(item.section) && isSectionEnabled(item.section, features) && canOpen(item, inputs.user),
  );
  return [...kept.sort((a, b) => position(a.section) - position(b.section)), NOTIFICATIONS_TAB];
}

export const TAB_GAP_PX = 6;
export const MORE_BUTTON_DEFAULT_PX = 44;
const ROW_PADDING_PX = 24;

// How many tabs, from the first, the row shows; the rest go to the "More" menu.
export function fittingTabCount(widths: readonly number[], rowWidth: number, moreWidth: number | null = null): number {
  const total = widths.reduce((sum, width) => sum + width, 0) + TAB_GAP_PX * Math.max(0, widths.length - 1);
  if (total <= rowWidth) return widths.length;
  const space = rowWidth - (moreWidth ?? MORE_BUTTON_DEFAULT_PX) - TAB_GAP_PX - ROW_PADDING_PX;
  let used = 0;
  let count = 0;
  for (const width of widths) {
    const next = used + (count > 0 ? TAB_GAP_PX : 0) + width;
    if (next > space) break;
    used = next;
    count += 1;
  }
  return count;
}

export function unreadBadge(unread: number): string | null {
  if (unread <= 0) return null;
  return unread > 9 ? '9+' : String(unread);
}

// Where "/dashboard/" lands, given which sections count.
export function landingRoute(rule: LandingRule, counts: (section: string) => boolean): string {
  const steps = rule === 'overview-inventory-settings' ? ['overview', 'inventory', 'settings'] : ['overview', 'checkout', 'inventory', 'settings'];
  const first = steps.find((section) => counts(section));
  return `/dashboard/${first ?? 'overview'}`;
}

// The route to go to instead of `route` when it opens a section the user has no tab for; null
// when the route may stay.
export function correctedRoute(route: string, allItems: readonly NavigationItem[], tabs: readonly NavigationItem[]): string | null {
  if (!route.startsWith('/dashboard/')) return null;
  const item = allItems.find((entry) => route === entry.to || route.startsWith(`${entry.to}/`));
  if (!item || tabs.some((tab) => tab.section === item.section)) return null;
  const target = tabs[0]?.to ?? '/dashboard/settings';
  return target === route ? null : target;
}
