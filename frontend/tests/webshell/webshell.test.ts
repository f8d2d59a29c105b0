import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../src/webshell/core';
import { installDragRegions } from '../../src/webshell/dragRegion';
import { listen } from '../../src/webshell/event';
import { getCurrentWindow, LogicalSize } from '../../src/webshell/window';

// The shell's page contract: commands by name with an object of arguments, window commands with
// the window's label, events through a callback id that the shell calls with {event, id, payload}.
function fakeShell(answers: Record<string, unknown> = {}) {
  const callbacks = new Map<number, (message: unknown) => void>();
  let nextId = 1;
  const internals = {
    metadata: { currentWindow: { label: 'main' } },
    invoke: vi.fn((cmd: string, args?: Record<string, unknown>) => {
      void args;
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      if (cmd === 'plugin:event|listen') return Promise.resolve(41);
      return Promise.resolve(null);
    }),
    transformCallback: vi.fn((callback: (message: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => callbacks.delete(id)),
  };
  window.__WEBSHELL_INTERNALS__ = internals;
  return { internals, callbacks };
}

afterEach(() => {
  delete window.__WEBSHELL_INTERNALS__;
  document.body.innerHTML = '';
});

describe('the shell page interface', () => {
  it('rejects every call outside the shell', async () => {
    await expect(invoke('get_api_port')).rejects.toThrow('The desktop shell is not available.');
  });

  it('drives the current window through the window commands with its label', async () => {
    const { internals } = fakeShell({ 'plugin:window|is_maximized': true });
    const current = getCurrentWindow();
    expect(await current.isMaximized()).toBe(true);
    await current.setSize(new LogicalSize(960, 720));
    await current.setFullscreen(true);
    await current.center();
    expect(internals.invoke.mock.calls).toEqual([
      ['plugin:window|is_maximized', { label: 'main' }],
      ['plugin:window|set_size', { label: 'main', value: { Logical: { width: 960, height: 720 } } }],
      ['plugin:window|set_fullscreen', { label: 'main', value: true }],
      ['plugin:window|center', { label: 'main' }],
    ]);
  });

  it('hands a resize to its listener and stops when unlistened', async () => {
    const { internals, callbacks } = fakeShell();
    const sizes: unknown[] = [];
    const unlisten = await getCurrentWindow().onResized((size) => sizes.push(size));
    const [callbackId] = [...callbacks.keys()];
    expect(internals.invoke).toHaveBeenCalledWith('plugin:event|listen', {
      event: 'webshell://resize',
      target: { kind: 'Any' },
      handler: callbackId,
    });
    callbacks.get(callbackId)!({ event: 'webshell://resize', id: 41, payload: { width: 800, height: 600 } });
    expect(sizes).toEqual([{ width: 800, height: 600 }]);
    unlisten();
    expect(internals.unregisterCallback).toHaveBeenCalledWith(callbackId);
    expect(internals.invoke).toHaveBeenLastCalledWith('plugin:event|unlisten', { event: 'webshell://resize', eventId: 41 });
  });

  it('forgets the callback when the shell refuses to listen', async () => {
    const { internals } = fakeShell();
    internals.invoke.mockImplementationOnce(() => Promise.reject('command plugin:event|listen not allowed'));
    await expect(listen('x', () => {})).rejects.toBe('command plugin:event|listen not allowed');
    expect(internals.unregisterCallback).toHaveBeenCalledTimes(1);
  });
});

describe('drag regions', () => {
  let uninstall: () => void;
  const call = vi.fn(() => Promise.resolve(null));
  beforeEach(() => {
    call.mockClear();
    document.body.innerHTML = `
      <header data-webshell-drag-region id="bar"><span id="title">Quorvel POS</span><button id="close">x</button></header>
      <div data-webshell-drag-region="false" id="off"></div>
      <main id="work"></main>`;
    uninstall = installDragRegions(document, call);
  });
  afterEach(() => uninstall());

  const press = (id: string, init: MouseEventInit) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...init }));

  it('moves the window on a primary press and maximizes or restores it on a double click', () => {
    press('bar', { button: 0, detail: 1 });
    press('title', { button: 0, detail: 1 });
    press('bar', { button: 0, detail: 2 });
    expect(call.mock.calls).toEqual([
      ['plugin:window|start_dragging'],
      ['plugin:window|start_dragging'],
      ['plugin:window|internal_toggle_maximize'],
    ]);
  });

  it('leaves other buttons, controls in the bar and the rest of the page alone', () => {
    press('bar', { button: 2, detail: 1 });
    press('close', { button: 0, detail: 1 });
    press('off', { button: 0, detail: 1 });
    press('work', { button: 0, detail: 1 });
    expect(call).not.toHaveBeenCalled();
  });
});
