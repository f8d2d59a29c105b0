import type { IndustryConfig } from './industryConfigs';
import type { HandoffDetail, OnboardingStatus } from './universalOnboardingHandoff';
import type { IndustryAppModule, VerticalApp } from './verticalApps';
import { releaseBootScreenAfterMount } from './bootScreen';
import { HANDOFF_FAILURE, showFailureView } from './failureView';

type MountedApp = Record<string, unknown>;

export interface ComponentRuntime {
  mount(component: IndustryAppModule['default'], options: { target: HTMLElement; props: Record<string, unknown> }): MountedApp;
  unmount(app: MountedApp, options?: { outro?: boolean }): Promise<void> | void;
}

export interface BootDeps {
  root: HTMLElement;
  resolveIndustryCode(): Promise<number>;
  resolveInitialOnboardingStatus(): Promise<OnboardingStatus | null>;
  resolveIndustryConfig(code: number): IndustryConfig;
  applyPinnedIndustryConfig(config: IndustryConfig): void;
  verticalAppFor(code: number): VerticalApp;
  loadRuntime(): Promise<ComponentRuntime>;
  loadWindowInterface(): Promise<{ getCurrentWindow(): { maximize(): Promise<void> } }>;
  isWebshell(): boolean;
}

export interface MountRequest {
  code?: unknown;
  targetHash?: string;
  initialOnboardingStatus?: OnboardingStatus | null;
}

// "superseded": a later request took the page while this one was loading; it touched nothing.
export type MountOutcome = 'mounted' | 'superseded';

const BASE_TITLE = 'Quorvel POS';

function takenCode(code: unknown): number | null {
  if (code === undefined) return null;
  const value = Number(code);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

function nextFrames(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

export function createBootLoader(deps: BootDeps) {
  let mounted: MountedApp | null = null;
  // Every request takes a ticket; only the holder of the latest ticket may change the page.
  let mountCounter = 0;
  const preloaded = new Set<number>();

  async function mount(request: MountRequest): Promise<MountOutcome> {
    const ticket = ++mountCounter;
    if (request.targetHash && window.location.hash !== request.targetHash) {
      window.location.hash = request.targetHash;
    }
    const code = takenCode(request.code);
    const status = request.initialOnboardingStatus ?? null;
    let industry = code ?? (await deps.resolveIndustryCode());
    if (code === null && industry <= 0) {
      // This status only picks the industry; the application reads its own.
      const onboarding = await deps.resolveInitialOnboardingStatus();
      const named = Number(onboarding?.industry);
      if (Number.isFinite(named) && named > 0) industry = named;
    }
    // The title and the pinned configuration belong to the application on screen: a request
    // that a later one overtook while it was resolving the industry must not rename the page.
    if (ticket !== mountCounter) return 'superseded';
    const config = deps.resolveIndustryConfig(industry);
    deps.applyPinnedIndustryConfig(config);
    const label = typeof config.label === 'string' ? config.label.trim() : '';
    document.title = label !== '' && industry > 0 ? `${BASE_TITLE} — ${label}` : BASE_TITLE;

    const entry = deps.verticalAppFor(industry);
    let appModule: IndustryAppModule;
    let runtime: ComponentRuntime;
    try {
      [appModule, runtime] = await Promise.all([entry.loadApp(), deps.loadRuntime()]);
      await entry.loadStyles();
    } catch (error) {
      // A load that fails after a later request took over must not put a failure view over it.
      if (ticket !== mountCounter) return 'superseded';
      throw error;
    }
    if (ticket !== mountCounter) return 'superseded';

    if (mounted) {
      const previous = mounted;
      mounted = null;
      await runtime.unmount(previous, { outro: false });
    }
    deps.root.replaceChildren();
    mounted = runtime.mount(appModule.default, {
      target: deps.root,
      props: { initialOnboardingStatus: status },
    });
    releaseBootScreenAfterMount();
    return 'mounted';
  }

  // Loads an industry's code and style sheet ahead of its hand-off. A failure surfaces as an
  // unhandled rejection (the shell logs it) and the code stays recorded, so it is not retried.
  function preload(code: number): void {
    if (!Number.isFinite(code) || code <= 0 || preloaded.has(code)) return;
    preloaded.add(code);
    const entry = deps.verticalAppFor(code);
    void Promise.all([entry.loadStyles(), entry.loadApp(), deps.loadWindowInterface().catch(() => undefined)]);
  }

  async function handleHandoff(detail: Partial<HandoffDetail> | null | undefined): Promise<void> {
    const industry = Number(detail?.industry);
    if (detail?.preloadOnly === true) {
      preload(industry);
      return;
    }
    let outcome: MountOutcome;
    try {
      outcome = await mount({
        code: industry,
        targetHash: typeof detail?.targetHash === 'string' ? detail.targetHash : '#/login',
        initialOnboardingStatus: detail?.status ?? null,
      });
    } catch (error) {
      console.error('[universal] failed to hand off vertical app', error);
      showFailureView(deps.root, HANDOFF_FAILURE);
      return;
    }
    if (outcome !== 'mounted' || !deps.isWebshell()) return;
    try {
      await nextFrames();
      const { getCurrentWindow } = await deps.loadWindowInterface();
      await getCurrentWindow().maximize();
    } catch {
      // The application already maximises its window once on its own.
    }
  }

  return { mount, handleHandoff, preload };
}
