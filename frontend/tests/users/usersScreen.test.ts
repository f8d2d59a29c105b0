import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createUsersApi } from '../../src/core/api/resources/users';
import HeaderBar from '../../src/core/layout/HeaderBar.svelte';
import AuditScreen from '../../src/core/screens/users/AuditScreen.svelte';
import UsersScreen from '../../src/core/screens/users/UsersScreen.svelte';

const ALL = [
  'discount.override', 'refund.approve', 'void.approve', 'price.override', 'cash.drawer.open', 'cash.movement.create',
  'register.close.blind', 'reports.sensitive.view', 'users.manage', 'inventory.manage', 'settings.fiscal_tax.manage',
  'promotions.manage', 'purchasing.manage', 'inventory.stock_adjustment.approve', 'purchasing.purchase_order.approve',
  'sync.retry.force', 'data.export',
];
const CASHIER = { id: 'c-1', firstName: 'Cash', lastName: 'Ier', username: 'cash.ier', email: 'c@shop.pk', role: 3, isActive: true, requirePasswordChange: false };

let view: ReturnType<typeof mount> | null = null;
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
});

async function settle() {
  for (let i = 0; i < 12; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
  }
}

function configuration(overrides: unknown[] = []) {
  return {
    allPermissions: ALL,
    roleDefaults: [
      { role: 1, permissions: ALL },
      { role: 3, permissions: ['cash.movement.create'] },
    ],
    roleTemplates: [],
    userOverrides: overrides,
  };
}

async function openUsers(user: Record<string, unknown>, setup: (mock: MockAdapter) => void = () => {}, answer: string | null = null) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  // A later handler of the same request replaces an earlier one: the case's own come second.
  mock.onGet('/users').reply(200, [CASHIER]);
  mock.onGet('/auth/permission-configuration').reply(200, configuration());
  setup(mock);
  const dialogs = { prompt: vi.fn(async () => answer) };
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(UsersScreen, {
    target,
    props: { usersAPI: createUsersApi({ http } as unknown as ApiClient), readError: screenMessage, dialogs, HeaderBar, user },
  });
  await settle();
  return { mock, target, dialogs };
}

const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
const field = (root: ParentNode, label: string) =>
  [...root.querySelectorAll('label')].find((entry) => entry.textContent?.trim().startsWith(label))!.querySelector('input')!;
