import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBootLoader } from '../../src/boot/bootLoader';
import { applyPinnedIndustryConfig, getPinnedIndustryConfig } from '../../src/boot/pinnedIndustry';
import { resolveIndustryCode, resolveInitialOnboardingStatus, resolveLocalApiBase } from '../../src/boot/runtimeIndustry';
import { bootDeps, resetPage } from './fakes';

beforeEach(resetPage);

type Bridge = Record<string, unknown | { reject: string }>;

function installBridge(answers: Bridge) {
  const invoke = vi.fn((cmd: string) => {
    const answer = answers[cmd];
    if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
    return Promise.resolve(answer ?? null);
  });
  window.__WEBSHELL_INTERNALS__ = { invoke };
  return invoke;
}

function stubFetch(routes: Record<string, { status: number; body: unknown }>) {
  const fetch = vi.fn((url: string) => {
    const route = routes[url];
    if (!route) return Promise.reject(new TypeError('Failed to fetch'));
    return Promise.resolve(new Response(JSON.stringify(route.body), { status: route.status }));
  });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('resolveIndustryCode', () => {
  it.each([
    { name: 'the shell answers 2', bridge: { get_industry_code: 2 }, code: 2, pinned: 'pharmacy', title: 'Quorvel POS — Pharmacy' },
    { name: 'the shell answers 9', bridge: { get_industry_code: 9 }, code: 9, pinned: 'retail', title: 'Quorvel POS — Retail' },
    {
      name: 'the shell fails: the industry of the feature settings decides',
      bridge: { get_industry_code: { reject: 'no' }, get_api_port: 5003 },
      fetch: { 'http://localhost:5003/api/settings/features': { status: 200, body: { industry: 6 } } },
      code: 6,
      pinned: 'invoicing',
      title: 'Quorvel POS — Invoicing',
    },
    {
      name: 'the shell answers no number and the features route refuses',
      bridge: { get_industry_code: null },
      fetch: { 'http://localhost:5000/api/settings/features': { status: 401, body: { error: 'invalid_session' } } },
      code: 0,
      pinned: 'retail',
      title: 'Quorvel POS',
    },
    { name: 'outside the shell at "/Pharmacy/"', path: '/Pharmacy/', code: 2, pinned: 'pharmacy', title: 'Quorvel POS — Pharmacy' },
    { name: 'outside the shell at an unknown path', path: '/till/', code: 0, pinned: 'retail', title: 'Quorvel POS' },
    { name: 'nothing at all', path: '/', code: 0, pinned: 'retail', title: 'Quorvel POS' },
  ])('$name → $code', async ({ bridge, fetch, path, code, pinned, title }) => {
    if (bridge) installBridge(bridge);
    stubFetch((fetch ?? {}) as Record<string, { status: number; body: unknown }>);
    window.history.replaceState(null, '', path ?? '/');

    expect(await resolveIndustryCode()).toBe(code);

    const deps = bootDeps({ resolveIndustryCode, resolveInitialOnboardingStatus, applyPinnedIndustryConfig });
    await createBootLoader(deps).mount({});
    expect(getPinnedIndustryConfig()?.slug).toBe(pinned);
    expect(document.title).toBe(title);
  });
});

describe('status and base address fallbacks', () => {
  it('reads the status from the local API when the shell cannot, unwrapping "data"', async () => {
    installBridge({ onboarding_get_status: { reject: 'onboarding_get_status failed: locked' }, get_api_port: 0 });
    const status = { state: 'Bound', industry: 5 };
    const fetch = stubFetch({ 'http://localhost:5000/api/onboarding/status': { status: 200, body: { data: status } } });
    expect(await resolveInitialOnboardingStatus()).toEqual(status);
    expect(fetch).toHaveBeenCalledWith('http://localhost:5000/api/onboarding/status', {
      headers: { accept: 'application/json' },
    });
  });

  it.each([
    { bridge: { get_api_port: 5004 }, base: 'http://localhost:5004/api' },
    { bridge: { get_api_port: '5004' }, base: 'http://localhost:5000/api' },
    { bridge: { get_api_port: { reject: 'x' } }, base: 'http://localhost:5000/api' },
    { bridge: null, base: '/api' },
  ])('the local API base for $bridge is $base', async ({ bridge, base }) => {
    if (bridge) installBridge(bridge);
    expect(await resolveLocalApiBase()).toBe(base);
  });

  it('gives no status outside the shell or when both reads fail', async () => {
    expect(await resolveInitialOnboardingStatus()).toBeNull();
    installBridge({ onboarding_get_status: { reject: 'x' } });
    stubFetch({ 'http://localhost:5000/api/onboarding/status': { status: 503, body: {} } });
    expect(await resolveInitialOnboardingStatus()).toBeNull();
  });
});
