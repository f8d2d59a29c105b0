import { UNIVERSAL_ONBOARDING_HANDOFF_EVENT } from '../../boot/universalOnboardingHandoff';
import { isWebshell } from '../../webshell/webshell';
import type { SessionUser } from './sessionStore.svelte';

function positiveCode(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

// The industry the user's tenant runs: `industryCode`, then `industry_code`, of the nested
// tenant and then of the user.
export function userIndustry(user: SessionUser | null | undefined): number | null {
  if (!user) return null;
  const tenant = user.tenant !== null && typeof user.tenant === 'object' ? (user.tenant as SessionUser) : null;
  for (const value of [tenant?.industryCode, tenant?.industry_code, user.industryCode, user.industry_code]) {
    const code = positiveCode(value);
    if (code !== null) return code;
  }
  return null;
}

// In a browser a user may sign in to another industry's tenant: the boot loader then mounts
// that industry's application. True when it was asked to; the shell's till has one industry.
export function switchToUserIndustry(user: SessionUser | null | undefined, mountedIndustry: number): boolean {
  if (isWebshell()) return false;
  const industry = userIndustry(user);
  if (industry === null || industry === mountedIndustry) return false;
  window.dispatchEvent(
    new CustomEvent(UNIVERSAL_ONBOARDING_HANDOFF_EVENT, { detail: { industry, targetHash: '#/dashboard' } }),
  );
  return true;
}
