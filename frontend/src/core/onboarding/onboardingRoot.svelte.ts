import { handoffToOnboardedIndustry, type OnboardingStatus } from '../../boot/universalOnboardingHandoff';
import { RETAIL_INDUSTRY_CODE } from '../../boot/industryConfigs';
import { onboardingAPI } from '../api/coreApi';
import { getCurrentWindow, LogicalSize, type WebshellWindow } from '../../webshell/window';
import { clearAll } from '../stores/notifications.svelte';
import { session } from '../session/sessionStore.svelte';
import type { OnboardingContext } from './onboardingContext';
import { WIZARD_HEIGHT, WIZARD_WIDTH } from './wizardWindow';

export interface OnboardingRootDeps {
  isShell: boolean;
  // The running application's own code; only the retail application hands the page over.
  industryCode: number;
  readStatus(): Promise<OnboardingStatus | null>;
  currentWindow(): WebshellWindow;
  nextFrames(): Promise<void>;
  // The session restore, one pending task shared with the signed-in guard.
  startSessionRestore(): Promise<void>;
  // The application's API client keeps the bound till's address.
  reportOnboardingStatus(status: OnboardingStatus | null): void;
}

function logout(): void {
  session.logout();
}

export const FAILED_CONTACT_MESSAGE = 'Could not contact local POS service.';

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return FAILED_CONTACT_MESSAGE;
}

export function defaultOnboardingRootDeps(
  isShell: boolean,
  industryCode: number,
  startSessionRestore: () => Promise<void>,
  reportOnboardingStatus: (status: OnboardingStatus | null) => void,
): OnboardingRootDeps {
  return {
    isShell,
    industryCode,
    startSessionRestore,
    reportOnboardingStatus,
    readStatus: () => onboardingAPI.status(),
    currentWindow: getCurrentWindow,
    nextFrames: () =>
      new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  };
}

// The onboarding state behind every application's root: which view the root shows, and the
// context its screens read.
export class OnboardingRoot {
  status = $state.raw<OnboardingStatus | null>(null);
  loading = $state(false);
  error = $state('');
  readonly isShell: boolean;
  readonly #deps: OnboardingRootDeps;
  readonly #initialStatus: OnboardingStatus | null;
  #windowSized = false;

  constructor(initialStatus: OnboardingStatus | null, deps: OnboardingRootDeps) {
    this.#deps = deps;
    this.#initialStatus = initialStatus;
    this.isShell = deps.isShell;
    this.status = initialStatus;
    this.loading = deps.isShell && !initialStatus;
    const self = this;
    this.context = {
      get status() {
        return self.status;
      },
      refresh: (showLoading = true) => self.refresh(showLoading),
      completeOnboarding: (status) => self.completeOnboarding(status),
    };
  }

  readonly context: OnboardingContext;

  // Runs once the root is on the page.
  start(): void {
    if (!this.isShell) return;
    void this.#deps.startSessionRestore();
    const initial = this.#initialStatus;
    if (initial) {
      this.#deps.reportOnboardingStatus(initial);
      if (initial.state !== 'Bound') logout();
      void this.refresh(false);
    } else {
      void this.refresh(true);
    }
  }

  async refresh(showLoading = true): Promise<void> {
    if (!this.isShell) return;
    if (showLoading) this.loading = true;
    this.error = '';
    try {
      const status = await this.#deps.readStatus();
      this.#deps.reportOnboardingStatus(status);
      if (status?.state !== 'Bound') logout();
      else if (showLoading) await this.#deps.startSessionRestore();
      this.status = status;
    } catch (error) {
      this.error = failureText(error);
    } finally {
      this.loading = false;
    }
  }

  // The first time loading is over, the window takes the size of what the cashier sees next:
  // a small centred window for setting a new till up, the whole screen for everything else.
  async sizeWindowOnce(): Promise<void> {
    if (!this.isShell || this.loading || this.#windowSized) return;
    this.#windowSized = true;
    try {
      const shellWindow = this.#deps.currentWindow();
      await this.#deps.nextFrames();
      if (this.status?.state === 'Uninitialized') {
        await shellWindow.setSize(new LogicalSize(WIZARD_WIDTH, WIZARD_HEIGHT));
        await shellWindow.center();
      } else {
        await shellWindow.maximize();
      }
    } catch {
      // A window that cannot be resized stays as the shell opened it.
    }
  }

  // True when the page went over to another industry's application.
  async completeOnboarding(status: OnboardingStatus): Promise<boolean> {
    this.#deps.reportOnboardingStatus(status);
    logout();
    clearAll();
    if (this.#deps.industryCode === RETAIL_INDUSTRY_CODE && handoffToOnboardedIndustry(status, RETAIL_INDUSTRY_CODE)) {
      return true;
    }
    if (this.isShell) {
      try {
        void this.#deps.currentWindow().maximize().catch(() => undefined);
      } catch {
        // As in sizeWindowOnce.
      }
    }
    this.status = status;
    this.loading = false;
    this.error = '';
    if (window.location.hash !== '#/login') window.location.hash = '#/login';
    void this.refresh(false);
    return false;
  }
}
