import { describe, expect, it, vi } from 'vitest';
import { businessName } from '../../src/core/shell/businessName';
import { ShellWindowState, type HostWebview } from '../../src/core/shell/windowState.svelte';
import type { WebshellWindow } from '../../src/webshell/window';

function fakeWindow(state: { fullscreen: boolean; maximized: boolean }) {
  const resized: Array<() => void> = [];
  const shellWindow = {
    isFullscreen: vi.fn(async () => state.fullscreen),
    isMaximized: vi.fn(async () => state.maximized),
    setFullscreen: vi.fn(async (value: boolean) => {
      state.fullscreen = value;
    }),
    onResized: vi.fn(async (handler: () => void) => {
      resized.push(handler);
      return () => undefined;
    }),
  } as unknown as WebshellWindow;
  const shellEvents: Array<() => void> = [];
  const listen = vi.fn(async (_event: string, handler: () => void) => {
    shellEvents.push(handler);
    return () => undefined;
  }) as never;
  return { shellWindow, listen, resize: () => resized.forEach((handler) => handler()), shellEvent: () => shellEvents.forEach((h) => h()) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('focus mode', () => {
  it('in the shell toggles the window\'s full screen and re-reads both states on every resize', async () => {
    const state = { fullscreen: false, maximized: false };
    const fake = fakeWindow(state);
    const windowState = new ShellWindowState({ shellWindow: fake.shellWindow, listen: fake.listen, host: null, document });
    const stop = windowState.start();
    expect(fake.listen).toHaveBeenCalledWith('webshell://resize', expect.any(Function));

    await windowState.toggleFocus();
    expect(fake.shellWindow.setFullscreen).toHaveBeenCalledWith(true);
    expect(windowState.fullscreen).toBe(true);
    await windowState.toggleFocus();
    expect(fake.shellWindow.setFullscreen).toHaveBeenLastCalledWith(false);

    state.maximized = true;
    fake.resize();
    await settle();
    expect(windowState.maximized).toBe(true);
    state.maximized = false;
    state.fullscreen = true;
    fake.shellEvent();
    await settle();
    expect([windowState.fullscreen, windowState.maximized]).toEqual([true, false]);
    stop();
  });

  it('in an embedding web view asks the host and follows its answers', async () => {
    const target = new EventTarget();
    const posted: unknown[] = [];
    const host: HostWebview = {
      postMessage: (message) => posted.push(message),
      addEventListener: (type, handler) => target.addEventListener(type, (event) => handler(event as MessageEvent)),
      removeEventListener: vi.fn(),
    };
    const windowState = new ShellWindowState({ shellWindow: null, host, document });
    windowState.start();
    await windowState.toggleFocus();
    expect(posted).toEqual(['toggle-focus-mode']);
    expect(windowState.fullscreen).toBe(false);
    target.dispatchEvent(new MessageEvent('message', { data: 'focus-mode:on' }));
    expect(windowState.fullscreen).toBe(true);
    target.dispatchEvent(new MessageEvent('message', { data: 'focus-mode:off' }));
    expect(windowState.fullscreen).toBe(false);
  });

  it('in a plain browser toggles the document\'s full screen', async () => {
    const requestFullscreen = vi.fn(async () => undefined);
    const doc = Object.assign(new EventTarget(), { fullscreenElement: null as Element | null, documentElement: { requestFullscreen }, exitFullscreen: vi.fn() });
    const windowState = new ShellWindowState({ shellWindow: null, host: null, document: doc as unknown as Document });
    windowState.start();
    await windowState.toggleFocus();
    expect(requestFullscreen).toHaveBeenCalledTimes(1);
    doc.fullscreenElement = {} as Element;
    doc.dispatchEvent(new Event('fullscreenchange'));
    expect(windowState.fullscreen).toBe(true);
    await windowState.toggleFocus();
    expect(doc.exitFullscreen).toHaveBeenCalledTimes(1);
  });
});

describe('the business name', () => {
  it.each([
    { name: 'the tenant\'s display name', user: { tenant: { displayName: 'Corner Shop' } }, status: { displayName: 'Draft' }, shown: 'Corner Shop' },
    { name: 'past the product name, in any case', user: { tenant: { displayName: 'QUORVEL', name: 'Bake House' } }, status: null, shown: 'Bake House' },
    { name: 'past blanks', user: { tenant: { displayName: '   ' }, businessName: ' Kebab Co ' }, status: null, shown: 'Kebab Co' },
    { name: 'from the user\'s tenant name', user: { tenantName: 'Tea Stall' }, status: null, shown: 'Tea Stall' },
    { name: 'from the onboarding status', user: { tenant: { displayName: 'Quorvel' } }, status: { displayName: 'Page Test Shop' }, shown: 'Page Test Shop' },
    { name: 'else the product', user: null, status: { displayName: '' }, shown: 'Quorvel' },
  ])('is $name', ({ user, status, shown }) => {
    expect(businessName(user, status)).toBe(shown);
  });
});
