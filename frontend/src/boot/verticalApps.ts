import type { Component } from 'svelte';
import type { OnboardingStatus } from './universalOnboardingHandoff';

export interface IndustryAppProps {
  initialOnboardingStatus?: OnboardingStatus | null;
}

export interface IndustryAppModule {
  default: Component<IndustryAppProps>;
}

export interface VerticalApp {
  loadApp(): Promise<IndustryAppModule>;
  // Resolves once the industry's style sheet is attached to the page.
  loadStyles(): Promise<unknown>;
}

// The four style-sheet variants are builds of one global sheet; Vite attaches a dynamically
// imported sheet with a <link> and resolves only when it has loaded.
const styles = {
  common: () => import('../styles/variants/common.css'),
  pharmacy: () => import('../styles/variants/pharmacy.css'),
  restaurant: () => import('../styles/variants/restaurant.css'),
  hospital: () => import('../styles/variants/hospital.css'),
};

export const verticalApps: Readonly<Record<number, VerticalApp>> = {
  1: { loadApp: () => import('../apps/retail/App.svelte'), loadStyles: styles.common },
  2: { loadApp: () => import('../apps/pharmacy/App.svelte'), loadStyles: styles.pharmacy },
  3: { loadApp: () => import('../apps/salon/App.svelte'), loadStyles: styles.common },
  4: { loadApp: () => import('../apps/restaurant/App.svelte'), loadStyles: styles.restaurant },
  5: { loadApp: () => import('../apps/hotel/App.svelte'), loadStyles: styles.common },
  6: { loadApp: () => import('../apps/invoicing/App.svelte'), loadStyles: styles.common },
  7: { loadApp: () => import('../apps/hospital/App.svelte'), loadStyles: styles.hospital },
};

export function verticalAppFor(code: unknown): VerticalApp {
  const key = typeof code === 'number' ? code : Number(code);
  return Object.hasOwn(verticalApps, key) ? verticalApps[key] : verticalApps[1];
}
