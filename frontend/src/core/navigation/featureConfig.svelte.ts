import { getPinnedIndustryConfig } from '../../boot/pinnedIndustry';
import type { IndustryConfig } from '../../boot/industryConfigs';
import { featuresAPI } from '../api/coreApi';
import type { FeaturesApi } from '../api/resources/features';
import { isSectionEnabled } from './navCatalog';

// What the till's feature settings say about this tenant: its industry's names, the sections it
// navigates and the flags that switch sections on and off.
export interface FeatureConfig {
  industry: number;
  industryName: string;
  label: string;
  dashboardTitle: string;
  defaultCurrency: string;
  receiptTemplate: string;
  fiscalAdapterId: string;
  navSections: string[];
  features: Record<string, boolean>;
  roleLabels: Record<string, string>;
}

export const FEATURES_LOAD_FAILED = 'features-load-failed';
export const FEATURES_FALLBACK_WARNING = 'Falling back to default industry config';

export const DEFAULT_NAV_SECTIONS: readonly string[] = ['overview', 'checkout', 'customers', 'inventory', 'purchasing',
  'promotions', 'transactions', 'register', 'payments', 'reports', 'users', 'audit', 'settings', 'sync'];

export function defaultFeatureConfig(): FeatureConfig {
  return {
    industry: 1,
    industryName: 'Retail',
    label: 'Retail',
    dashboardTitle: 'POS Dashboard',
    defaultCurrency: 'PKR',
    receiptTemplate: 'retail',
    fiscalAdapterId: 'FBR',
    navSections: [...DEFAULT_NAV_SECTIONS],
    features: {},
    roleLabels: {},
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

function nonEmptyText(...values: unknown[]): string | null {
  for (const value of values) if (typeof value === 'string' && value !== '') return value;
  return null;
}

// The answer's fields where they have the right kind, the defaults elsewhere; the sections of the
// application the boot loader mounted are never lost from the list.
export function buildFeatureConfig(answer: unknown, pinned: IndustryConfig | null): FeatureConfig {
  const data = isRecord(answer) ? answer : {};
  const defaults = defaultFeatureConfig();
  const industry = typeof data.industry === 'number' && Number.isFinite(data.industry) ? data.industry : defaults.industry;
  const navSections = Array.isArray(data.navSections)
    ? data.navSections.filter((section): section is string => typeof section === 'string')
    : defaults.navSections;
  for (const section of pinned?.navSections ?? []) if (!navSections.includes(section)) navSections.push(section);
  const features: Record<string, boolean> = {};
  if (isRecord(data.features)) for (const [flag, on] of Object.entries(data.features)) features[flag] = Boolean(on);
  const roleLabels: Record<string, string> = {};
  if (isRecord(data.roleLabels)) {
    for (const [role, name] of Object.entries(data.roleLabels)) if (typeof name === 'string') roleLabels[role] = name;
  }
  return {
    industry,
    industryName: textOr(data.industryName, defaults.industryName),
    label: nonEmptyText(data.label, data.industryName) ?? 'Retail',
    dashboardTitle: textOr(data.dashboardTitle, defaults.dashboardTitle),
    defaultCurrency: textOr(data.defaultCurrency, defaults.defaultCurrency),
    receiptTemplate: textOr(data.receiptTemplate, defaults.receiptTemplate),
    fiscalAdapterId: textOr(data.fiscalAdapterId, defaults.fiscalAdapterId),
    navSections,
    features,
    roleLabels,
  };
}

function sameEntries(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}

export function sameFeatureConfig(a: FeatureConfig, b: FeatureConfig): boolean {
  const scalars = ['industry', 'industryName', 'label', 'dashboardTitle', 'defaultCurrency', 'receiptTemplate',
    'fiscalAdapterId'] as const;
  return (
    scalars.every((field) => a[field] === b[field]) &&
    a.navSections.length === b.navSections.length &&
    a.navSections.every((section, index) => b.navSections[index] === section) &&
    sameEntries(a.features, b.features) &&
    sameEntries(a.roleLabels, b.roleLabels)
  );
}

export interface FeatureConfigDeps {
  api: Pick<FeaturesApi, 'features'>;
  pinned(): IndustryConfig | null;
  warn(message: string, error: unknown): void;
}

// One per page. Screens read `current`; it is replaced only when an answer differs, so they
// re-render only on real changes.
export class FeatureConfigStore {
  config = $state.raw<FeatureConfig | null>(null);
  loaded = $state(false);
  loading = $state(false);
  error = $state<string | null>(null);
  readonly #deps: FeatureConfigDeps;
  readonly #defaults = defaultFeatureConfig();

  constructor(deps: Partial<FeatureConfigDeps> = {}) {
    this.#deps = {
      api: featuresAPI,
      pinned: getPinnedIndustryConfig,
      warn: (message, error) => console.warn(message, error),
      ...deps,
    };
  }

  // The configuration, or the defaults before the first load.
  get current(): FeatureConfig {
    return this.config ?? this.#defaults;
  }

  // A load already running is the answer to a second request; nothing queues.
  async load(refresh = false): Promise<void> {
    if (this.loading) return;
    this.loading = true;
    try {
      const next = buildFeatureConfig(await this.#deps.api.features(refresh), this.#deps.pinned());
      if (!this.config || !sameFeatureConfig(this.config, next)) this.config = next;
      this.loaded = true;
      this.error = null;
    } catch (failure) {
      this.#deps.warn(FEATURES_FALLBACK_WARNING, failure);
      if (this.config) this.loaded = true;
      else this.config = defaultFeatureConfig();
      const message = (failure as { message?: unknown } | null)?.message;
      this.error = typeof message === 'string' && message !== '' ? message : FEATURES_LOAD_FAILED;
    } finally {
      this.loading = false;
    }
  }

  // True only when the flag is set and on.
  isEnabled(flag: string): boolean {
    return this.current.features[flag] === true;
  }

  // The section is navigated and its flag leaves it on.
  hasSection(section: string): boolean {
    const config = this.current;
    return config.navSections.includes(section) && isSectionEnabled(section, config.features);
  }
}

export const featureConfig = new FeatureConfigStore();
