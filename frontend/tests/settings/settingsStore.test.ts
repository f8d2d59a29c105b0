import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import type { HardwareApi } from '../../src/core/api/resources/hardware';
import { createPaymentProvidersApi } from '../../src/core/api/resources/paymentProviders';
import { createSettingsApi } from '../../src/core/api/resources/settings';
import { cartStore } from '../../src/core/checkout/cartStore.svelte';
import { runFactoryReset } from '../../src/core/screens/settings/factoryReset';
import { cachedHardwareApi } from '../../src/core/screens/settings/hardwareSettings.svelte';
import { ModuleToggles } from '../../src/core/screens/settings/moduleToggles.svelte';
import { ProviderGroup } from '../../src/core/screens/settings/providerGroup.svelte';
import { SettingsStore, type TenantSection } from '../../src/core/screens/settings/settingsStore.svelte';
import { industryItems, type CatalogItem } from '../../src/core/navigation/navCatalog';
import { deferred } from '../boot/fakes';

const PREFIX = 'quorvel.retail.settings.v1:';

function storeWith(
  forRegister: (id: string) => Promise<Record<string, unknown>>,
  { tenantSections = ['tax', 'session', 'pricing'] as TenantSection[], owner = true, save = vi.fn() } = {},
) {
  return new SettingsStore({
    api: { forRegister, save },
    cachePrefix: PREFIX,
    tenantSections,
    isOwner: () => owner,
    storage: () => localStorage,
  });
}

beforeEach(() => localStorage.clear());

describe('the settings store', () => {
  const first = {
    registerId: 'reg-1',
    tax: { mode: 'per_product', universalRate: 0 },
    session: { requireOpenSession: true, closeVarianceThreshold: 500 },
    pricing: { allowPriceOverride: false, useLastUsedPrice: false },
    hardware: { drawerPin: 2 },
    branding: { receiptHeaderText: 'Hello' },
  };
  const remote = {
    ...first,
    tax: { mode: 'universal_override', universalRate: 0.17 },
    session: { requireOpenSession: false, closeVarianceThreshold: 100 },
    pricing: { allowPriceOverride: true, useLastUsedPrice: false },
    hardware: { drawerPin: 5 },
    branding: { receiptHeaderText: 'Remote' },
  };

  it.each([
    ['retail', ['tax', 'session', 'pricing'] as TenantSection[], true],
    ['restaurant', ['tax', 'session'] as TenantSection[], false],
  ])('a tenant-setting revision bump (%s) replaces only the tenant sections in both copies', async (_app, sections, takesPricing) => {
    const answers = [first, remote];
    const store = storeWith(async () => answers.shift()!, { tenantSections: sections });
    await store.select('reg-1');
    store.setSectionField('hardware', 'drawerPin', 3);
    store.noteRevision(0);
    store.noteRevision(1);
    await vi.waitFor(() => expect(store.settings.tax.mode).toBe('universal_override'));
    for (const copy of [store.settings, store.pristine]) {
      expect(copy.session.requireOpenSession).toBe(false);
      expect(copy.pricing.allowPriceOverride).toBe(takesPricing);
      expect(copy.branding.receiptHeaderText).toBe('Hello');
    }
    expect(store.settings.hardware.drawerPin).toBe(3);
    expect(store.pristine.hardware.drawerPin).toBe(2);
    expect(JSON.parse(localStorage.getItem(`${PREFIX}reg-1`)!).tax.universalRate).toBe(0.17);
  });

  it('drops the answer of a register that is no longer selected', async () => {
    const slow = deferred<Record<string, unknown>>();
    const store = storeWith((id) => (id === 'reg-1' ? slow.promise : Promise.resolve({ ...first, registerId: 'reg-2' })));
    const firstLoad = store.select('reg-1');
    await store.select('reg-2');
    slow.resolve({ ...first, branding: { receiptHeaderText: 'Old register' } });
    await firstLoad;
    expect(store.settings.registerId).toBe('reg-2');
    expect(store.settings.branding.receiptHeaderText).toBe('Hello');
    expect(store.loading).toBe(false);
  });

  it('starts from the cached copy and keeps it with the error when the read fails', async () => {
    localStorage.setItem(`${PREFIX}reg-1`, JSON.stringify({ ...first, defaultCurrency: 'USD' }));
    const store = storeWith(async () => Promise.reject(new Error('Network Error')));
    await store.select('reg-1');
    expect(store.settings.defaultCurrency).toBe('USD');
    expect(store.error).toBe('Network Error');
  });

  it('never caches a typed fiscal token in clear', async () => {
    const store = storeWith(async () => first);
    await store.select('reg-1');
    store.setSectionField('fbr', 'cloudToken', 'tok-9');
    store.noteRevision(0);
    store.noteRevision(1);
    await vi.waitFor(() => expect(localStorage.getItem(`${PREFIX}reg-1`)).toContain('********'));
    expect(localStorage.getItem(`${PREFIX}reg-1`)).not.toContain('tok-9');
    expect(store.settings.fbr.cloudToken).toBe('tok-9');
  });

  it.each([
    [true, true],
    [false, false],
  ])('saving as owner %j sends branding %j; a failure keeps the unsaved copy', async (owner, sendsBranding) => {
    const save = vi.fn(async (body: Record<string, unknown>) => ({ ...body, hardware: { drawerPin: 3 } }));
    const store = storeWith(async () => first, { owner, save });
    await store.select('reg-1');
    store.setSectionField('hardware', 'drawerPin', 3);
    expect(store.hasUnsavedChanges).toBe(true);
    expect(await store.save()).toBe(true);
    expect('branding' in save.mock.calls[0][0]).toBe(sendsBranding);
    expect(store.hasUnsavedChanges).toBe(false);

    save.mockRejectedValueOnce(Object.assign(new Error('Request failed'), { response: { status: 400, data: { message: 'Bad pin' } } }));
    store.setSectionField('hardware', 'drawerPin', 4);
    expect(await store.save()).toBe(false);
    expect(store.error).toBe('Bad pin');
    expect(store.hasUnsavedChanges).toBe(true);
  });
});

