import { industryItems, moduleList } from '../navigation/navCatalog';
import type { ModuleChoices } from './wizard.svelte';

// A new tenant's module checkboxes: the industry's navigation items, starting from its
// recommended module list.
export function moduleChoicesFor(industry: number): ModuleChoices {
  return {
    items: industryItems(industry).map(({ key, label, description, required }) => ({ key, label, description, required })),
    recommended: moduleList(industry).map((item) => item.key),
  };
}
