import { describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { RegisterSessionsApi } from '../../src/core/api/resources/registerSessions';
import RegisterSessionPanel from '../../src/core/registerSession/RegisterSessionPanel.svelte';
import { RegisterSessionStore, type RegisterSession } from '../../src/core/registerSession/registerSessionStore.svelte';
import RegisterScreen from '../../src/core/screens/register/RegisterScreen.svelte';

const OPEN: RegisterSession = {
  id: 's-1',
  registerId: 'reg-1',
  status: 1,
  openingFloat: 600,
  cashSales: 0,
  cashIn: 0,
  cashOut: 0,
  expectedCash: 600,
  openedAt: '2026-12-14T03:59:30Z',
  movements: [],
};

// An answer the till refused, as the API client hands it on.
const refusal = (status: number, error: string, message: string) =>
  Object.assign(new Error(message), { response: { status, data: { error, message, runtime: 'desktop-native' } } });

function fakeApi(current: RegisterSession | null = OPEN) {
  let held: (() => void) | null = null;
  const api = {
    current: vi.fn(async () => current),
    recent: vi.fn(async () => [] as unknown),
    open: vi.fn(async (request: { registerId: string; openingFloat: number }) => ({ ...OPEN, openingFloat: request.openingFloat })),
    cashMovement: vi.fn(async () => {
      await new Promise<void>((resolve) => (held = resolve));
      return { ...OPEN, cashOut: 50, expectedCash: 550, movements: [{ id: 'm-1', type: 2, amount: 50, reason: 'Manual cash movement' }] };
    }),
    close: vi.fn(async () => ({ ...OPEN, status: 2 }) as RegisterSession),
    note: vi.fn(async (sessionId: string, notes: string) => ({ ...OPEN, id: sessionId, status: 2, notes }) as RegisterSession),
  } satisfies RegisterSessionsApi;
  return { api, release: () => held?.() };
}

const terminal = (selectedRegisterId = 'reg-1') => ({ selectedRegisterId, selectedLocationId: 'loc-1' });

describe('the register screen', () => {
  it('without the cash movement key disables the movement types and the button', async () => {
    const { api } = fakeApi();
    const screen = await render(RegisterScreen, { api, terminal: terminal(), canRecordMovement: false });
    const record = screen.getByRole('button', { name: 'Record movement' });
    await expect.element(record).toBeDisabled();
    await expect.element(screen.getByRole('button', { name: 'Close session' })).toBeEnabled();
    const field = screen.getByLabelText('Movement type');
    await expect.element(field).toBeDisabled();
    expect(api.cashMovement).not.toHaveBeenCalled();
    screen.unmount();
  });

  it('records one movement for a double press, then shows a refusal in the service\'s words', async () => {
    const { api, release } = fakeApi();
    const screen = await render(RegisterScreen, { api, terminal: terminal(), canRecordMovement: true });
    const record = screen.getByRole('button', { name: 'Record movement' });
    await expect.element(record).toBeEnabled();
    await userEvent.fill(screen.getByLabelText('Movement amount'), '50');
    await userEvent.dblClick(record);
    release();
    await expect.element(screen.getByText('Type 2 · Manual cash movement')).toBeVisible();
    expect(api.cashMovement.mock.calls).toEqual([['s-1', { type: 1, amount: 50, reason: 'Manual cash movement' }]]);

    const sentence = 'The expected cash of this session cannot be worked out; count the drawer and close it.';
    api.cashMovement.mockRejectedValueOnce(refusal(409, 'register_expected_cash_unknown', sentence));
    await userEvent.click(record);
    await expect.element(screen.getByRole('alert')).toHaveTextContent(sentence);
    api.cashMovement.mockRejectedValueOnce(refusal(403, 'permission_required', 'You need the cash.movement.create permission.'));
    await userEvent.click(record);
    await expect.element(screen.getByRole('alert')).toHaveTextContent('You need the cash.movement.create permission.');
    screen.unmount();
  });
});

describe('the register screen after a close', () => {
  const CLOSED: RegisterSession = { ...OPEN, status: 2, countedCash: 550, variance: -50, closedAt: '2026-12-14T12:00:00Z', notes: null };
  const figureText = (root: HTMLElement, label: string) =>
    root.querySelector(`[data-pos-closed-session] [data-pos-figure="${label}"] dd`)?.textContent?.replace(/\s+/g, ' ').trim();

  it('shows the closed session\'s float, expected and counted cash and variance, and lists it in the history', async () => {
    const { api } = fakeApi();
    api.close.mockResolvedValueOnce(CLOSED);
    const screen = await render(RegisterScreen, { api, terminal: terminal(), canRecordMovement: true });
    await expect.element(screen.getByLabelText('Counted cash')).toHaveValue(600);
    api.recent.mockResolvedValue([CLOSED]);
    await userEvent.fill(screen.getByLabelText('Counted cash'), '550');
    await userEvent.click(screen.getByRole('button', { name: 'Close session' }));
    await expect.element(screen.getByRole('heading', { name: 'Session closed' })).toBeVisible();
    expect(api.close.mock.calls).toEqual([['s-1', { countedCash: 550, notes: null }]]);
    expect(figureText(screen.container, 'Opening float')).toMatch(/600\.00/);
    expect(figureText(screen.container, 'Expected cash')).toMatch(/600\.00/);
    expect(figureText(screen.container, 'Counted cash')).toMatch(/550\.00/);
    expect(figureText(screen.container, 'Variance')).toMatch(/^Short .*50\.00$/);
    await expect.element(screen.getByRole('heading', { name: 'Open register' })).toBeVisible();
    const history = screen.getByRole('heading', { name: 'Session history' });
    await expect.element(history).toBeVisible();
    const entry = screen.container.querySelector('[data-pos-history-session="s-1"]');
    await expect.poll(() => entry?.textContent ?? screen.container.querySelector('[data-pos-history-session="s-1"]')?.textContent).toMatch(
      /Opening float.*600\.00.*Expected cash.*600\.00.*Counted cash.*550\.00.*Variance Short.*50\.00/s,
    );
    screen.unmount();
  });

  it('takes a blind count\'s close before its note, and the note after', async () => {
    const { api } = fakeApi({ ...OPEN, expectedCash: undefined, cashSales: undefined });
    api.close.mockResolvedValueOnce({ ...CLOSED, noteRequired: true });
    const screen = await render(RegisterScreen, { api, terminal: terminal(), canRecordMovement: true, seesExpectedCash: false });
    await expect.element(screen.getByLabelText('Counted cash')).toHaveValue(null);
    await userEvent.fill(screen.getByLabelText('Counted cash'), '550');
    await userEvent.click(screen.getByRole('button', { name: 'Close session' }));
    const field = screen.getByLabelText('Closing note for the count');
    await expect.element(field).toBeVisible();
    await expect.element(screen.getByRole('button', { name: 'Save note' })).toBeDisabled();
    await userEvent.fill(field, ' Paid a supplier ');
    await userEvent.click(screen.getByRole('button', { name: 'Save note' }));
    await expect.element(screen.getByText('Note: Paid a supplier')).toBeVisible();
    expect(api.note.mock.calls).toEqual([['s-1', 'Paid a supplier']]);
    await expect.element(screen.getByLabelText('Closing note for the count')).not.toBeInTheDocument();
    screen.unmount();
  });
});

describe('the register session panel', () => {
  function intervalClock() {
    const timers = new Map<number, () => void>();
    let next = 1;
    return {
      timers,
      setInterval: (handler: () => void) => {
        timers.set(next, handler);
        return next++;
      },
      clearInterval: (id: unknown) => void timers.delete(id as number),
      tick: () => timers.forEach((handler) => handler()),
    };
  }

  it('runs the clock only while the session is open, sets the store and stops when it closes or unmounts', async () => {
    const { api } = fakeApi();
    const clock = intervalClock();
    let now = Date.parse('2026-12-14T04:00:00Z');
    const store = new RegisterSessionStore({ api, features: () => ({}) });
    const screen = await render(RegisterSessionPanel, {
      store,
      api,
      terminal: terminal(),
      features: () => ({}),
      clock,
      now: () => now,
      seesExpectedCash: () => true,
    });
    const clockBox = screen.getByText('Session running').element().parentElement!;
    await expect.element(screen.getByText('Session running')).toBeVisible();
    expect(clockBox.textContent).toContain('00:00:30');
    expect(store.state).toBe('open');
    now += 1000;
    clock.tick();
    await expect.poll(() => clockBox.textContent).toContain('00:00:31');
    expect(clock.timers.size).toBe(1);

    await userEvent.click(screen.getByRole('button', { name: 'Close session' }));
    await expect.element(screen.getByRole('button', { name: 'Open session' })).toBeVisible();
    expect(api.close.mock.calls).toEqual([['s-1', { countedCash: 600, notes: null }]]);
    expect(store.state).toBe('closed');
    expect(clock.timers.size).toBe(0);
    expect(api.recent).toHaveBeenCalledWith('reg-1', 5);
    screen.unmount();
  });

  it('counts blind without the key: no expected cash, an empty count, and no close until one is typed', async () => {
    const { api } = fakeApi({ ...OPEN, expectedCash: null, cashSales: null } as unknown as RegisterSession);
    const screen = await render(RegisterSessionPanel, {
      store: new RegisterSessionStore({ api, features: () => ({}) }),
      api,
      terminal: terminal(),
      features: () => ({}),
      seesExpectedCash: () => false,
    });
    await expect.element(screen.getByText(/Count the drawer and enter the counted cash/)).toBeVisible();
    expect(screen.container.querySelector('[data-pos-running-line="Expected in drawer"]')).toBeNull();
    const close = screen.getByRole('button', { name: 'Close session' });
    await expect.element(close).toBeDisabled();
    await userEvent.fill(screen.getByLabelText('Counted cash'), '580');
    await expect.element(close).toBeEnabled();
    await userEvent.click(close);
    await expect.poll(() => api.close.mock.calls.length).toBe(1);
    expect(api.close.mock.calls).toEqual([['s-1', { countedCash: 580, notes: null }]]);
    screen.unmount();
  });

  it('asks a blind counter for the note after the close when the count needs one', async () => {
    const { api } = fakeApi({ ...OPEN, expectedCash: null, cashSales: null } as unknown as RegisterSession);
    api.close.mockResolvedValueOnce({ ...OPEN, status: 2, countedCash: 100, variance: -500, noteRequired: true });
    const screen = await render(RegisterSessionPanel, {
      store: new RegisterSessionStore({ api, features: () => ({}) }),
      api,
      terminal: terminal(),
      features: () => ({}),
      seesExpectedCash: () => false,
    });
    await userEvent.fill(screen.getByLabelText('Counted cash'), '100');
    await userEvent.click(screen.getByRole('button', { name: 'Close session' }));
    const field = screen.getByLabelText('Closing note for the count');
    await expect.element(field).toBeVisible();
    await expect.element(screen.getByRole('button', { name: 'Open session' })).toBeVisible();
    await userEvent.fill(field, 'Paid the window cleaner');
    await userEvent.click(screen.getByRole('button', { name: 'Save note' }));
    await expect.element(screen.getByLabelText('Closing note for the count')).not.toBeInTheDocument();
    expect(api.note.mock.calls).toEqual([['s-1', 'Paid the window cleaner']]);
    screen.unmount();
  });

  it('shows only its notice and sends nothing when register sessions are turned off', async () => {
    const { api } = fakeApi();
    const screen = await render(RegisterSessionPanel, {
      store: new RegisterSessionStore({ api, features: () => ({}) }),
      api,
      terminal: terminal(),
      features: () => ({ EnableRegisterSessions: false }),
    });
    await expect
      .element(screen.getByText('Register Sessions is turned off in Features, so this terminal does not track open/close shifts here.'))
      .toBeVisible();
    expect(api.current).not.toHaveBeenCalled();
    screen.unmount();
  });
});
