import { invoke } from '../../webshell/core';
import { chosenPrinterReady, PRINTER_CHECK_EVENT, type ListedPrinter } from '../receipts/thermalPlugin';
import { isWebshell } from '../../webshell/webshell';
import { addNotification, type NewNotification } from '../stores/notifications.svelte';
import { repeatingTimer } from '../timers/repeatingTimer';

// Whether the receipt printer is there, for the header's chip: asked at once, then every 45 s while
// the window has the focus. Ready only when the printer a receipt would go to was found and would
// take a job; a list with other printers on it is not enough.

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
function listedEntries(answer: unknown): ListedPrinter[] {
  if (Array.isArray(answer)) return answer as ListedPrinter[];
  if (answer !== null && typeof answer === 'object') {
    const { printers, ports } = answer as { printers?: unknown; ports?: unknown };
    if (Array.isArray(printers)) return printers as ListedPrinter[];
    if (Array.isArray(ports)) return ports as ListedPrinter[];
  }
  return [];
}

export function printerCount(answer: unknown): number {
  return listedEntries(answer).length;
}

// Outside the shell there is no plug-in, and so no printer.
async function listPrinters(): Promise<unknown> {
  return isWebshell() ? invoke(LIST_PRINTERS_COMMAND) : [];
}

// The printer a receipt would go to, by the stored configuration and the list, checked by the plug-in.
async function chosenReady(listed: unknown): Promise<boolean> {
  const printers = listedEntries(listed);
  if (!isWebshell()) return false;
  const config = await invoke<Record<string, unknown> | null>('get_hardware_config');
  return chosenPrinterReady(invoke, config, printers);
}

export interface PrinterDetectionEnv {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  hasFocus(): boolean;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  list(): Promise<unknown>;
  chosenReady(listed: unknown): Promise<boolean>;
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
    chosenReady,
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
      const listed = await this.#env.list();
      this.state = (await this.#env.chosenReady(listed)) ? 'ready' : 'missing';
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
    // A failed print or a changed printer is looked at again at once, not at the next tick.
    const onAsked = () => void this.detect();
    void this.detect();
    if (env.hasFocus()) startTimer();
    env.window.addEventListener('focus', onFocus);
    env.window.addEventListener('blur', stopTimer);
    env.window.addEventListener(PRINTER_CHECK_EVENT, onAsked);
    return () => {
      stopTimer();
      env.window.removeEventListener(PRINTER_CHECK_EVENT, onAsked);
      env.window.removeEventListener('focus', onFocus);
      env.window.removeEventListener('blur', stopTimer);
    };
  }
}
