import { afterEach, describe, expect, it, vi } from 'vitest';
import { INDUSTRY_CONFIGS } from '../../src/boot/industryConfigs';
import { DEFAULT_NAV_SECTIONS, FeatureConfigStore } from '../../src/core/navigation/featureConfig.svelte';
import { FEATURE_REFRESH_MS, startFeatureRefresh } from '../../src/core/navigation/featureRefresh';
import { deferred } from '../boot/fakes';

const RETAIL_ANSWER = {
  industry: 1,
  industryName: 'Retail',
  label: 'Retail',
  dashboardTitle: 'POS Dashboard',
  navSections: ['overview', 'checkout', 'sync'],
  features: { EnableCustomerManagement: true },
  roleLabels: { '1': 'Owner' },
};

function storeAnswering(answers: Array<unknown | Error>, pinned = INDUSTRY_CONFIGS[1]) {
  const features = vi.fn(async () => {
    const next = answers.shift();
    if (next instanceof Error || (next !== null && typeof next === 'object' && 'reject' in next)) {
      throw next instanceof Error ? next : (next as { reject: unknown }).reject;
    }
    return structuredClone(next);
  });
  const warn = vi.fn();
  const store = new FeatureConfigStore({ api: { features }, pinned: () => pinned, warn });
  return { store, features, warn };
}

describe('loading the feature configuration', () => {
  it('answers from the defaults before the first load', () => {
    const { store } = storeAnswering([]);
    expect(store.config).toBeNull();
    expect(store.hasSection('purchasing')).toBe(true);
    expect(store.hasSection('pharmacy')).toBe(false);
    expect(store.isEnabled('EnableCheckout')).toBe(false);
  });

  it('completes the answer\'s sections from the pinned industry and takes its flags', async () => {
    const { store } = storeAnswering([RETAIL_ANSWER], INDUSTRY_CONFIGS[2]);
    await store.load();
    expect(store.loaded).toBe(true);
    expect(store.config?.navSections).toEqual(['overview', 'checkout', 'sync', 'pharmacy', 'customers', 'inventory',
      'transactions', 'register', 'payments', 'reports', 'users', 'audit', 'settings']);
    expect(store.isEnabled('EnableCustomerManagement')).toBe(true);
    expect(store.isEnabled('EnableAudit')).toBe(false);
    expect(store.config?.defaultCurrency).toBe('PKR');
  });

  it('takes the label from the industry name when the answer has none', async () => {
    const { store } = storeAnswering([{ industry: 4, industryName: 'Restaurant', navSections: 'not a list' }], INDUSTRY_CONFIGS[1]);
    await store.load();
    expect(store.config?.label).toBe('Restaurant');
    expect(store.config?.navSections).toEqual([...DEFAULT_NAV_SECTIONS]);
  });

  it('keeps the same object for an equal answer and replaces it for a changed one', async () => {
    const changed = { ...RETAIL_ANSWER, features: { EnableCustomerManagement: false } };
    const { store } = storeAnswering([RETAIL_ANSWER, RETAIL_ANSWER, changed]);
    await store.load();
    const first = store.config;
    await store.load();
    expect(store.config).toBe(first);
    await store.load();
    expect(store.config).not.toBe(first);
    expect(store.hasSection('customers')).toBe(false);
  });

  it('leaves the defaults in place, not loaded, when the first load fails', async () => {
    const { store, warn } = storeAnswering([{ reject: { code: 'offline' } }]);
    await store.load();
    expect(store.config?.navSections).toEqual([...DEFAULT_NAV_SECTIONS]);
    expect(store.loaded).toBe(false);
    expect(store.error).toBe('features-load-failed');
    expect(warn).toHaveBeenCalledWith('Falling back to default industry config', { code: 'offline' });
  });

  it('keeps the last good configuration, loaded, when a later load fails', async () => {
    const { store } = storeAnswering([RETAIL_ANSWER, new Error('A server error occurred. Please try again.')]);
    await store.load();
    const good = store.config;
    await store.load();
    expect(store.config).toBe(good);
    expect(store.loaded).toBe(true);
    expect(store.error).toBe('A server error occurred. Please try again.');
  });

  it('does not queue a load behind a running one, and asks for a governance refresh on request', async () => {
    const answer = deferred<unknown>();
    const features = vi.fn((_refresh?: boolean) => answer.promise);
    const store = new FeatureConfigStore({ api: { features }, pinned: () => null, warn: vi.fn() });
    const first = store.load(true);
    await store.load();
    expect(features).toHaveBeenCalledTimes(1);
    expect(features).toHaveBeenCalledWith(true);
    answer.resolve(RETAIL_ANSWER);
    await first;
    expect(store.loaded).toBe(true);
  });
});

describe('refreshing while the shell is up', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function environment() {
    let visibility: DocumentVisibilityState = 'visible';
    const target = { loaded: false, load: vi.fn(() => Promise.resolve()) };
    const page = new EventTarget();
    const doc = new EventTarget();
    Object.defineProperty(doc, 'visibilityState', { get: () => visibility });
    const env = {
      window: page as unknown as Window,
      document: doc as unknown as Document,
      setInterval: (handler: () => void, ms: number) => setInterval(handler, ms),
      clearInterval: (id: unknown) => clearInterval(id as ReturnType<typeof setInterval>),
    };
    const setVisibility = (state: DocumentVisibilityState) => {
      visibility = state;
      doc.dispatchEvent(new Event('visibilitychange'));
    };
    return { target, env, page, setVisibility };
  }

  it('loads at once, every 45 s while visible, at once on focus, and not while hidden', () => {
    vi.useFakeTimers();
    const { target, env, page, setVisibility } = environment();
    const stop = startFeatureRefresh(target, env);
    expect(target.load).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FEATURE_REFRESH_MS);
    expect(target.load).toHaveBeenCalledTimes(2);

    vi.advanceTimersByTime(30_000);
    page.dispatchEvent(new Event('focus'));
    expect(target.load).toHaveBeenCalledTimes(3);
    // The timer restarted with the focus.
    vi.advanceTimersByTime(30_000);
    expect(target.load).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(15_000);
    expect(target.load).toHaveBeenCalledTimes(4);

    setVisibility('hidden');
    vi.advanceTimersByTime(FEATURE_REFRESH_MS * 3);
    expect(target.load).toHaveBeenCalledTimes(4);
    setVisibility('visible');
    expect(target.load).toHaveBeenCalledTimes(5);

    stop();
    page.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(FEATURE_REFRESH_MS * 2);
    expect(target.load).toHaveBeenCalledTimes(5);
  });

  it('does not load at start what is already loaded', () => {
    vi.useFakeTimers();
    const { target, env } = environment();
    target.loaded = true;
    const stop = startFeatureRefresh(target, env);
    expect(target.load).not.toHaveBeenCalled();
    stop();
  });
});
