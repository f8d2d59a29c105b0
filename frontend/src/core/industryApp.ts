import type { IndustryConfig } from '../boot/industryConfigs';

// Where "/dashboard/" lands: the first counted section of this list (restaurants sell from their
// order pad, so they skip the checkout step).
export type LandingRule = 'overview-checkout-inventory-settings' | 'overview-inventory-settings';

// What one industry's thin application entry hands to the shared root.
export interface IndustryApp {
  code: number;
  config: IndustryConfig;
  landing: LandingRule;
  wording: { appTitle: string };
}
