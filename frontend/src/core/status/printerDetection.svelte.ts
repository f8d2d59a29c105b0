import { invoke } from '../../webshell/core';
import { isWebshell } from '../../webshell/webshell';
import { addNotification, type NewNotification } from '../stores/notifications.svelte';
import { repeatingTimer } from '../timers/repeatingTimer';

// Whether a receipt printer is there, for the header's chip: asked at once, then every 45 s while
// the window has the focus.

export type PrinterState = 'checking' | 'ready' | 'missing';

export const PRINTER_DETECT_MS = 45_000;
export const LIST_PRINTERS_COMMAND = 'plugin:thermal-printer|list_thermal_printers';

export const PRINTER_DETECTION_FAILED: NewNotification = Object.freeze({
  id: 'system-printer-detection-failed',
  title: 'Printer detection failed',
  message: 'POS could not verify the configured printer. Check printer power, connection, and hardware settings.',
  severity: 'warning',
  category: 'fiscal-printer',
  actionable: true,
  actionLabel: 'Open settings',
  actionPath: '/dashboard/settings',
});

export const PRINTER_LABELS: Readonly<Record<PrinterState, string>> = Object.freeze({
  checking: 'Checking printer',
  ready: 'Printer ready',
  missing: 'Printer missing',
});

// The plug-in answers a list, or an object with `printers` or `ports`.
export function printerCount(answer: unknown): number {
  if (Array.isArray(answer)) return answer.length;
  if (answer !== null && typeof answer === 'object') {
    const { printers, ports } = answer as { printers?: unknown; ports?: unknown };
    if (Array.isArray(printers)) return printers.length;
    if (Array.isArray(ports)) return ports.length;
  }
  return 0;
}

// Outside the shell there is no plug-in, and so no printer.
async function listPrinters(): Promise<unknown> {
  return isWebshell() ? invoke(LIST_PRINTERS_COMMAND) : [];
}

export interface PrinterDetectionEnv {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  hasFocus(): boolean;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  list(): Promise<unknown>;
  notify(notice: NewNotification): void;
  warn(message: string): void;
}

function pageEnv(): PrinterDetectionEnv {
  return {
    window,
    hasFocus: () => document.hasFocus(),
    setInterval: (handler, ms) => window.setInterval(handler, ms),
    clearInterval: (id) => window.clearInterval(id as number),
    list: listPrinters,
    notify: (notice) => void addNotification(notice),
    warn: (message) => console.warn(message),
  };
}

export class PrinterDetection {
  state = $state<PrinterState>('checking');
  readonly #env: PrinterDetectionEnv;

  constructor(env: Partial<PrinterDetectionEnv> = {}) {
    this.#env = { ...pageEnv(), ...env };
  }

  async detect(): Promise<void> {
    try {
      this.state = printerCount(await this.#env.list()) > 0 ? 'ready' : 'missing';
    } catch {
      this.#env.warn('Printer detection failed');
      this.state = 'missing';
      this.#env.notify(PRINTER_DETECTION_FAILED);
    }
  }

  // Runs until the answered stop is called (the shell unmounting).
  start(): () => void {
    const env = this.#env;
    const timer = repeatingTimer(env, () => void this.detect(), PRINTER_DETECT_MS);
    const stopTimer = timer.stop;
    const startTimer = timer.restart;
    const onFocus = () => {
      void this.detect();
      startTimer();
    };
    void this.detect();
    if (env.hasFocus()) startTimer();
    env.window.addEventListener('focus', onFocus);
    env.window.addEventListener('blur', stopTimer);
    return () => {
      stopTimer();
      env.window.removeEventListener('focus', onFocus);
      env.window.removeEventListener('blur', stopTimer);
    };
  }
}
