import type { OnboardingStatus } from '../../boot/universalOnboardingHandoff';
import type { SessionUser } from '../session/sessionStore.svelte';

export const DEFAULT_BUSINESS_NAME = 'Quorvel';

// The product's own name is what a tenant carries before it has a name of its own: it never
// counts as the business's name.
function usableName(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const name = value.trim();
  return name === '' || name.toLowerCase() === 'quorvel' ? null : name;
}

export function businessName(user: SessionUser | null, status: OnboardingStatus | null): string {
  const tenant = user?.tenant !== null && typeof user?.tenant === 'object' ? (user.tenant as Record<string, unknown>) : null;
  const candidates = [tenant?.displayName, tenant?.name, tenant?.businessName, user?.businessName, user?.tenantName, status?.displayName];
  for (const candidate of candidates) {
    const name = usableName(candidate);
    if (name !== null) return name;
  }
  return DEFAULT_BUSINESS_NAME;
}
