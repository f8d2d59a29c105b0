import { afterEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { OpenSessionRequest, RegisterSessionsApi } from '../../src/core/api/resources/registerSessions';
import { SERVER_ERROR } from '../../src/core/api/errorMessages';
import { dialogState, isOverlayBlocking } from '../../src/core/dialogs/dialogService.svelte';
import OpenRegisterDialog from '../../src/core/registerSession/OpenRegisterDialog.svelte';
import { RegisterSessionStore } from '../../src/core/registerSession/registerSessionStore.svelte';
import OpenRegisterGate from '../../src/core/shell/OpenRegisterGate.svelte';
import { TerminalStore } from '../../src/core/terminal/terminalStore.svelte';

const ACTIVE = 'session-open-dialog-active';

// A till whose register has no open session until one is opened; `hold` keeps openings waiting.
function fakeTill() {
  const current = vi.fn(async (registerId: string) => (opened.has(registerId) ? { id: 's-1', registerId, status: 1 } : null));
  const opened = new Set<string>();
  let failWith: unknown = null;
  let held: Array<() => void> = [];
  let holding = false;
  const open = vi.fn(async (request: OpenSessionRequest) => {
    if (holding) await new Promise<void>((resolve) => held.push(resolve));
    if (failWith) throw failWith;
    opened.add(request.registerId);
    return { id: 's-1', registerId: request.registerId, status: 1, openingFloat: request.openingFloat };
  });
  const api: Pick<RegisterSessionsApi, 'current' | 'open'> = { current, open };
  return {
    api,
    current,
    open,
    store: new RegisterSessionStore({ api, features: () => ({}) }),
    hold: () => (holding = true),
    release: () => {
      holding = false;
      held.forEach((resolve) => resolve());
      held = [];
    },
    fail: (error: unknown) => (failWith = error),
  };
}

function terminalAt(registerId: string) {
  const terminal = new TerminalStore(() => undefined);
  terminal.selectTerminal('loc-1', registerId);
  return terminal;
}

const dialog = () => document.querySelector<HTMLElement>('[data-pos-open-register-dialog]');

afterEach(() => {
  document.body.classList.remove(ACTIVE);
  dialogState.lockCount = 0;
});

describe('the open-register gate', () => {
  it('blocks a selling route, opens once for a double Enter and lets the screen through', async () => {
    const till = fakeTill();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    till.hold();
    const screen = await render(OpenRegisterGate, { store: till.store, terminal: terminalAt('reg-1'), location: '/dashboard/checkout' });
    await expect.poll(dialog).not.toBeNull();
    // Drawn on the body, above the inert application, with the lock held.
    expect(dialog()!.parentElement).toBe(document.body);
    expect(document.body.classList.contains(ACTIVE)).toBe(true);
    expect(isOverlayBlocking()).toBe(true);
    await expect.element(screen.getByRole('heading', { name: 'Open your register' })).toBeVisible();
    const input = screen.getByPlaceholder('0.00');
    await expect.element(input).toHaveFocus();
    await expect.element(screen.getByText('Press Enter to open')).toBeVisible();

    await userEvent.keyboard('150');
    await userEvent.keyboard('{Enter}');
    await expect.element(screen.getByRole('button', { name: 'Opening…' })).toBeDisabled();
    await userEvent.keyboard('{Enter}');
    till.release();
    await expect.poll(dialog).toBeNull();
    expect(till.open.mock.calls).toEqual([[{ registerId: 'reg-1', openingFloat: 150 }]]);
    expect(document.body.classList.contains(ACTIVE)).toBe(false);
    expect(isOverlayBlocking()).toBe(false);
    expect(till.store.state).toBe('open');
    // The count was the dialog's own: nothing of it reached the page's listeners.
    expect(pageKeys).not.toHaveBeenCalled();
    window.removeEventListener('keydown', pageKeys);
    screen.unmount();
  });

  it('reads the session only on entering a selling route or changing the register there', async () => {
    const till = fakeTill();
    const terminal = terminalAt('reg-1');
    const screen = await render(OpenRegisterGate, { store: till.store, terminal, location: '/dashboard/inventory' });
    expect(till.current).not.toHaveBeenCalled();
    await screen.rerender({ location: '/dashboard/checkout' });
    await expect.poll(() => till.current.mock.calls.length).toBe(1);
    await screen.rerender({ location: '/dashboard/orders' });
    terminal.selectTerminal('loc-1', 'reg-2');
    await expect.poll(() => till.current.mock.calls.map((call) => call[0])).toEqual(['reg-1', 'reg-2']);
    await screen.rerender({ location: '/dashboard/register' });
    await expect.poll(dialog).toBeNull();
    terminal.selectTerminal('loc-1', 'reg-1');
    await screen.rerender({ location: '/dashboard/quick-order' });
    await expect.poll(() => till.current.mock.calls.length).toBe(3);
    screen.unmount();
    expect(document.body.classList.contains(ACTIVE)).toBe(false);
    expect(isOverlayBlocking()).toBe(false);
  });

  it('shows a failed opening in the dialog, keeps the float and sends nothing more', async () => {
    const till = fakeTill();
    till.fail({ message: 'Request failed with status code 500', response: { status: 500, data: '' } });
    const screen = await render(OpenRegisterGate, { store: till.store, terminal: terminalAt('reg-1'), location: '/dashboard/checkout' });
    const input = screen.getByPlaceholder('0.00');
    await expect.element(input).toHaveFocus();
    await userEvent.fill(input, '150');
    await userEvent.click(screen.getByRole('button', { name: 'Open session and continue' }));
    await expect.element(screen.getByRole('alert')).toHaveTextContent(SERVER_ERROR);
    await expect.element(input).toHaveValue(150);
    expect(till.open).toHaveBeenCalledTimes(1);

    // The count is typed over, not appended to.
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.click(input);
    await userEvent.keyboard('90');
    await expect.element(input).toHaveValue(90);
    till.fail(new Error(''));
    await userEvent.keyboard('{Enter}');
    await expect.element(screen.getByRole('alert')).toHaveTextContent('Failed to open the session');
    screen.unmount();
  });

  it('sends 0 for an empty float and never blocks while the session is unknown', async () => {
    const till = fakeTill();
    const screen = await render(OpenRegisterGate, { store: till.store, terminal: terminalAt('reg-1'), location: '/dashboard/checkout' });
    await userEvent.click(screen.getByRole('button', { name: 'Open session and continue' }));
    await expect.poll(dialog).toBeNull();
    expect(till.open).toHaveBeenCalledWith({ registerId: 'reg-1', openingFloat: 0 });
    screen.unmount();

    const failing = fakeTill();
    failing.current.mockRejectedValue(new Error('aborted'));
    const second = await render(OpenRegisterGate, { store: failing.store, terminal: terminalAt('reg-1'), location: '/dashboard/checkout' });
    await expect.poll(() => failing.current.mock.calls.length).toBe(1);
    await expect.poll(() => failing.store.state).toBe('unknown');
    expect(dialog()).toBeNull();
    second.unmount();
  });
});

describe('the open-register dialog without a register', () => {
  it('only asks for a register', async () => {
    const till = fakeTill();
    till.store.setSession(null);
    const screen = await render(OpenRegisterDialog, { store: till.store, registerId: '' });
    await expect.element(screen.getByText('Select a register in the header first.')).toBeVisible();
    expect(screen.container.ownerDocument.querySelector('[data-pos-open-register-dialog] input')).toBeNull();
    expect(document.querySelector('[data-pos-open-register-dialog] button')).toBeNull();
    screen.unmount();
    expect(dialog()).toBeNull();
  });
});
