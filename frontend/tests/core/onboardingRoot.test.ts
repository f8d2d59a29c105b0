import { beforeEach, describe, expect, it, vi } from 'vitest';
import { UNIVERSAL_ONBOARDING_HANDOFF_EVENT } from '../../src/boot/universalOnboardingHandoff';
import { OnboardingRoot, type OnboardingRootDeps } from '../../src/core/onboarding/onboardingRoot.svelte';
import { notificationsStore } from '../../src/core/stores/notifications.svelte';
import type { WebshellWindow } from '../../src/webshell/window';
import { resetPage } from '../boot/fakes';

beforeEach(resetPage);

function rootFor(industryCode: number, readStatus: OnboardingRootDeps['readStatus'], initial = null) {
  const maximize = vi.fn(() => Promise.resolve());
  const deps: OnboardingRootDeps = {
    isShell: true,
    industryCode,
    readStatus,
    currentWindow: () => ({ maximize }) as unknown as WebshellWindow,
    nextFrames: () => Promise.resolve(),
    startSessionRestore: vi.fn(() => Promise.resolve()),
    reportOnboardingStatus: vi.fn(),
  };
  return { root: new OnboardingRoot(initial, deps), maximize };
}

describe('completing onboarding', () => {
  it('hands a bound till of another industry over from the retail application, signed out and without notices', async () => {
    window.localStorage.setItem('token', 'abc');
    notificationsStore.addNotification({ title: 't', message: 'm', severity: 'info', category: 'system', actionable: false });
    const handoffs: unknown[] = [];
    window.addEventListener(UNIVERSAL_ONBOARDING_HANDOFF_EVENT, (e) => handoffs.push((e as CustomEvent).detail));
    const readStatus = vi.fn();
    const { root, maximize } = rootFor(1, readStatus);
    const final = { state: 'Bound', industry: 4 };

    expect(await root.completeOnboarding(final)).toBe(true);
    expect(handoffs).toEqual([{ industry: 4, targetHash: '#/login', status: final }]);
    expect(window.localStorage.getItem('token')).toBeNull();
    expect(notificationsStore.notifications).toEqual([]);
    expect(window.localStorage.getItem('pos-notifications-v1')).toBeNull();
    expect(maximize).not.toHaveBeenCalled();
    expect(readStatus).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'retail finishing as retail', industryCode: 1, final: { state: 'Bound', industry: 1 } },
    { name: 'any other application', industryCode: 5, final: { state: 'Bound', industry: 4 } },
  ])('$name stays, maximises and goes to "#/login"', async ({ industryCode, final }) => {
    const handoffs = vi.fn();
    window.addEventListener(UNIVERSAL_ONBOARDING_HANDOFF_EVENT, handoffs);
    const readStatus = vi.fn(() => Promise.resolve(final));
    const { root, maximize } = rootFor(industryCode, readStatus);

    expect(await root.completeOnboarding(final)).toBe(false);
    expect(handoffs).not.toHaveBeenCalled();
    expect(maximize).toHaveBeenCalledTimes(1);
    expect(root.status).toEqual(final);
    expect(root.loading).toBe(false);
    expect(window.location.hash).toBe('#/login');
    await vi.waitFor(() => expect(readStatus).toHaveBeenCalledTimes(1));
  });
});

describe('reading the status', () => {
  it.each([
    { failure: new Error('onboarding_get_status failed: locked'), message: 'onboarding_get_status failed: locked' },
    { failure: 'store busy', message: 'store busy' },
    { failure: { code: 1 }, message: 'Could not contact local POS service.' },
  ])('shows "$message" when the read fails', async ({ failure, message }) => {
    const { root } = rootFor(1, () => Promise.reject(failure));
    expect(root.loading).toBe(true);
    await root.refresh();
    expect(root.error).toBe(message);
    expect(root.loading).toBe(false);
  });

  it('signs a till that is not bound out', async () => {
    window.localStorage.setItem('refreshToken', 'r');
    const { root } = rootFor(1, () => Promise.resolve({ state: 'LocalDraft', industry: 2 }));
    await root.refresh(false);
    expect(window.localStorage.getItem('refreshToken')).toBeNull();
    expect(root.context.status).toEqual({ state: 'LocalDraft', industry: 2 });
  });
});
