import { afterEach, describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import TaxTab from '../../src/core/screens/settings/TaxTab.svelte';
import { SettingsStore } from '../../src/core/screens/settings/settingsStore.svelte';
import { session } from '../../src/core/session/sessionStore.svelte';

async function storeWithTax(tax: Record<string, unknown>) {
  const store = new SettingsStore({
    api: { forRegister: async () => ({ registerId: 'reg-1', tax }), save: async (body) => body },
    cachePrefix: 'component-test:',
    tenantSections: ['tax', 'session'],
    isOwner: () => true,
    storage: () => undefined,
  });
  await store.select('reg-1');
  return store;
}

afterEach(() => session.logout());

describe('the universal tax rate field', () => {
  it.each([
    ['17.5', 0.175, '17.5'],
    ['150', 1, '100'],
    ['-3', 0, '0'],
  ])('typing %s stores %j and shows %s', async (typed, stored, shown) => {
    session.setUser({ role: 1 });
    const store = await storeWithTax({ mode: 'universal_override', universalRate: 0.17 });
    const screen = await render(TaxTab, { store, pricing: true });
    const field = screen.getByLabelText('Universal tax rate (%)');
    await expect.element(field).toHaveValue(17);
    await userEvent.clear(field);
    await userEvent.type(field, typed);
    expect(store.settings.tax.universalRate).toBe(stored);
    await expect.element(field).toHaveValue(Number(shown));
  });

  it('is read-only with its note for a user without the fiscal permission', async () => {
    session.setUser({ role: 2, permissions: [] });
    const store = await storeWithTax({ mode: 'universal_fallback', universalRate: 0.1 });
    const screen = await render(TaxTab, { store, pricing: false });
    await expect.element(screen.getByText('Only an owner can change tax settings. These values are shown read-only.')).toBeVisible();
    await expect.element(screen.getByLabelText('Tax mode')).toBeDisabled();
    expect(screen.container.textContent).not.toContain('On-the-fly Pricing');
  });
});
