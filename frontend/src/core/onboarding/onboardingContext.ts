import { getContext } from 'svelte';
import type { OnboardingStatus } from '../../boot/universalOnboardingHandoff';

export interface OnboardingContext {
  readonly status: OnboardingStatus | null;
  refresh(showLoading?: boolean): Promise<void>;
  completeOnboarding(status: OnboardingStatus): Promise<void>;
}

export const ONBOARDING_CONTEXT = Symbol('pos.onboarding');

export function getOnboardingContext(): OnboardingContext {
  return getContext<OnboardingContext>(ONBOARDING_CONTEXT);
}