describe('the settings client', () => {
  it.each([
    [{ mode: 'universal_override', universalRate: 0.17 }, { mode: 'universal_override', universalRate: 0.17 }],
    [{ mode: 'universal_exempt', universalRate: 'x' }, { mode: 'universal_exempt', universalRate: 0 }],
    [{ mode: 'bogus', universalRate: 0.5 }, { mode: 'universal_fallback', universalRate: 0.05 }],
  ])('a settings read with tax %o leaves the cart policy %o', async (tax, policy) => {
    cartStore.setTaxPolicy({ mode: 'universal_fallback', universalRate: 0.05 });
    const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
    new MockAdapter(http).onGet('/settings').reply(200, { tax });
    await createSettingsApi({ http } as unknown as ApiClient).forRegister('reg-1');
    expect(cartStore.taxPolicy).toEqual(policy);
  });
});

describe('switching modules', () => {
  const modules = [
    { key: 'checkout', featureKey: 'EnableCheckout' },
    { key: 'register', featureKey: 'EnableRegisterSessions' },
    { key: 'settings', featureKey: 'EnableSettings', required: true },
  ] as CatalogItem[];

  it('sends the whole list and turns the session policy off once the reload says sessions are off', async () => {
    let features: Record<string, boolean> = {};
    const saveModules = vi.fn(async () => ({}));
    const setSessionPolicy = vi.fn();
    const toggles = new ModuleToggles({
      api: { saveModules },
      features: () => features,
      reloadFeatures: async () => {
        features = { EnableRegisterSessions: false };
      },
      setSessionPolicy,
    });
    await toggles.toggle(modules, modules[2]);
    expect(saveModules).not.toHaveBeenCalled();
    await toggles.toggle(modules, modules[1]);
    expect(saveModules).toHaveBeenCalledWith(['checkout', 'settings']);
    expect(setSessionPolicy).toHaveBeenCalledWith(false);
    expect(toggles.enabledKeys(modules)).toEqual(['checkout', 'settings']);
  });

  it('sends every enabled navigation item of a restaurant with only the toggled one changed', async () => {
    const items = industryItems(4);
    // A restaurant published with its modules, Tables left off.
    const on = ['dashboard', 'quick-order', 'orders', 'kitchen', 'inventory', 'categories', 'transactions', 'register', 'payments',
      'customers', 'reports', 'users', 'audit', 'settings', 'sync'];
    let features: Record<string, boolean> = Object.fromEntries(items.map((item) => [item.featureKey, on.includes(item.key)]));
    const saveModules = vi.fn(async (keys: string[]) => {
      features = Object.fromEntries(items.map((item) => [item.featureKey, keys.includes(item.key)]));
      return {};
    });
    const toggles = new ModuleToggles({ api: { saveModules }, features: () => features, reloadFeatures: async () => {}, setSessionPolicy: vi.fn() });
    await toggles.toggle(items, items.find((item) => item.key === 'tables')!);
    expect([...saveModules.mock.lastCall![0]].sort()).toEqual([...on, 'tables'].sort());
    await toggles.toggle(items, items.find((item) => item.key === 'orders')!);
    const kept = saveModules.mock.lastCall![0];
    expect(kept).not.toContain('orders');
    for (const key of ['tables', 'kitchen', 'customers', 'reports', 'audit']) expect(kept).toContain(key);
    expect(kept).toHaveLength(on.length);
  });

  it('restores the shown list and does not reload when the till refuses', async () => {
    const reloadFeatures = vi.fn(async () => {});
    const toggles = new ModuleToggles({
      api: { saveModules: async () => Promise.reject(new Error('A server error occurred. Please try again.')) },
      features: () => ({}),
      reloadFeatures,
      setSessionPolicy: vi.fn(),
    });
    await toggles.toggle(modules, modules[0]);
    expect(toggles.error).toBe('A server error occurred. Please try again.');
    expect(toggles.enabledKeys(modules)).toEqual(['checkout', 'register', 'settings']);
    expect(reloadFeatures).not.toHaveBeenCalled();
  });
});

