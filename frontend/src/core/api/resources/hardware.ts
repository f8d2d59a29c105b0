import { isWebshell } from '../../../webshell/webshell';
import {
  browserDetection,
  detectedPrinters,
  listPrinters,
  printerTestJob,
  selectPrinter,
  sendPrinterTest,
  type PrinterDetection,
} from '../../receipts/thermalPlugin';
import type { ApiClient } from '../createApiClient';

// The register's printer, drawer and scanner: inside the desktop shell through its commands and
// the receipt-printer plug-in, outside it through the till's API.

export type HardwareConfig = Record<string, unknown>;

export interface HardwareApi {
  getConfig(): Promise<HardwareConfig>;
  saveConfig(config: HardwareConfig): Promise<HardwareConfig>;
  detectPrinters(): Promise<PrinterDetection>;
  // `config`: an unsaved configuration to test instead of the stored one.
  testPrinter(config?: HardwareConfig): Promise<Record<string, unknown>>;
  openDrawer(): Promise<Record<string, unknown>>;
  lookupBarcode(barcode: string): Promise<Record<string, unknown>>;
}

export interface HardwareApiDeps {
  inShell(): boolean;
  now(): Date;
}

function recordOf(data: unknown): Record<string, unknown> {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Record<string, unknown>) : {};
}

export function createHardwareApi(client: ApiClient, deps: Partial<HardwareApiDeps> = {}): HardwareApi {
  const inShell = deps.inShell ?? isWebshell;
  const now = deps.now ?? (() => new Date());
  const invoke = <T>(command: string, args?: Record<string, unknown>) => client.invoke<T>(command, args);

  const getConfig = async () =>
    recordOf(inShell() ? await invoke('get_hardware_config') : (await client.http.get('/hardware/config')).data);

  return {
    getConfig,
    async saveConfig(config) {
      if (inShell()) await invoke('save_hardware_config', { config });
      return config;
    },
    async detectPrinters() {
      return inShell() ? detectedPrinters(await listPrinters(invoke)) : browserDetection();
    },
    async testPrinter(config) {
      if (!inShell()) return recordOf((await client.http.post('/hardware/printer/test', config ?? {})).data);
      const used = config ?? (await getConfig());
      const printer = selectPrinter(used, await listPrinters(invoke).catch(() => []));
      return { ...(await sendPrinterTest(invoke, printerTestJob(printer, used.printerPaperWidthMm, now()))) };
    },
    openDrawer: async () => recordOf((await client.http.post('/hardware/drawer/open')).data),
    lookupBarcode: async (barcode) =>
      recordOf((await client.http.post('/hardware/barcode/lookup', {}, { params: { barcode } })).data),
  };
}
