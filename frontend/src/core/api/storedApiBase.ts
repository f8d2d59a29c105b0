import type { OnboardingStatus } from '../../boot/universalOnboardingHandoff';

// placeholder: the local API client of issue 52 ("The local API client, sign-in and the
// session") keeps the stored base address (kept for "Bound", removed for "Uninitialized").
export function reportOnboardingStatus(_status: OnboardingStatus | null): void {}