describe('the restaurant hardware cache', () => {
  let now = 0;
  afterEach(() => (now = 0));

  it('lists printers once within 30 s and again after a save or later', async () => {
    const detectPrinters = vi.fn(async () => ({ printers: [], ports: [], attached: [] }));
    const api = cachedHardwareApi({ detectPrinters, saveConfig: async (config: unknown) => config } as unknown as HardwareApi, () => now);
    await api.detectPrinters();
    now = 29_999;
    await api.detectPrinters();
    expect(detectPrinters).toHaveBeenCalledTimes(1);
    now = 30_000;
    await api.detectPrinters();
    expect(detectPrinters).toHaveBeenCalledTimes(2);
    await api.saveConfig({});
    await api.detectPrinters();
    expect(detectPrinters).toHaveBeenCalledTimes(3);
  });
});

describe('the factory reset', () => {
  it.each([
    ['reset ', true],
    ['RESET!', false],
    [null, false],
  ])('typing %j resets: %j', async (typed, resets) => {
    const reset = vi.fn(async () => ({}));
    const logout = vi.fn();
    const navigate = vi.fn();
    const reload = vi.fn();
    const dialogs = { confirm: vi.fn(async () => true), prompt: vi.fn(async () => typed), alert: vi.fn(async () => {}) };
    expect(await runFactoryReset({ dialogs, reset, logout, navigate, reload })).toBe(resets);
    expect(reset).toHaveBeenCalledTimes(resets ? 1 : 0);
    expect(reload).toHaveBeenCalledTimes(resets ? 1 : 0);
    if (resets) expect(navigate).toHaveBeenCalledWith('/onboarding');
  });

  it('says why the till refused, and stays signed in', async () => {
    const logout = vi.fn();
    const dialogs = { confirm: vi.fn(async () => true), prompt: vi.fn(async () => 'RESET'), alert: vi.fn(async () => {}) };
    const refusal = Object.assign(new Error('Request failed'), { response: { status: 403, data: { message: 'Owner role is required.' } } });
    await runFactoryReset({ dialogs, reset: async () => Promise.reject(refusal), logout, navigate: vi.fn(), reload: vi.fn() });
    expect(dialogs.alert).toHaveBeenCalledWith('Owner role is required.', { title: 'Reset failed', tone: 'danger' });
    expect(logout).not.toHaveBeenCalled();
  });
});

describe('saving a payment provider', () => {
  it('sends the stored settings back whole, and the key for a blank label', async () => {
    const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
    const mock = new MockAdapter(http);
    mock.onGet('/payments/providers').reply(200, [
      { providerKey: 'card', label: 'Card', method: 2, mode: 'manual-card', isActive: 1, settingsJson: '{"merchantId":"M1"}' },
    ]);
    mock.onPut('/payments/providers/card').reply(200, {});
    const group = new ProviderGroup(createPaymentProvidersApi({ http } as unknown as ApiClient));
    await group.load();
    expect(group.chosenKey).toBe('card');
    group.draft.label = '  ';
    await group.save();
    expect(JSON.parse(mock.history.put[0].data)).toEqual({
      providerKey: 'card', label: 'card', method: 2, mode: 'manual-card', isActive: true, settings: { merchantId: 'M1' },
    });
  });
});
