import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBootLoader } from '../../src/boot/bootLoader';
import { bootDeps, deferred, fakeApp, fakeRuntime, fakeVerticalApps, resetPage } from './fakes';
import type { IndustryAppModule } from '../../src/boot/verticalApps';

beforeEach(resetPage);

const bootScreen = () => document.querySelector('[data-pos-boot-screen]')!;

describe('mount procedure', () => {
  it('lets a hand-off that arrives while the first mount is loading win; the first never touches the page', async () => {
    const firstApp = deferred<IndustryAppModule>();
    const apps = fakeVerticalApps({ 1: { loadApp: () => firstApp.promise } });
    const { runtime, mounted } = fakeRuntime();
    const deps = bootDeps({ verticalAppFor: apps.verticalAppFor, loadRuntime: () => Promise.resolve(runtime) });
    const loader = createBootLoader(deps);

    const first = loader.mount({});
    await vi.waitFor(() => expect(apps.entryFor(1).loadApp).toHaveBeenCalled());
    const status = { state: 'Bound', industry: 4 };
    await loader.handleHandoff({ industry: 4, status });
    expect(mounted).toEqual([{ industry: 4, props: { initialOnboardingStatus: status } }]);

    firstApp.resolve(fakeApp(1));
    await expect(first).resolves.toBe('superseded');
    expect(runtime.mount).toHaveBeenCalledTimes(1);
    expect(runtime.unmount).not.toHaveBeenCalled();
    expect(document.title).toBe('Quorvel POS — Restaurant');
    expect(deps.pinned()).toBe('restaurant');
    expect(window.location.hash).toBe('#/login');
  });

  it('puts no failure view over the winner when the overtaken mount fails to load', async () => {
    const firstApp = deferred<IndustryAppModule>();
    const apps = fakeVerticalApps({ 1: { loadApp: () => firstApp.promise } });
    const loader = createBootLoader(bootDeps({ verticalAppFor: apps.verticalAppFor }));

    const first = loader.mount({});
    await vi.waitFor(() => expect(apps.entryFor(1).loadApp).toHaveBeenCalled());
    await loader.handleHandoff({ industry: 3 });
    firstApp.reject(new Error('chunk missing'));
    await expect(first).resolves.toBe('superseded');
    expect(document.body.textContent).not.toContain('Could not');
  });

  it('replaces the mounted application and keeps the boot screen while a loading view holds it', async () => {
    const { runtime, mounted } = fakeRuntime();
    const loader = createBootLoader(bootDeps({ loadRuntime: () => Promise.resolve(runtime) }));
    window.__POS_BOOT_SCREEN_ACTIVE_COUNT = 1;
    await loader.mount({});
    expect(bootScreen().hasAttribute('hidden')).toBe(false);

    window.__POS_BOOT_SCREEN_ACTIVE_COUNT = 0;
    await loader.mount({ code: 6 });
    expect(runtime.unmount).toHaveBeenCalledWith(mounted[0], { outro: false });
    expect(mounted.map((app) => app.industry)).toEqual([1, 6]);
    expect(bootScreen().hasAttribute('hidden')).toBe(true);
    expect(bootScreen().getAttribute('aria-hidden')).toBe('true');
  });

  it('mounts retail with a null status and keeps the base title while the till is being onboarded', async () => {
    const { runtime, mounted } = fakeRuntime();
    const deps = bootDeps({
      resolveIndustryCode: vi.fn(() => Promise.resolve(0)),
      resolveInitialOnboardingStatus: vi.fn(() => Promise.resolve({ state: 'LocalDraft', industry: null })),
      loadRuntime: () => Promise.resolve(runtime),
    });
    await createBootLoader(deps).mount({});
    expect(mounted).toEqual([{ industry: 1, props: { initialOnboardingStatus: null } }]);
    expect(document.title).toBe('Quorvel POS');
    expect(deps.pinned()).toBe('retail');
  });
});

describe('hand-off listener', () => {
  it.each([
    {
      name: 'a preload of industry 0 does nothing',
      events: [{ industry: 0, preloadOnly: true }],
      loadedApps: [],
      mounted: [],
      hash: '',
    },
    {
      name: 'a second preload of one industry does nothing',
      events: [
        { industry: 5, preloadOnly: true },
        { industry: 5, preloadOnly: true },
      ],
      loadedApps: [5],
      mounted: [],
      hash: '',
    },
    {
      name: 'a hand-off without targetHash lands on "#/login"',
      events: [{ industry: 2 }],
      loadedApps: [2],
      mounted: [2],
      hash: '#/login',
    },
    {
      name: 'a hand-off with targetHash lands there',
      events: [{ industry: 7, targetHash: '#/dashboard' }],
      loadedApps: [7],
      mounted: [7],
      hash: '#/dashboard',
    },
    {
      name: 'a non-numeric industry is resolved again',
      events: [{ industry: 'pharmacy' }],
      loadedApps: [3],
      mounted: [3],
      hash: '#/login',
      resolved: 3,
    },
  ])('$name', async ({ events, loadedApps, mounted: expectedMounts, hash, resolved }) => {
    const apps = fakeVerticalApps();
    const { runtime, mounted } = fakeRuntime();
    const resolveIndustryCode = vi.fn(() => Promise.resolve(resolved ?? 1));
    const loader = createBootLoader(
      bootDeps({ verticalAppFor: apps.verticalAppFor, loadRuntime: () => Promise.resolve(runtime), resolveIndustryCode }),
    );
    for (const detail of events) await loader.handleHandoff(detail as never);
    const loaded = [1, 2, 3, 4, 5, 6, 7].flatMap((code) =>
      apps.verticalAppFor.mock.calls.some(([called]) => called === code)
        ? Array(apps.entryFor(code).loadApp.mock.calls.length).fill(code)
        : [],
    );
    expect(loaded).toEqual(loadedApps);
    expect(mounted.map((app) => app.industry)).toEqual(expectedMounts);
    expect(window.location.hash).toBe(hash);
    expect(resolveIndustryCode).toHaveBeenCalledTimes(resolved ? 1 : 0);
  });

  it('maximises the window after a hand-off inside the shell and shows the hand-off failure when it cannot mount', async () => {
    const maximize = vi.fn(() => Promise.resolve());
    const ok = createBootLoader(
      bootDeps({ isWebshell: () => true, loadWindowInterface: () => Promise.resolve({ getCurrentWindow: () => ({ maximize }) }) }),
    );
    await ok.handleHandoff({ industry: 4 });
    expect(maximize).toHaveBeenCalledTimes(1);

    const apps = fakeVerticalApps({ 4: { loadApp: () => Promise.reject(new Error('404')) } });
    const failing = createBootLoader(bootDeps({ verticalAppFor: apps.verticalAppFor }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await failing.handleHandoff({ industry: 4 });
    expect(document.getElementById('root')!.textContent).toBe('Could not open the workspaceClose and reopen the app.');
    expect(console.error).toHaveBeenCalledWith('[universal] failed to hand off vertical app', expect.any(Error));
  });
});
