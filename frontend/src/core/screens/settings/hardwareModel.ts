import type { DetectedPrinter } from '../../receipts/thermalPlugin';
import { isRecord, normaliseHardware, SECTION_DEFAULTS } from './settingsModel';

export type { DetectedPrinter };

// The hardware section of the settings beside the shell's `HardwareConfig`, and the printers the
// receipt-printer plug-in reports.

export type HardwareConfig = Record<string, unknown>;

export const DEFAULT_TCP_PORT = 9100;

export const PAPER_WIDTH_OPTIONS = [
  { value: 58, label: '58 mm — 2 in (narrow)' },
  { value: 72, label: '72 mm — compact' },
  { value: 80, label: '80 mm — 3 in (standard)' },
] as const;

// The port a network printer listens on: the stored one when it is a number above 0.
function tcpPortOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : DEFAULT_TCP_PORT;
}

export function hardwareConfigOf(hardware: Record<string, unknown>): HardwareConfig {
  const ip = typeof hardware.printerIpAddress === 'string' ? hardware.printerIpAddress.trim() : '';
  return {
    printerConnectionType: hardware.printerConnectionType,
    printerPort: hardware.printerPort,
    printerIpAddress: ip === '' ? null : ip,
    printerTcpPort: tcpPortOf(hardware.printerPort_Value),
    printerPaperWidthMm: hardware.printerPaperWidth,
    printerDpi: hardware.printerDpi,
    printerPrintDensity: hardware.printerPrintDensity,
    printerImageMode: hardware.printerImageMode,
    printerAutoPrintReceipt: hardware.printerAutoPrintReceipt,
    drawerPin: hardware.drawerPin,
    barcodeMinLength: hardware.barcodeMinLength,
    barcodeMaxKeyDelayMs: hardware.barcodeMaxKeyDelay,
  };
}

// The shell's configuration as the settings' hardware section; a field the shell leaves out
// keeps what `current` holds (the printing fields take their defaults).
export function hardwareFromConfig(config: HardwareConfig, current: Record<string, unknown>): Record<string, unknown> {
  const has = (field: string) => config[field] !== undefined;
  const next: Record<string, unknown> = { ...current };
  for (const field of ['printerConnectionType', 'printerPort', 'drawerPin', 'barcodeMinLength']) {
    if (has(field)) next[field] = config[field];
  }
  if (has('printerIpAddress')) next.printerIpAddress = config.printerIpAddress ?? '';
  if (has('printerTcpPort')) next.printerPort_Value = config.printerTcpPort;
  if (has('printerPaperWidthMm')) next.printerPaperWidth = config.printerPaperWidthMm;
  if (has('barcodeMaxKeyDelayMs')) next.barcodeMaxKeyDelay = config.barcodeMaxKeyDelayMs;
  for (const field of ['printerDpi', 'printerPrintDensity', 'printerImageMode', 'printerAutoPrintReceipt']) {
    next[field] = has(field) ? config[field] : SECTION_DEFAULTS.hardware[field];
  }
  return normaliseHardware(next);
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

// The rows of a detection answer: a list, else its `printers`, else its `ports`; rows without a
// port are dropped.
export function detectedRows(answer: unknown): DetectedPrinter[] {
  let list: unknown = answer;
  if (!Array.isArray(list) && isRecord(answer)) list = Array.isArray(answer.printers) ? answer.printers : answer.ports;
  if (!Array.isArray(list)) return [];
  const rows: DetectedPrinter[] = [];
  for (const entry of list) {
    if (!isRecord(entry)) continue;
    const port = text(entry.port);
    if (port === '') continue;
    const name = text(entry.name) || port;
    rows.push({
      port,
      name,
      description: text(entry.description) || name,
      interfaceType: text(entry.interfaceType) || text(entry.interface_type),
      identifier: text(entry.identifier),
      status: text(entry.status),
    });
  }
  return rows;
}

export function guessConnectionType(printer: DetectedPrinter): 'USB' | 'Serial' | 'Network' {
  const joined = [printer.port, printer.description, printer.interfaceType, printer.identifier].join(' ').toUpperCase();
  if (joined.includes('SERIAL') || joined.startsWith('COM')) return 'Serial';
  if (['NETWORK', 'TCP', 'IP_', ':9100'].some((marker) => joined.includes(marker))) return 'Network';
  return 'USB';
}

// A plug-in name of a raw network printer: "socket://host[:port]" (an IPv6 host in brackets).
const SOCKET_NAME = /^socket:\/\/(\[[^\]]+\]|[^:/[\]]+)(?::(\d{1,5}))?\/?$/i;

// The hardware fields a chosen printer sets. A raw network printer fills the address and port
// receipts are sent to, so saving names that very printer.
export function choosePrinter(hardware: Record<string, unknown>, printer: DetectedPrinter): Record<string, unknown> {
  const next: Record<string, unknown> = { ...hardware, printerPort: printer.port, printerConnectionType: guessConnectionType(printer) };
  const socket = SOCKET_NAME.exec(printer.port);
  if (socket) {
    next.printerConnectionType = 'Network';
    next.printerIpAddress = socket[1].replace(/^\[(.*)\]$/, '$1');
    next.printerPort_Value = socket[2] ? Number(socket[2]) : DEFAULT_TCP_PORT;
  } else if (printer.interfaceType.toUpperCase().includes('NETWORK') && printer.identifier !== '') {
    next.printerIpAddress = printer.identifier;
  }
  return next;
}

export function matchedPrinter(rows: readonly DetectedPrinter[], printerPort: unknown): DetectedPrinter | undefined {
  if (typeof printerPort !== 'string' || printerPort === '') return undefined;
  return rows.find((row) => row.port === printerPort || row.name === printerPort);
}
