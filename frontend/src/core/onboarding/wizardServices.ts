import { push } from 'svelte-spa-router';
import { preloadIndustryVertical, prepareOnboardedIndustry } from '../../boot/universalOnboardingHandoff';
import { onboardingAPI } from '../api/coreApi';
import { confirm } from '../dialogs/dialogService.svelte';
import { session } from '../session/sessionStore.svelte';
import { moduleChoicesFor } from './moduleChoices';
import type { WizardServices } from './wizard.svelte';
import { wizardChoicesFor } from './wizardChoices';

// The page's own services for the wizard of the application with this industry code.
export function defaultWizardServices(appCode: number): WizardServices {
  return {
    api: onboardingAPI,
    logout: () => session.logout(),
    preloadIndustryVertical,
    prepareOnboardedIndustry,
    confirm,
    navigate: push,
    modules: moduleChoicesFor,
    choices: wizardChoicesFor(appCode),
    loadedAt: new Date(performance.timeOrigin),
  };
}
