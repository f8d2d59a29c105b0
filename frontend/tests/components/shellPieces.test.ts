import { beforeEach, describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import LocalTenantBanner from '../../src/core/shell/LocalTenantBanner.svelte';
import RegisterSelectDialog from '../../src/core/shell/RegisterSelectDialog.svelte';
import { mapTerminalContext } from '../../src/core/terminal/terminalContext';
import { TerminalStore } from '../../src/core/terminal/terminalStore.svelte';

beforeEach(() => {
  window.location.hash = '#/dashboard/overview';
});

describe('local-tenant banner', () => {
  it('tells of a local draft with its tenant and error, and leads to onboarding', async () => {
    const screen = await render(LocalTenantBanner, {
      status: { state: 'LocalDraft', tenantId: 'tenant-7f3a', lastPublishError: 'The owner e-mail is missing.' },
    });
    const banner = screen.getByRole('status');
    await expect.element(banner).toHaveTextContent(
      'Local draft · Tenant tenant-7f3a has not been created in the local POS database yet. The owner e-mail is missing.',
    );
    expect(banner.element().querySelector('code')?.textContent).toBe('tenant-7f3a');
    expect(getComputedStyle(banner.element().querySelector('code')!).fontFamily).toMatch(/mono/i);
    expect(getComputedStyle(banner.element().querySelector('strong')!).fontWeight).toBe('700');
    await userEvent.click(screen.getByRole('button', { name: 'Create local tenant' }));
    await expect.poll(() => window.location.hash).toBe('#/onboarding');
  });

  it('tells of a failed creation in red, and offers to retry', async () => {
    const screen = await render(LocalTenantBanner, { status: { state: 'Failed', tenantId: 't-1' } });
    const banner = screen.getByRole('status');
    await expect.element(banner).toHaveTextContent(/^Local creation failed · Tenant t-1 has not been created/);
    expect(banner.element().getAttribute('data-pos-local-tenant-banner')).toBe('failed');
    await userEvent.click(screen.getByRole('button', { name: 'Retry local creation' }));
    await expect.poll(() => window.location.hash).toBe('#/onboarding');
  });

  it.each([{ state: 'Bound' }, null])('is not shown for %o', async (status) => {
    const screen = await render(LocalTenantBanner, { status });
    expect(screen.container.querySelector('[role="status"]')).toBeNull();
  });
});

describe('register selection dialog', () => {
  function terminalWith(answer: unknown) {
    const store = new TerminalStore(() => window.sessionStorage);
    const { locations, registers } = mapTerminalContext(answer);
    store.setContext(locations, registers);
    return store;
  }

  it('lists the stores with their cities, and a store without registers disables "Register"', async () => {
    const terminal = terminalWith({
      locations: [
        { id: 'loc-1', name: 'North', city: 'Lahore' },
        { id: 'loc-2', name: 'Kiosk', city: '' },
      ],
      registers: [{ id: 'reg-1', locationId: 'loc-1', name: 'North 1' }],
    });
    const screen = await render(RegisterSelectDialog, { terminal });
    await expect.element(screen.getByRole('heading', { name: 'Select register' })).toBeVisible();
    await expect.element(screen.getByText('Bind this browser session to a register before opening the POS.')).toBeVisible();

    await userEvent.click(screen.getByRole('combobox', { name: 'Store' }));
    const options = [...document.querySelectorAll('[data-pos-select-list] [role="option"]')].map((option) => option.textContent?.trim());
    expect(options).toEqual(['North - Lahore', 'Kiosk']);
    await userEvent.click(screen.getByRole('option', { name: 'Kiosk' }));

    const register = screen.getByRole('combobox', { name: 'Register' });
    await expect.element(register).toBeDisabled();
    await expect.element(register).toHaveTextContent('No active registers available');
    expect(terminal.selectedLocationId).toBe('loc-2');
  });

  it('binds the chosen register with its store', async () => {
    const terminal = terminalWith({
      locations: [{ id: 'loc-1', name: 'North', city: 'Lahore' }],
      registers: [
        { id: 'reg-1', locationId: 'loc-1', name: 'North 1' },
        { id: 'reg-2', locationId: 'loc-1', name: 'North 2' },
      ],
    });
    const screen = await render(RegisterSelectDialog, { terminal });
    // A single store needs no choice.
    expect(screen.container.querySelector('[aria-label="Store"]')).toBeNull();
    const register = screen.getByRole('combobox', { name: 'Register' });
    await expect.element(register).toHaveTextContent('Choose register');
    await userEvent.click(register);
    await userEvent.click(screen.getByRole('option', { name: 'North 2' }));
    expect([terminal.selectedLocationId, terminal.selectedRegisterId]).toEqual(['loc-1', 'reg-2']);
    expect(JSON.parse(window.sessionStorage.getItem('pos-terminal-v1')!).state.selectedRegisterId).toBe('reg-2');
  });
});