function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('users screen', () => {
  it('shows only the note to a user without the key', async () => {
    const { mock, target } = await openUsers({ role: 2, permissions: [] });
    expect(target.textContent?.trim()).toBe('User management requires the Manage users permission.');
    expect(mock.history.get).toHaveLength(0);
  });

  it('creates a user with a proposed name, then edits it', async () => {
    const created = { id: 'u-9', firstName: 'Ana Maria', lastName: "O'Neil", username: 'ana.maria.oneil', email: 'ana@shop.pk', role: 3 };
    const { mock, target } = await openUsers({ role: 1 }, (mock) => {
      let saved = false;
      mock.onPost('/users').reply(() => {
        saved = true;
        return [201, { id: 'u-9' }];
      });
      mock.onGet('/users').reply(() => [200, saved ? [CASHIER, created] : [CASHIER]]);
      mock.onPut('/users/u-9').reply(200, created);
    });
    type(field(target, 'First name'), 'Ana Maria');
    type(field(target, 'Last name'), "O'Neil");
    type(field(target, 'Email'), 'ana@shop.pk');
    type(field(target, 'Commission'), '');
    type(field(target, 'Temporary password'), 'temp-pass-1');
    flushSync();
    expect(field(target, 'Username').value).toBe('ana.maria.oneil');
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    expect(JSON.parse(mock.history.post[0].data)).toEqual({
      email: 'ana@shop.pk',
      username: 'ana.maria.oneil',
      displayName: "Ana Maria O'Neil",
      phoneNumber: '',
      firstName: 'Ana Maria',
      lastName: "O'Neil",
      role: 3,
      commissionRatePercent: 0,
      requirePasswordChange: true,
      password: 'temp-pass-1',
    });
    expect(target.querySelector('form h2')?.textContent).toBe('Edit user');

    target.querySelector<HTMLElement>('[data-pos-user-form] [role="combobox"]')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((option) => option.textContent?.trim() === 'Manager')!.click();
    flushSync();
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    expect(JSON.parse(mock.history.put[0].data)).toMatchObject({ role: 2, isActive: true, commissionRatePercent: 0 });
  });

  it.each([
    ['cancelled', null, 0],
    ['answered', 'Temp-pass-9', 1],
  ])('resets a password only when the prompt is answered (%s)', async (_case, answer, sent) => {
    const { mock, target, dialogs } = await openUsers({ role: 1 }, (mock) => mock.onPost('/users/c-1/password/reset').reply(204), answer);
    button(target, 'Reset password').click();
    await settle();
    expect(dialogs.prompt).toHaveBeenCalledWith('Set a new temporary password for c@shop.pk', '', { title: 'Reset password' });
    expect(mock.history.post.map((request) => JSON.parse(request.data))).toEqual(sent ? [{ newPassword: 'Temp-pass-9' }] : []);
  });

  it('sets a user override and ticks a role default', async () => {
    const { mock, target } = await openUsers({ role: 1 }, (mock) => {
      mock.onPut('/users/c-1/permission-overrides/void.approve').reply(200, {});
      mock.onPut('/auth/permission-configuration/roles/3').reply(200, {});
      let reads = 0;
      mock
        .onGet('/auth/permission-configuration')
        .reply(() => [200, reads++ === 0 ? configuration() : configuration([{ userId: 'c-1', permissionKey: 'void.approve', isAllowed: true }])]);
    });
    expect(target.textContent).toContain('Select a user from the table.');
    target.querySelector<HTMLElement>('[data-pos-user="c@shop.pk"]')!.click();
    flushSync();
    const row = () => target.querySelector<HTMLElement>('[data-pos-permission="void.approve"]')!;
    expect(row().querySelector('[data-pos-permission-source]')?.textContent).toBe('Cashier denies');
    button(row(), 'Allow').click();
    await settle();
    expect(JSON.parse(mock.history.put[0].data)).toEqual({ permission: 'void.approve', isAllowed: true, reason: 'Owner permission configuration' });
    expect(row().querySelector('[data-pos-permission-status]')?.textContent).toBe('Allowed');
    expect(row().querySelector('[data-pos-permission-source]')?.textContent).toBe('User override');
    expect(button(row(), 'Allow').disabled).toBe(true);

    const exportBox = [...target.querySelectorAll('[data-pos-role-defaults] label')]
      .find((label) => label.textContent?.trim() === 'Export data')!
      .querySelector('input')!;
    exportBox.click();
    await settle();
    const body = JSON.parse(mock.history.put[1].data);
    expect(body.permissions).toHaveLength(17);
    expect(body.permissions.filter((entry: { isAllowed: boolean }) => entry.isAllowed).map((entry: { permission: string }) => entry.permission)).toEqual([
      'cash.movement.create',
      'data.export',
    ]);
  });

  it('lists the users and hides the access control when the configuration cannot be read', async () => {
    const { target } = await openUsers({ role: 1 }, (mock) => mock.onGet('/auth/permission-configuration').reply(500, {}));
    expect(target.querySelector('[data-pos-user="c@shop.pk"]')).not.toBeNull();
    expect(target.querySelector('[data-pos-access-control]')).toBeNull();
  });
});

describe('audit screen', () => {
  async function openAudit(reply: [number, unknown]) {
    const http = axios.create();
    const mock = new MockAdapter(http);
    mock.onGet('/audit').reply(...reply);
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(AuditScreen, { target, props: { usersAPI: createUsersApi({ http } as unknown as ApiClient), HeaderBar } });
    await settle();
    return { mock, target };
  }

  it('lists the entries with their times and says when there are none', async () => {
    const { mock, target } = await openAudit([
      200,
      { items: [{ description: 'Price override', entityType: 'order', entityId: 'o-1', eventType: 3, userId: null, createdAt: 1733000000000 }] },
    ]);
    expect(mock.history.get[0].params).toEqual({ limit: 250 });
    expect(target.querySelector('[data-pos-audit-detail]')?.textContent).toBe('order o-1 · event 3 · user system');
    expect(target.querySelector('[data-pos-audit-time]')?.textContent).toBe(new Date(1733000000000).toLocaleString());
    expect(target.querySelector('[data-pos-header-bar]')?.textContent).toMatch(/Items\s*1/);

    const empty = await openAudit([200, []]);
    expect(empty.target.textContent).toContain('No audit events found yet.');
    expect(empty.target.querySelector('[data-pos-audit-source]')?.textContent).toBe(
      'The till writes no audit entries of its own; they arrive by sync, so Audit stays empty on a till without the cloud.',
    );
  });
});
