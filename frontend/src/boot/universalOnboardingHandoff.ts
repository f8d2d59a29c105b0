export const UNIVERSAL_ONBOARDING_HANDOFF_EVENT = 'pos:universal-onboarding-handoff';

export interface OnboardingStatus {
  state?: string;
  industry?: unknown;
  [key: string]: unknown;
}

export interface HandoffDetail {
  industry: number;
  preloadOnly?: boolean;
  targetHash?: string;
  status?: OnboardingStatus | null;
}

function positiveIndustry(value: unknown): number | null {
  const code = Number(value);
  return Number.isFinite(code) && code > 0 ? code : null;
}

function raise(detail: HandoffDetail): boolean {
  if (typeof window === 'undefined') return false;
  window.dispatchEvent(new CustomEvent(UNIVERSAL_ONBOARDING_HANDOFF_EVENT, { detail }));
  return true;
}

export function preloadIndustryVertical(industry: unknown): boolean {
  const code = positiveIndustry(industry);
  return code !== null && raise({ industry: code, preloadOnly: true });
}

export function prepareOnboardedIndustry(status: OnboardingStatus | null | undefined): boolean {
  if (status?.state !== 'Bound') return false;
  const code = positiveIndustry(status.industry);
  return code !== null && raise({ industry: code, preloadOnly: true, status });
}

export function handoffToOnboardedIndustry(
  status: OnboardingStatus | null | undefined,
  runningIndustry: number,
): boolean {
  if (status?.state !== 'Bound') return false;
  const code = positiveIndustry(status.industry);
  if (code === null || code === runningIndustry) return false;
  return raise({ industry: code, targetHash: '#/login', status });
}
