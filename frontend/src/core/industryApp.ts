import type { IndustryConfig } from '../boot/industryConfigs';
import type { ApiClient } from './api/createApiClient';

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
}
