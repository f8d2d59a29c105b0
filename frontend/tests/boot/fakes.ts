import { vi } from 'vitest';
import type { BootDeps, ComponentRuntime } from '../../src/boot/bootLoader';
import { resolveIndustryConfig } from '../../src/boot/industryConfigs';
import type { IndustryAppModule, VerticalApp } from '../../src/boot/verticalApps';

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// One fake application per industry code: its component is a tagged function, so a test can
// tell which industry's entry reached the page.
export function fakeApp(code: number): IndustryAppModule {
  const component = Object.assign(() => {}, { industry: code });
  return { default: component as unknown as IndustryAppModule['default'] };
}

export function fakeVerticalApps(overrides: Record<number, Partial<VerticalApp>> = {}) {
  const entries = new Map<number, VerticalApp & { loadApp: ReturnType<typeof vi.fn>; loadStyles: ReturnType<typeof vi.fn> }>();
  const entryFor = (code: number) => {
    const key = code >= 1 && code <= 7 ? code : 1;
    if (!entries.has(key)) {
      entries.set(key, {
        loadApp: vi.fn(overrides[key]?.loadApp ?? (() => Promise.resolve(fakeApp(key)))),
        loadStyles: vi.fn(overrides[key]?.loadStyles ?? (() => Promise.resolve())),
      });
    }
    return entries.get(key)!;
  };
  return { verticalAppFor: vi.fn(entryFor), entryFor };
}

export function fakeRuntime() {
  const mounted: Array<{ industry: number; props: Record<string, unknown> }> = [];
  const runtime: ComponentRuntime = {
    mount: vi.fn((component, options) => {
      const handle = { industry: (component as unknown as { industry: number }).industry, props: options.props };
      mounted.push(handle);
      return handle;
    }),
    unmount: vi.fn(() => Promise.resolve()),
  };
  return { runtime, mounted };
}

export function bootDeps(overrides: Partial<BootDeps> = {}): BootDeps & { pinned: () => string | undefined } {
  let pinnedSlug: string | undefined;
  const { runtime } = fakeRuntime();
  const { verticalAppFor } = fakeVerticalApps();
  const deps = {
    root: document.getElementById('root')!,
    resolveIndustryCode: vi.fn(() => Promise.resolve(1)),
    resolveInitialOnboardingStatus: vi.fn(() => Promise.resolve(null)),
    resolveIndustryConfig,
    applyPinnedIndustryConfig: vi.fn((config) => {
      pinnedSlug = config.slug;
    }),
    verticalAppFor,
    loadRuntime: () => Promise.resolve(runtime),
    loadWindowInterface: vi.fn(() => Promise.resolve({ getCurrentWindow: () => ({ maximize: () => Promise.resolve() }) })),
    isWebshell: () => false,
    ...overrides,
  };
  return Object.assign(deps, { pinned: () => pinnedSlug });
}

export function resetPage(): void {
  document.title = 'Quorvel POS';
  document.body.innerHTML =
    '<div class="boot-screen" data-pos-boot-screen>Loading POS</div><div id="root"></div>';
  delete window.__POS_BOOT_SCREEN_ACTIVE_COUNT;
  delete window.__WEBSHELL_INTERNALS__;
  window.location.hash = '';
}
