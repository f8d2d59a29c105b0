import { describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { DraftView, OnboardingStatus } from '../../src/core/api/resources/onboarding';
import OnboardingWizard from '../../src/core/screens/OnboardingWizard.svelte';
import { fakeOnboardingApi, fakeServices } from '../onboarding/fakeServices';

const LOCAL_DRAFT: OnboardingStatus = { state: 'LocalDraft', industry: 1, displayName: 'Corner Shop', storeName: 'Main', terminalDisplayName: 'Register 1' };

// The till's own store "Main" with its own register and a second one; a second store "Annex".
const DRAFT: DraftView = {
  status: LOCAL_DRAFT,
  stores: [
    {
      id: 's1',
      name: 'Main',
      isThisStore: true,
      terminals: [
        { id: 't1', displayName: 'Register 1', isThisTerminal: true, isPrimaryInventory: true },
        { id: 't2', displayName: 'Register 2', serialHint: 'SN-2' },
      ],
      staff: [{ id: 'u1', fullName: 'Owner One', email: 'owner@shop.test', role: 1 }],
    },
    { id: 's2', name: 'Annex', terminals: [{ id: 't3', displayName: 'Annex Till' }, { id: 't4', displayName: 'Annex Till 2' }], staff: [] },
  ],
};

async function showWizard(status: OnboardingStatus | null, apiOverrides = {}, serviceOverrides = {}) {
  const api = fakeOnboardingApi({ draft: () => Promise.resolve(DRAFT), ...apiOverrides });
  const services = fakeServices(api, serviceOverrides);
  const onComplete = vi.fn();
  const screen = await render(OnboardingWizard, { status, onComplete, services });
  return { screen, api, services, onComplete };
}

const storeCard = (name: string) => document.querySelector<HTMLElement>(`[data-pos-draft-store="${name}"]`)!;
const registerRow = (name: string) => document.querySelector<HTMLElement>(`[data-pos-draft-register="${name}"]`)!;
const buttonTexts = (element: HTMLElement) => [...element.querySelectorAll('button')].map((button) => button.textContent!.trim());

async function openEditor(screen: Awaited<ReturnType<typeof showWizard>>['screen']) {
  await expect.element(screen.getByRole('heading', { name: 'Create local tenant' })).toBeVisible();
  await userEvent.click(screen.getByText('Edit stores & users'));
  await expect.element(screen.getByText('Annex', { exact: true })).toBeVisible();
}

// Text sitting loose beside the buttons of the step shown (a stray letter in the markup), in every
// row of buttons.
function looseTextBesideButtons(): string[] {
  const rows = new Set([...document.querySelectorAll('[data-pos-screen="onboarding"] button')].map((button) => button.parentElement!));
  return [...rows].flatMap((row) =>
    [...row.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '').map((node) => node.textContent!),
  );
}

const ENROLMENT = {
  tenant: { tenantId: 'T1', displayName: 'Cloud Shop', industry: 1 },
  stores: [{ id: 's1', name: 'North' }],
  terminalsByStoreId: { s1: [{ id: 'r1', displayName: 'R1' }] },
  staffByStoreId: {},
};

describe('onboarding wizard', () => {
  it('shows no loose text beside the buttons of any step of either road', async () => {
    const { screen } = await showWizard({ state: 'Uninitialized' }, { enroll: () => Promise.resolve(ENROLMENT) });
    const steps: Array<[string, string[]]> = [];
    const seen = (step: string) => steps.push([step, looseTextBesideButtons()]);
    await expect.element(screen.getByRole('button', { name: /Create new tenant/ })).toBeVisible();
    seen('pick');
    await userEvent.click(screen.getByRole('button', { name: /Create new tenant/ }));
    await userEvent.fill(screen.getByLabelText('Business name'), 'Acme Corporation');
    seen('business');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.fill(screen.getByLabelText('Store name'), 'Main');
    seen('location');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await expect.element(screen.getByLabelText('Full name')).toBeVisible();
    seen('owner');
    await userEvent.click(screen.getByRole('button', { name: 'Previous' }));
    await userEvent.click(screen.getByRole('button', { name: 'Previous' }));
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    await userEvent.click(screen.getByRole('button', { name: /Connect to existing tenant/ }));
    await userEvent.fill(screen.getByLabelText('Setup code'), 'ABCD-EFGH-IJKL');
    seen('setup code');
    await userEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await userEvent.click(screen.getByRole('button', { name: /North/ }));
    await userEvent.click(screen.getByRole('button', { name: /R1/ }));
    seen('connect location');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await expect.element(screen.getByRole('button', { name: 'Connect register' })).toBeVisible();
    seen('confirm');
    expect(steps).toEqual(['pick', 'business', 'location', 'owner', 'setup code', 'connect location', 'confirm'].map((step) => [step, []]));
  });

  it('offers no removal of the till\'s own store or register, and no "Use as this register" on its own', async () => {
    const { screen } = await showWizard(LOCAL_DRAFT);
    await openEditor(screen);
    expect(storeCard('Main').textContent).toContain("This register's store");
    expect(buttonTexts(storeCard('Main'))).not.toContain('Remove store');
    expect(buttonTexts(registerRow('Register 1'))).toEqual([]);
    expect(registerRow('Register 1').textContent).toContain('This register');
    expect(buttonTexts(registerRow('Register 2'))).toEqual(['Use as this register', 'Remove']);
    expect(buttonTexts(storeCard('Annex'))).toContain('Remove store');
    // The summary counts both stores, all four registers and the one user.
    await expect.element(screen.getByText('Main · Register 1 · 2 store(s), 4 register(s), 1 user(s)')).toBeVisible();
  });

  it('asks in the danger tone before removing a store with its registers', async () => {
    const confirm = vi.fn(() => Promise.resolve(true));
    const { screen, api } = await showWizard(LOCAL_DRAFT, {}, { confirm });
    await openEditor(screen);
    await userEvent.click(screen.getByRole('button', { name: 'Remove store' }));
    expect(confirm).toHaveBeenCalledWith('Remove store "Annex" and its 2 register(s) from the draft?', { tone: 'danger' });
    await vi.waitFor(() => expect(api.removeDraftStore).toHaveBeenCalledWith('s2'));
    // The edit reloads both copies of the draft.
    await vi.waitFor(() => expect(api.draft).toHaveBeenCalledTimes(4));
  });

  it('removes nothing when the removal is not confirmed', async () => {
    const confirm = vi.fn(() => Promise.resolve(false));
    const { screen, api } = await showWizard(LOCAL_DRAFT, {}, { confirm });
    await openEditor(screen);
    await userEvent.click(buttonOf(registerRow('Register 2'), 'Remove'));
    expect(confirm).toHaveBeenCalledWith('Remove register "Register 2" from the draft?', { tone: 'danger' });
    expect(api.removeDraftRegister).not.toHaveBeenCalled();
  });

  it('checks the add-user form before sending it', async () => {
    const { screen, api } = await showWizard(LOCAL_DRAFT);
    await openEditor(screen);
    await userEvent.click(buttonOf(storeCard('Main'), '+ User'));
    const form = screen.getByRole('button', { name: 'Add user' });
    await expect.element(form).toBeDisabled();
    await userEvent.fill(screen.getByLabelText('Full name'), 'Cash One');
    await userEvent.fill(screen.getByLabelText('Email (POS login)'), 'cash.example');
    await userEvent.click(form);
    await expect.element(screen.getByRole('alert')).toHaveTextContent('User full name and a valid email are required.');
    await userEvent.fill(screen.getByLabelText('Email (POS login)'), 'cash@shop.test');
    await userEvent.fill(screen.getByLabelText('Initial password'), 'short');
    await userEvent.click(form);
    await expect.element(screen.getByRole('alert')).toHaveTextContent('Password must be at least 8 characters.');
    expect(api.addDraftStaff).not.toHaveBeenCalled();
    await userEvent.fill(screen.getByLabelText('Initial password'), 'cash-secret');
    await userEvent.click(form);
    await vi.waitFor(() => expect(api.addDraftStaff).toHaveBeenCalledTimes(1));
    expect(screen.container.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    { imported: 0, text: 'No new users to import.' },
    { imported: 3, text: 'Updated 3 user(s).' },
  ])('"Sync users" reports $imported imported users', async ({ imported, text }) => {
    const bound = { state: 'Bound', cloudConfigured: true, displayName: 'Shop', storeName: 'Main', terminalDisplayName: 'Register 1', revenueAuthority: 3 };
    const { screen, api } = await showWizard(bound, { syncGovernanceStaff: () => Promise.resolve({ importedStaffCount: imported }) });
    await expect.element(screen.getByRole('heading', { name: 'Ready to go' })).toBeVisible();
    await expect.element(screen.getByText('Main · Register 1 · SRB')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Sync users' }));
    await expect.element(screen.getByRole('status')).toHaveTextContent(text);
    expect(api.syncGovernanceStaff).toHaveBeenCalledTimes(1);
  });

  it('"Sync users" shows only with the cloud configured', async () => {
    const { screen } = await showWizard({ state: 'Bound', cloudConfigured: false });
    await expect.element(screen.getByRole('button', { name: 'Open POS' })).toBeVisible();
    expect(screen.container.textContent).not.toContain('Sync users');
  });

  it('tells how to configure the cloud when it is not', async () => {
    const { screen } = await showWizard({
      state: 'Uninitialized',
      cloudConfigured: false,
      governanceConfig: { envPathHint: '/etc/quorvel/pos.env', missingEnv: ['CLOUDFLARE_ACCOUNT_ID', 'D1_DATABASE_ID'] },
    });
    await expect.element(screen.getByRole('heading', { name: 'Set up this register' })).toBeVisible();
    const note = screen.container.querySelector<HTMLElement>('[data-pos-cloud-note]')!;
    expect(note.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Cloud sync is not configured. You can still create a local tenant, or set CLOUDFLARE_ACCOUNT_ID, D1_DATABASE_ID in /etc/quorvel/pos.env and restart to connect an existing tenant.',
    );
    expect([...note.querySelectorAll('code')].map((code) => code.textContent)).toEqual(['CLOUDFLARE_ACCOUNT_ID, D1_DATABASE_ID', '/etc/quorvel/pos.env']);
  });

  it('disables every action button while a request runs', async () => {
    let release!: (value: unknown) => void;
    const { screen } = await showWizard(LOCAL_DRAFT, { publish: () => new Promise((resolve) => (release = resolve)) });
    await openEditor(screen);
    await userEvent.click(buttonOf(storeCard('Main'), '+ User'));
    await userEvent.fill(screen.getByLabelText('Full name'), 'Cash One');
    await userEvent.fill(screen.getByLabelText('Email (POS login)'), 'cash@shop.test');
    await userEvent.click(screen.getByRole('button', { name: 'Create tenant' }));
    await expect.element(screen.getByRole('button', { name: 'Creating…' })).toBeDisabled();
    const enabled = [...screen.container.querySelectorAll('button')].filter((button) => !button.disabled);
    // Only the gender and role pickers, which send nothing, stay open.
    expect(enabled.map((button) => button.getAttribute('aria-label') ?? button.textContent!.trim())).toEqual(['Gender', 'Role']);
    release({ state: 'LocalDraft' });
    await expect.element(screen.getByRole('button', { name: 'Create tenant' })).toBeEnabled();
  });

  it('disables the create road\'s buttons while the new tenant is saved, and keeps step 2 on a failure', async () => {
    let fail!: (error: unknown) => void;
    const { screen } = await showWizard({ state: 'Uninitialized' }, { publish: () => new Promise((_, reject) => (fail = reject)) });
    await userEvent.click(screen.getByRole('button', { name: /Create new tenant/ }));
    await expect.element(screen.getByLabelText('Business name')).toHaveFocus();
    await userEvent.fill(screen.getByLabelText('Business name'), 'Acme Corporation');
    await expect.element(screen.getByLabelText('Tenant ID')).toHaveValue('AC-03-2026');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await expect.element(screen.getByLabelText('Store name')).toHaveFocus();
    await userEvent.fill(screen.getByLabelText('Store name'), 'Main');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.fill(screen.getByLabelText('Full name'), 'Owner');
    await userEvent.fill(screen.getByLabelText('Email'), 'owner@acme.test');
    await userEvent.fill(screen.getByLabelText('Password', { exact: true }), 'secret-123');
    await userEvent.fill(screen.getByLabelText('Confirm password'), 'secret-123');
    await userEvent.click(screen.getByRole('button', { name: 'Save & continue' }));
    await expect.element(screen.getByRole('button', { name: 'Please wait…' })).toBeDisabled();
    await expect.element(screen.getByRole('button', { name: 'Previous' })).toBeDisabled();
    fail(new Error('Store and terminal details are required before creating the owner user.'));
    await expect.element(screen.getByRole('alert')).toHaveTextContent('Store and terminal details are required before creating the owner user.');
    await expect.element(screen.getByRole('button', { name: 'Save & continue' })).toBeEnabled();
    await expect.element(screen.getByLabelText('Confirm password')).toHaveValue('secret-123');
  });
});

function buttonOf(container: HTMLElement, name: string): HTMLButtonElement {
  return [...container.querySelectorAll('button')].find((button) => button.textContent!.trim() === name)!;
}
