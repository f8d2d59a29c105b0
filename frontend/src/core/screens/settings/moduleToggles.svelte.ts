import type { FeaturesApi } from '../../api/resources/features';
import type { CatalogItem } from '../../navigation/navCatalog';
import { REGISTER_SESSIONS_FEATURE } from '../../registerSession/registerSessionStore.svelte';

export const TOGGLE_FAILED = 'Feature access could not be updated.';
export const OFFLINE_TEXT =
  'POS features can only be changed while this terminal has an active internet connection. Connect to the internet, then open this tab again to update feature access.';

export interface ModuleTogglesDeps {
  api: Pick<FeaturesApi, 'saveModules'>;
  // The feature flags as the page's configuration holds them now.
  features(): Readonly<Record<string, boolean>>;
  reloadFeatures(): Promise<void>;
  setSessionPolicy(required: boolean): void;
}

// A module is on unless the tenant's flags switch its feature off.
export function isModuleOn(module: CatalogItem, features: Readonly<Record<string, boolean>>): boolean {
  return features[module.featureKey] !== false;
}

// The owner's switching of the tenant's modules, one at a time: the new list shows at once and
// goes to the till whole.
export class ModuleToggles {
  shownKeys = $state.raw<string[] | null>(null);
  savingKey = $state<string | null>(null);
  error = $state('');
  readonly #deps: ModuleTogglesDeps;

  constructor(deps: ModuleTogglesDeps) {
    this.#deps = deps;
  }

  enabledKeys(modules: readonly CatalogItem[]): string[] {
    if (this.shownKeys) return this.shownKeys;
    const features = this.#deps.features();
    return modules.filter((module) => isModuleOn(module, features)).map((module) => module.key);
  }

  async toggle(modules: readonly CatalogItem[], module: CatalogItem): Promise<void> {
    if (this.savingKey !== null || module.required) return;
    const current = this.enabledKeys(modules);
    const next = current.includes(module.key) ? current.filter((key) => key !== module.key) : [...current, module.key];
    this.shownKeys = next;
    this.savingKey = module.key;
    this.error = '';
    try {
      await this.#deps.api.saveModules(next);
      await this.#deps.reloadFeatures();
      if (this.#deps.features()[REGISTER_SESSIONS_FEATURE] === false) this.#deps.setSessionPolicy(false);
    } catch (failure) {
      const message = (failure as { message?: unknown } | null)?.message;
      this.error = typeof message === 'string' && message !== '' ? message : TOGGLE_FAILED;
    } finally {
      this.shownKeys = null;
      this.savingKey = null;
    }
  }
}
