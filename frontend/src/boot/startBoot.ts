import { createBootLoader, type ComponentRuntime } from './bootLoader';
import { hideBootScreen } from './bootScreen';
import { START_FAILURE, showFailureView } from './failureView';

// The boot loader: everything beyond this file loads on demand, so the page paints its static
// boot screen and starts the shell's work with the least script possible.
export async function startBoot(): Promise<void> {
  const { waitForWebshellRuntime } = await import('./waitForWebshellRuntime');
  await waitForWebshellRuntime();

  const [devTools, runtimeIndustry, industryConfigs, pinnedIndustry, verticalApps, handoff] = await Promise.all([
    import('./disableDevTools'),
    import('./runtimeIndustry'),
    import('./industryConfigs'),
    import('./pinnedIndustry'),
    import('./verticalApps'),
    import('./universalOnboardingHandoff'),
  ]);
  const runtime = import('svelte') as Promise<ComponentRuntime>;
  runtime.catch(() => undefined);

  devTools.disableDevToolsInProduction();

  const root = document.getElementById('root');
  if (!root) throw new Error('Missing #root');

  const { isWebshell } = await import('../webshell/webshell');
  if (isWebshell()) (await import('../webshell/dragRegion')).installDragRegions();
  const loader = createBootLoader({
    root,
    resolveIndustryCode: runtimeIndustry.resolveIndustryCode,
    resolveInitialOnboardingStatus: runtimeIndustry.resolveInitialOnboardingStatus,
    resolveIndustryConfig: industryConfigs.resolveIndustryConfig,
    applyPinnedIndustryConfig: pinnedIndustry.applyPinnedIndustryConfig,
    verticalAppFor: verticalApps.verticalAppFor,
    loadRuntime: () => runtime,
    loadWindowInterface: () => import('../webshell/window'),
    isWebshell,
  });
  window.addEventListener(handoff.UNIVERSAL_ONBOARDING_HANDOFF_EVENT, (event) => {
    void loader.handleHandoff((event as CustomEvent).detail);
  });

  try {
    await loader.mount({});
  } catch (error) {
    console.error('[universal] failed to load vertical app', error);
    hideBootScreen();
    showFailureView(root, START_FAILURE);
    return;
  }
  if (isWebshell()) {
    const { startDesktopUpdater } = await import('./desktopUpdater');
    startDesktopUpdater();
  }
}
