import type { HardwareApi } from '../../api/resources/hardware';
import type { Dialogs } from '../../dialogs/dialogService.svelte';
import { askPrinterCheck, configuredPrinterName, NETWORK_CONNECTION, printerLabel } from '../../receipts/thermalPlugin';
import { detectedRows, hardwareConfigOf, hardwareFromConfig, type DetectedPrinter } from './hardwareModel';
import type { SettingsStore } from './settingsStore.svelte';

export const DETECT_FAILED = 'Could not detect printers.';
export const TEST_FAILED = 'Could not send test print.';
export const TEST_SENT_TEXT = 'Test print sent to the selected thermal printer.';

// What a test print did: the plug-in took the page for the printer it names.
export function testSentText(answer: Record<string, unknown> | null | undefined): string {
  const printer = typeof answer?.printer === 'string' ? answer.printer : '';
  return printer === '' ? TEST_SENT_TEXT : `Test print sent to ${printerLabel(printer)}.`;
}
export const PRINTER_SETTINGS = 'Printer settings';
export const HARDWARE_HANDOVER_FAILED =
  'Settings saved, but the printer selection could not be applied to the desktop printer runtime.';
export const RESTAURANT_HARDWARE_CACHE_MS = 30_000;

const messageOf = (failure: unknown, fallback: string) => {
  const message = (failure as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message;
  return typeof failure === 'string' && failure.trim() !== '' ? failure : fallback;
};

// One answer kept for `ttlMs`; a failed answer is not kept.
function keptFor<T>(load: () => Promise<T>, now: () => number, ttlMs: number) {
  let kept: { at: number; value: Promise<T> } | null = null;
  return {
    get(): Promise<T> {
      if (kept === null || now() - kept.at >= ttlMs) {
        const value = load();
        const entry = { at: now(), value };
        kept = entry;
        value.catch(() => {
          if (kept === entry) kept = null;
        });
      }
      return kept.value;
    },
    forget: () => (kept = null),
  };
}

// The restaurant keeps the shell's configuration and the printer list for a while: its screens
// open the hardware often and the plug-in's list is slow. Saving a configuration forgets both.
export function cachedHardwareApi(api: HardwareApi, now: () => number, ttlMs = RESTAURANT_HARDWARE_CACHE_MS): HardwareApi {
  const config = keptFor(() => api.getConfig(), now, ttlMs);
  const printers = keptFor(() => api.detectPrinters(), now, ttlMs);
  return {
    ...api,
    getConfig: () => config.get(),
    detectPrinters: () => printers.get(),
    async saveConfig(next) {
      config.forget();
      printers.forget();
      return api.saveConfig(next);
    },
  };
}

export interface HardwareSettingsDeps {
  api: HardwareApi;
  inShell(): boolean;
  dialogs: Pick<Dialogs, 'alert'>;
  warn(message: string, error: unknown): void;
}

// The hardware tab's own state: the detected printers, the shell's configuration read once per
// register, the test print and the hand-over after a save.
export class HardwareSettings {
  printers = $state.raw<DetectedPrinter[]>([]);
  detecting = $state(false);
  testing = $state(false);
  error = $state('');
  readonly #deps: HardwareSettingsDeps;
  readonly #store: SettingsStore;
  #shellConfigRegister: string | null = null;

  constructor(store: SettingsStore, deps: HardwareSettingsDeps) {
    this.#store = store;
    this.#deps = deps;
  }

  async detect(): Promise<void> {
    this.detecting = true;
    this.error = '';
    try {
      this.printers = detectedRows(await this.#deps.api.detectPrinters());
    } catch (failure) {
      this.printers = [];
      this.error = messageOf(failure, DETECT_FAILED);
    } finally {
      this.detecting = false;
    }
  }

  // Once per register and visit, after the register's settings have loaded.
  async loadShellConfig(registerId: string): Promise<void> {
    if (!this.#deps.inShell() || registerId === '' || this.#shellConfigRegister === registerId) return;
    this.#shellConfigRegister = registerId;
    try {
      const config = await this.#deps.api.getConfig();
      if (this.#store.registerId !== registerId) return;
      const hardware = hardwareFromConfig(config, this.#store.settings.hardware);
      this.#store.applyToBoth('hardware', hardware);
    } catch (failure) {
      this.#deps.warn('Could not load native hardware config', failure);
    }
  }

  // Tests the working values, saved or not.
  async testPrint(): Promise<void> {
    if (this.testing) return;
    this.testing = true;
    this.error = '';
    try {
      const answer = await this.#deps.api.testPrinter(hardwareConfigOf(this.#store.settings.hardware));
      void this.#deps.dialogs.alert(testSentText(answer), { title: PRINTER_SETTINGS });
    } catch (failure) {
      this.error = messageOf(failure, TEST_FAILED);
      void this.#deps.dialogs.alert(this.error, { title: PRINTER_SETTINGS, tone: 'danger' });
    } finally {
      this.testing = false;
    }
  }

  // Before the settings are saved: a network printer is named by its address, the name the print
  // path hands the plug-in.
  nameNetworkPrinter(): void {
    const hardware = this.#store.settings.hardware;
    if (hardware.printerConnectionType !== NETWORK_CONNECTION) return;
    const name = configuredPrinterName(hardwareConfigOf(hardware));
    if (name !== '' && name !== hardware.printerPort) this.#store.setSectionField('hardware', 'printerPort', name);
  }

  // After the settings are saved: the shell's printer runtime takes the same values.
  async handOver(): Promise<void> {
    try {
      await this.#deps.api.saveConfig(hardwareConfigOf(this.#store.settings.hardware));
      askPrinterCheck();
    } catch (failure) {
      void this.#deps.dialogs.alert(messageOf(failure, HARDWARE_HANDOVER_FAILED), { title: PRINTER_SETTINGS, tone: 'danger' });
    }
  }
}
