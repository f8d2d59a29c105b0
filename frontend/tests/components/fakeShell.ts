import type { WebshellInternals } from '../../src/webshell/internals';

// A stand-in for the shell's bridge: window commands answer from `state`, and `emit` delivers a
// shell event to every page listener of that name.
export function installFakeShell(state: { maximized: boolean }) {
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners: Array<{ event: string; handler: number }> = [];
  const calls: string[] = [];
  let nextId = 1;
  const internals: WebshellInternals = {
    metadata: { currentWindow: { label: 'main' } },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    invoke(cmd, args = {}) {
      calls.push(cmd);
      if (cmd === 'plugin:event|listen') {
        listeners.push({ event: String(args.event), handler: Number(args.handler) });
        return Promise.resolve(nextId++);
      }
      if (cmd === 'plugin:window|is_maximized') return Promise.resolve(state.maximized);
      if (cmd === 'plugin:window|toggle_maximize') state.maximized = !state.maximized;
      return Promise.resolve(null);
    },
  };
  window.__WEBSHELL_INTERNALS__ = internals;
  return {
    calls,
    emit(event: string, payload: unknown = {}) {
      for (const listener of listeners.filter((entry) => entry.event === event)) {
        callbacks.get(listener.handler)?.({ event, payload });
      }
    },
    listenersOf: (event: string) => listeners.filter((entry) => entry.event === event).length,
  };
}
