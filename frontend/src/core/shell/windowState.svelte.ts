import { listen, type UnlistenFn } from '../../webshell/event';
import { currentWindowIfWebshell } from '../../webshell/webshell';
import type { WebshellWindow } from '../../webshell/window';

// An embedding web view (not the desktop shell) that runs the page and answers host messages.
export interface HostWebview {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', handler: (event: { data: unknown }) => void): void;
  removeEventListener(type: 'message', handler: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    chrome?: { webview?: HostWebview };
  }
}

export const TOGGLE_FOCUS_MODE = 'toggle-focus-mode';

export interface WindowStateDeps {
  shellWindow: WebshellWindow | null;
  listen: typeof listen;
  host: HostWebview | null;
  document: Document;
}

function pageDeps(): WindowStateDeps {
  const host = typeof window.chrome?.webview?.postMessage === 'function' ? window.chrome.webview : null;
  return { shellWindow: currentWindowIfWebshell(), listen, host, document };
}

// Whether the window fills the screen (focus mode) or is maximized, as the shell, the host or
// the document last told, and the one button that toggles focus mode.
export class ShellWindowState {
  fullscreen = $state(false);
  maximized = $state(false);
  readonly #deps: WindowStateDeps;
  // Bumped by every read and every toggle: an answer older than the last of them is stale.
  #generation = 0;

  constructor(deps: Partial<WindowStateDeps> = {}) {
    this.#deps = { ...pageDeps(), ...deps };
  }

  async reread(): Promise<void> {
    const shellWindow = this.#deps.shellWindow;
    if (!shellWindow) return;
    const generation = ++this.#generation;
    try {
      const [fullscreen, maximized] = await Promise.all([shellWindow.isFullscreen(), shellWindow.isMaximized()]);
      if (generation !== this.#generation) return;
      this.fullscreen = fullscreen === true;
      this.maximized = maximized === true;
    } catch {
      // The states stay as last known.
    }
  }

  // Follows every resize of the window, the host's answers and the document's full screen.
  start(): () => void {
    const { shellWindow, host, document: doc } = this.#deps;
    const stops: Array<() => void> = [];
    if (shellWindow) {
      const reread = () => void this.reread();
      const unlisteners: Array<Promise<UnlistenFn>> = [shellWindow.onResized(reread), this.#deps.listen('webshell://resize', reread)];
      stops.push(() => {
        for (const unlisten of unlisteners) void unlisten.then((stop) => stop()).catch(() => undefined);
      });
      void this.reread();
    }
    if (host) {
      const onMessage = (event: { data: unknown }) => {
        if (event.data === 'focus-mode:on') this.fullscreen = true;
        else if (event.data === 'focus-mode:off') this.fullscreen = false;
      };
      host.addEventListener('message', onMessage);
      stops.push(() => host.removeEventListener('message', onMessage));
    }
    const onDocumentFullscreen = () => {
      if (!shellWindow && !host) this.fullscreen = doc.fullscreenElement !== null;
    };
    doc.addEventListener('fullscreenchange', onDocumentFullscreen);
    stops.push(() => doc.removeEventListener('fullscreenchange', onDocumentFullscreen));
    return () => stops.forEach((stop) => stop());
  }

  async toggleFocus(): Promise<void> {
    const { shellWindow, host, document: doc } = this.#deps;
    try {
      if (shellWindow) {
        const next = !this.fullscreen;
        this.#generation += 1;
        await shellWindow.setFullscreen(next);
        this.fullscreen = next;
      } else if (host) {
        host.postMessage(TOGGLE_FOCUS_MODE);
      } else if (doc.fullscreenElement) {
        await doc.exitFullscreen();
      } else {
        await doc.documentElement.requestFullscreen();
      }
    } catch {
      // A refused full screen leaves the window as it is.
    }
  }
}
