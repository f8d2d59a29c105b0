import { beforeEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { KitchenApi } from '../../src/core/api/resources/kitchen';
import { forgetKitchenState } from '../../src/core/kitchen/kitchenState.svelte';
import KitchenScreen from '../../src/core/screens/kitchen/KitchenScreen.svelte';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');

// An interval clock the test ticks by hand.
function manualClock() {
  const handlers = new Map<number, () => void>();
  let next = 1;
  return {
    setInterval: vi.fn((handler: () => void) => {
      handlers.set(next, handler);
      return next++;
    }),
    clearInterval: vi.fn((id: unknown) => void handlers.delete(id as number)),
    tick: () => [...handlers.values()].forEach((handler) => handler()),
    running: () => handlers.size,
  };
}

beforeEach(() => forgetKitchenState());

describe('the kitchen display', () => {
  it('refreshes every 10 s until it is left, and marks a late ticket', async () => {
    const clock = manualClock();
    const tickets = vi.fn<KitchenApi['tickets']>(async () => [
      { orderId: 'o1', seatLabel: 'Table 4', createdAt: NOW - 18 * 60_000, items: [{ orderItemId: 'l1', productName: 'Karahi', kitchenStatus: 1 }] },
    ]);
    const kitchen: KitchenApi = { tickets, setItemStatus: vi.fn(async () => undefined), bump: vi.fn(async () => undefined) };
    const screen = await render(KitchenScreen, {
      registerId: 'reg-1',
      clock,
      deps: { kitchen, orders: { openForRegister: vi.fn(async () => []) }, now: () => NOW },
    });
    await expect.element(screen.getByText('Table 4')).toBeVisible();
    expect(clock.setInterval).toHaveBeenCalledWith(expect.any(Function), 10_000);
    expect(screen.container.querySelector('[data-ticket-age]')?.textContent).toBe('18m');
    expect(screen.container.querySelector('[data-kitchen-figure="Late"] dd')?.textContent).toBe('1');

    clock.tick();
    await expect.poll(() => tickets.mock.calls.length).toBe(2);
    await expect.element(screen.getByRole('button', { name: 'Refresh' })).toBeEnabled();

    await userEvent.click(screen.getByRole('button', { name: 'Mark Cooking' }));
    expect(kitchen.setItemStatus).toHaveBeenCalledWith('l1', 2);
    await expect.poll(() => screen.container.querySelector(`[data-kitchen-lane="Cooking"] [data-kitchen-ticket="o1"]`)).not.toBeNull();

    screen.unmount();
    expect(clock.running()).toBe(0);
  });
});
