import type { IndustryConfig } from './industryConfigs';

// The configuration of the application the boot loader mounted last; one slot per page.
let pinned: IndustryConfig | null = null;

export function applyPinnedIndustryConfig(config: IndustryConfig): void {
  pinned = config;
}

export function getPinnedIndustryConfig(): IndustryConfig | null {
  return pinned;
}
