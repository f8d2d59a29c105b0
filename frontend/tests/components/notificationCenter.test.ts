import { describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import NotificationCenter from '../../src/core/screens/notifications/NotificationCenter.svelte';
import { NOTIFICATIONS_STORAGE_KEY, NotificationsStore, type PosNotification } from '../../src/core/stores/notifications.svelte';

// One error, three unread, two actionable.
const SEED: PosNotification[] = [
  {
    id: 'print',
    title: 'Fiscal receipt did not print',
    message: 'Checkout R-1 was completed, but the fiscal printer did not print the receipt. Paper out',
    severity: 'error',
    category: 'fiscal-printer',
    actionable: true,
    actionLabel: 'Open transactions',
    actionPath: '/dashboard/transactions',
    createdAt: '2026-03-01T10:05:00.000Z',
  },
  {
    id: 'sync',
    title: 'Sync status unavailable',
    message: 'POS could not load cloud sync status.',
    severity: 'warning',
    category: 'sync',
    actionable: true,
    actionPath: '/dashboard/sync',
    createdAt: '2026-03-01T10:04:00.000Z',
  },
  {
    id: 'drawer',
    title: 'Drawer counted',
    message: 'The float was counted.',
    severity: 'info',
    category: 'register',
    actionable: false,
    createdAt: 'not a time',
  },
];

async function centre() {
  window.localStorage.setItem(NOTIFICATIONS_STORAGE_KEY, JSON.stringify({ state: { notifications: SEED }, version: 0 }));
  const store = new NotificationsStore();
  const screen = await render(NotificationCenter, { store });
  return { store, screen };
}

const rowIds = (root: HTMLElement) => [...root.querySelectorAll('[data-notice-id]')].map((row) => row.getAttribute('data-notice-id'));
const row = (root: HTMLElement, id: string) => root.querySelector<HTMLElement>(`[data-notice-id="${id}"]`)!;

describe('Notification Center', () => {
  it('counts the notices in its badges and summary', async () => {
    const { screen } = await centre();
    await expect.element(screen.getByText('3 unread')).toBeVisible();
    await expect.element(screen.getByText('1 need attention')).toBeVisible();
    const counts = Object.fromEntries(
      [...screen.container.querySelectorAll('[data-summary]')].map((cell) => [
        cell.getAttribute('data-summary'),
        cell.querySelector('[data-count]')!.textContent,
      ]),
    );
    expect(counts).toEqual({ Actionable: '2', 'Non-actionable': '1', Total: '3' });
    await expect.element(screen.getByRole('button', { name: 'Mark all read' })).toBeEnabled();
    await expect.element(screen.getByRole('button', { name: 'Clear read' })).toBeDisabled();
  });

  it('filters the rows', async () => {
    const { screen } = await centre();
    const shown: Record<string, Array<string | null>> = {};
    for (const label of ['Actionable', 'Non-actionable', 'Unread', 'All']) {
      const button = screen.getByRole('group', { name: 'Filter notifications' }).getByRole('button', { name: label, exact: true });
      await userEvent.click(button);
      await expect.element(button).toHaveAttribute('aria-pressed', 'true');
      shown[label] = rowIds(screen.container);
    }
    expect(shown).toEqual({
      Actionable: ['print', 'sync'],
      'Non-actionable': ['drawer'],
      Unread: ['print', 'sync', 'drawer'],
      All: ['print', 'sync', 'drawer'],
    });
  });

  it('shows a register notice with its caption, the information icon and "Unknown time"', async () => {
    const { screen } = await centre();
    const drawer = row(screen.container, 'drawer');
    expect(drawer.querySelector('[data-category]')!.textContent).toBe('Register');
    expect(drawer.querySelector('[data-icon]')!.getAttribute('data-icon')).toBe('information-circle');
    expect(drawer.querySelector('[data-time]')!.textContent).toBe('Unknown time');
    expect(drawer.textContent).toContain('Log');
    const print = row(screen.container, 'print');
    expect(print.querySelector('[data-icon]')!.getAttribute('data-icon')).toBe('printer');
    expect(print.querySelector('[data-category]')!.textContent).toBe('Fiscal printer');
    expect(print.querySelector('[data-time]')!.textContent).not.toBe('Unknown time');
    expect(print.querySelector('[aria-label="Unread"]')).not.toBeNull();
  });

  it('marks a notice read, enabling "Clear read", which then removes it', async () => {
    const { screen, store } = await centre();
    await userEvent.click(screen.getByRole('button', { name: 'Read', exact: true }).nth(2));
    await expect.element(screen.getByText('2 unread')).toBeVisible();
    expect(row(screen.container, 'drawer').dataset.unread).toBe('false');
    await userEvent.click(screen.getByRole('button', { name: 'Clear read' }));
    expect(store.notifications.map((notice) => notice.id)).toEqual(['print', 'sync']);
    await expect.element(screen.getByRole('button', { name: 'Clear read' })).toBeDisabled();
  });

  it('follows an action: the notice is read and the route opens', async () => {
    window.location.hash = '#/dashboard/notifications';
    const { screen, store } = await centre();
    await userEvent.click(screen.getByRole('button', { name: 'Open', exact: true }));
    await expect.poll(() => window.location.hash).toBe('#/dashboard/sync');
    expect(store.notifications.find((notice) => notice.id === 'sync')!.readAt).toBeTruthy();
    await expect.element(screen.getByRole('button', { name: 'Open transactions' })).toBeVisible();
    window.location.hash = '';
  });

  it('reads everything, removes one, and shows the empty state when nothing is left', async () => {
    const { screen } = await centre();
    await userEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    await expect.element(screen.getByRole('button', { name: 'Mark all read' })).toBeDisabled();
    expect(screen.container.querySelector('[aria-label="Unread"]')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Remove notification' }).first());
    expect(rowIds(screen.container)).toEqual(['sync', 'drawer']);
    await userEvent.click(screen.getByRole('button', { name: 'Clear read' }));
    await expect.element(screen.getByText('No notifications')).toBeVisible();
    await expect
      .element(screen.getByText('When the POS records a printer issue, sync conflict, or system notice, it will appear here.'))
      .toBeVisible();
  });
});
