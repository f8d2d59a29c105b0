import { getContext } from 'svelte';
import type { IndustryConfig } from '../boot/industryConfigs';
import type { ApiClient } from './api/createApiClient';
import type { ScreenLoader } from './shell/innerRoutes';

// Where "/dashboard/" lands: the first counted section of this list (restaurants sell from their
// order pad, so they skip the checkout step).
export type LandingRule = 'overview-checkout-inventory-settings' | 'overview-inventory-settings';

// What one industry's thin application entry hands to the shared root.
export interface IndustryApp {
  code: number;
  config: IndustryConfig;
  // The application's own copy of the local API client.
  api: ApiClient;
  landing: LandingRule;
  wording: { appTitle: string };
  // The application's own screens under "/dashboard", by path ("/checkout"); they take the place
  // of the shared table's screen for that path.
  screens?: Readonly<Record<string, ScreenLoader>>;
}

export const INDUSTRY_APP_CONTEXT = Symbol('pos.industryApp');

// The running application, for the shell and the screens under the root.
export function getIndustryApp(): IndustryApp {
  return getContext<IndustryApp>(INDUSTRY_APP_CONTEXT);
}
