import { beforeEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import type { KitchenApi } from '../../src/core/api/resources/kitchen';
import { forgetKitchenState } from '../../src/core/kitchen/kitchenState.svelte';
import { LiveRevision } from '../../src/core/sync/liveRevision.svelte';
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
    let stored = 1;
    const tickets = vi.fn<KitchenApi['tickets']>(async () => [
      { orderId: 'o1', seatLabel: 'Table 4', createdAt: NOW - 18 * 60_000, items: [{ orderItemId: 'l1', productName: 'Karahi', kitchenStatus: stored }] },
    ]);
    const kitchen: KitchenApi = { tickets, setItemStatus: vi.fn(async (_id: string, status: number) => void (stored = status)), bump: vi.fn(async () => undefined) };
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

  it('moves a ticket out of the Cooking lane on the stored state after Mark Cooking and Serve all', async () => {
    const clock = manualClock();
    // The till's stored kitchen state: the display reads only what it holds.
    const stored: Record<string, number> = { l1: 1, l2: 1 };
    const kitchen: KitchenApi = {
      tickets: vi.fn(async () => {
        const open = Object.entries(stored).filter(([, status]) => status < 4);
        return open.length === 0 ? [] : [{ orderId: 'o1', seatLabel: 'Table 9', createdAt: NOW, items: open.map(([orderItemId, kitchenStatus]) => ({ orderItemId, productName: orderItemId === 'l1' ? 'Karahi' : 'Naan', kitchenStatus })) }];
      }),
      setItemStatus: vi.fn(async (id: string, status: number) => void (stored[id] = status)),
      bump: vi.fn(async (_orderId: string, status: number) => void Object.keys(stored).forEach((id) => (stored[id] = status))),
    };
    const openOrders = vi.fn(async () => [{ id: 'o1', createdAt: NOW, items: Object.entries(stored).map(([id, kitchenStatus]) => ({ id, kitchenStatus })) }]);
    const screen = await render(KitchenScreen, { registerId: 'reg-1', clock, deps: { kitchen, orders: { openForRegister: openOrders }, now: () => NOW } });
    const inLane = (lane: string) => screen.container.querySelector(`[data-kitchen-lane="${lane}"] [data-kitchen-ticket="o1"]`);
    await expect.poll(() => inLane('New')).not.toBeNull();

    await userEvent.click(screen.getByRole('button', { name: 'Mark Cooking' }).first());
    await expect.poll(() => inLane('Cooking')).not.toBeNull();
    // The Naan is still New: its part of the ticket serves the whole order.
    const newLane = screen.container.querySelector('[data-kitchen-lane="New"]') as HTMLElement;
    const serveAll = [...newLane.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Serve all');
    await userEvent.click(serveAll as HTMLElement);
    expect(kitchen.bump).toHaveBeenCalledWith('o1', 4);
    await expect.poll(() => inLane('Cooking')).toBeNull();
    expect(inLane('New')).toBeNull();
    await expect.element(screen.getByText('No cooking items.')).toBeVisible();
  });

  it('loads again when the orders\' live-update revision rises', async () => {
    const clock = manualClock();
    const live = new LiveRevision();
    const tickets = vi.fn<KitchenApi['tickets']>(async () => []);
    const kitchen: KitchenApi = { tickets, setItemStatus: vi.fn(async () => undefined), bump: vi.fn(async () => undefined) };
    await render(KitchenScreen, { registerId: '', clock, revision: () => live.revisionOf(['order']), deps: { kitchen, orders: { openForRegister: vi.fn(async () => []) }, now: () => NOW } });
    await expect.poll(() => tickets.mock.calls.length).toBe(1);
    live.bump(['order']);
    await expect.poll(() => tickets.mock.calls.length).toBe(2);
  });
});
