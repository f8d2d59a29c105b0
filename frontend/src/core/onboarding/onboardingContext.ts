import { getContext } from 'svelte';
import type { OnboardingStatus } from '../../boot/universalOnboardingHandoff';

export interface OnboardingContext {
  readonly status: OnboardingStatus | null;
  refresh(showLoading?: boolean): Promise<void>;
  // True when the page went over to another industry's application.
  completeOnboarding(status: OnboardingStatus): Promise<boolean>;
}

export const ONBOARDING_CONTEXT = Symbol('pos.onboarding');

export function getOnboardingContext(): OnboardingContext {
  return getContext<OnboardingContext>(ONBOARDING_CONTEXT);
}
