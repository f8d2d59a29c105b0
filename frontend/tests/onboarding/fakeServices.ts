import { vi } from 'vitest';
import type { OnboardingApi } from '../../src/core/api/resources/onboarding';
import type { WizardServices } from '../../src/core/onboarding/wizard.svelte';
import { wizardChoicesFor } from '../../src/core/onboarding/wizardChoices';

// Every client operation a mock answering an empty object; a test overrides what it reads.
export function fakeOnboardingApi(overrides: Partial<OnboardingApi> = {}) {
  const names: Array<keyof OnboardingApi> = [
    'status', 'draft', 'addDraftStore', 'removeDraftStore', 'addDraftRegister', 'removeDraftRegister',
    'addDraftStaff', 'removeDraftStaff', 'chooseThisRegister', 'enroll', 'bindExisting', 'publish',
    'syncGovernanceStaff', 'reset', 'addDraftTerminal', 'removeDraftTerminal', 'chooseThisTerminal',
    'saveLocalDraft', 'discover', 'listPublicTenants', 'saveConnectionConfig',
  ];
  const api = Object.fromEntries(names.map((name) => [name, vi.fn(() => Promise.resolve({}))])) as unknown as {
    [K in keyof OnboardingApi]: ReturnType<typeof vi.fn> & OnboardingApi[K];
  };
  for (const [name, impl] of Object.entries(overrides)) {
    (api as Record<string, ReturnType<typeof vi.fn>>)[name] = vi.fn(impl as (...args: unknown[]) => unknown);
  }
  return api;
}

// Two industries' worth of module choices, enough to see a reset on a change of industry.
export function fakeModules(industry: number) {
  const items =
    industry === 2
      ? [{ key: 'dashboard', label: 'Home' }, { key: 'pharmacy', label: 'Pharmacy' }, { key: 'audit', label: 'Audit' }, { key: 'settings', label: 'Settings', required: true }]
      : [{ key: 'dashboard', label: 'Home' }, { key: 'checkout', label: 'Checkout' }, { key: 'purchasing', label: 'Purchasing' }, { key: 'settings', label: 'Settings', required: true }];
  return { items, recommended: industry === 2 ? ['dashboard', 'pharmacy', 'settings'] : ['dashboard', 'checkout', 'settings'] };
}

export function fakeServices(api: OnboardingApi = fakeOnboardingApi(), overrides: Partial<WizardServices> = {}) {
  const services = {
    api,
    logout: vi.fn(),
    preloadIndustryVertical: vi.fn(() => true),
    prepareOnboardedIndustry: vi.fn(() => true),
    confirm: vi.fn(() => Promise.resolve(true)),
    navigate: vi.fn(),
    modules: fakeModules,
    choices: wizardChoicesFor(1),
    loadedAt: new Date(2026, 2, 1),
    ...overrides,
  };
  return services;
}
