import { paperFor, type PrintJobRequest, type PrintSection } from './printJob';

// The desktop shell's receipt-printer plug-in: its three commands, the printer choice and the
// limit on how long the page waits for an answer.

export const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
export const LIST_COMMAND = 'plugin:thermal-printer|list_thermal_printers';
export const TEST_COMMAND = 'plugin:thermal-printer|test_thermal_printer';
export const CHECK_COMMAND = 'plugin:thermal-printer|check_thermal_printer';
export const LOG_COMMAND = 'desktop_debug_log';

export const SEND_LIMIT_MS = 12_000;
export const NO_PRINTER_SELECTED = 'No receipt printer is set up. Choose one in Settings → Hardware.';
export const NO_NETWORK_ADDRESS =
  'The network printer has no IP address. Enter the printer\'s IP address and port in Settings → Hardware.';
export const RECEIPT_TIMED_OUT = 'Timed out sending receipt to printer. Please check the printer connection and try again.';
export const TEST_TIMED_OUT = 'Timed out sending test print. Please check the printer connection and try again.';
export const TEST_SENT = 'Thermal printer test sent.';
export const NETWORK_CONNECTION = 'Network';
export const DEFAULT_NETWORK_PORT = 9100;

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface ListedPrinter {
  name?: unknown;
  interface_type?: unknown;
  identifier?: unknown;
  status?: unknown;
}

// The printing fields of the shell's hardware configuration.
export interface PrinterConfig {
  printerConnectionType?: unknown;
  printerPort?: unknown;
  printerIpAddress?: unknown;
  printerTcpPort?: unknown;
}

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

// A Windows port name ("COM3", the configuration's default, "LPT1", "USB001"): no port this till
// can have unless the plug-in lists it.
const WINDOWS_PORT = /^(COM\d+|LPT\d+|USB\d{3})$/i;
const SOCKET_SCHEME = 'socket://';

export const isWindowsPortName = (name: string): boolean => WINDOWS_PORT.test(name.trim());

function networkPort(value: unknown): number {
  const port = typeof value === 'number' ? value : Number(trimmed(value));
  return Number.isInteger(port) && port > 0 && port <= 65535 ? port : DEFAULT_NETWORK_PORT;
}

// The plug-in's name of the printer the hardware settings choose: a network printer by its
// address, "socket://IP:PORT" (an IPv6 address in brackets); any other by the plug-in printer
// name. Empty when nothing names a printer.
export function configuredPrinterName(config: PrinterConfig | null | undefined): string {
  if (config?.printerConnectionType === NETWORK_CONNECTION) {
    const host = trimmed(config.printerIpAddress);
    if (host === '') return '';
    const bracketed = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
    return `${SOCKET_SCHEME}${bracketed}:${networkPort(config.printerTcpPort)}`;
  }
  return trimmed(config?.printerPort);
}

// How a sentence names the printer: a network printer by its address, another by its name.
export function printerLabel(printer: string): string {
  if (printer.startsWith(SOCKET_SCHEME)) return `the network printer at ${printer.slice(SOCKET_SCHEME.length).replace(/\/$/, '')}`;
  return `the printer "${printer}"`;
}

export function printerNotOnThisTill(printer: string): string {
  return `The receipt printer "${printer}" set in Settings → Hardware is not on this till. Choose this till's printer there.`;
}

// The sentence a print that the printer did not take (or did not answer in time) fails with; the
// plug-in's own text goes to the log.
export function printerFailedSentence(printer: string, silent = false): string {
  const label = printerLabel(printer);
  const check = printer.startsWith(SOCKET_SCHEME)
    ? 'Check that it is switched on and connected to the network, and that its IP address and port in Settings → Hardware are right.'
    : 'Check that it is switched on and connected, and that it is the printer chosen in Settings → Hardware.';
  const what = silent ? 'did not answer in time' : 'did not take the print';
  return `${label.charAt(0).toUpperCase()}${label.slice(1)} ${what}. ${check}`;
}

// The printer the configuration chooses, by its name, identifier or "<name> (<identifier>)" in
// the plug-in's list; a network printer by its address. A name the list does not hold is still
// tried (the list may have failed), but for a Windows port name, which is not on this till. Never
// another printer than the configured one: with none configured, the error says so.
export function selectPrinter(config: PrinterConfig | null | undefined, printers: readonly ListedPrinter[]): string {
  const wanted = configuredPrinterName(config);
  if (wanted === '') {
    throw new Error(config?.printerConnectionType === NETWORK_CONNECTION ? NO_NETWORK_ADDRESS : NO_PRINTER_SELECTED);
  }
  if (wanted.startsWith(SOCKET_SCHEME)) return wanted;
  const match = printers.find((printer) => {
    const name = trimmed(printer.name);
    const identifier = trimmed(printer.identifier);
    return wanted === name || (identifier !== '' && (wanted === identifier || wanted === `${name} (${identifier})`));
  });
  if (match) return trimmed(match.name);
  if (WINDOWS_PORT.test(wanted)) throw new Error(printerNotOnThisTill(wanted));
  return wanted;
}

// Tells the header's printer chip to look again (after a print failed, or the printer changed).
export const PRINTER_CHECK_EVENT = 'pos:printer-check';

export function askPrinterCheck(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(PRINTER_CHECK_EVENT));
}

// Sends `work` to the printer; a refusal becomes the sentence naming the printer, with the
// plug-in's text written to the till's log.
export async function sentTo<T>(invoke: Invoke, printer: string, work: Promise<T>, limitMs: number, timeoutText: string): Promise<T> {
  try {
    return await withinLimit(work, limitMs, timeoutText);
  } catch (failure) {
    const detail = failure instanceof Error ? failure.message : String(failure);
    const line = `print to ${printer} failed: ${detail}`;
    console.warn(line);
    // Logging never stands in the way of the sentence.
    Promise.resolve()
      .then(() => invoke(LOG_COMMAND, { message: line }))
      .catch(() => undefined);
    askPrinterCheck();
    throw new Error(printerFailedSentence(printer, detail === timeoutText), { cause: failure });
  }
}

// Stops the waiting, not the work: the plug-in call finishes (or fails) on its own.
export function withinLimit<T>(work: Promise<T>, limitMs: number, timeoutText: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(timeoutText)), limitMs);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export async function listPrinters(invoke: Invoke): Promise<ListedPrinter[]> {
  const answer = await invoke<unknown>(LIST_COMMAND);
  return Array.isArray(answer) ? (answer.filter((entry) => entry !== null && typeof entry === 'object') as ListedPrinter[]) : [];
}

// Whether the printer a receipt would go to is there now: found, and it would take a job.
export async function chosenPrinterReady(invoke: Invoke, config: PrinterConfig | null | undefined, printers: readonly ListedPrinter[]): Promise<boolean> {
  let printer: string;
  try {
    printer = selectPrinter(config, printers);
  } catch {
    return false;
  }
  const answer = await invoke<{ ready?: unknown } | null>(CHECK_COMMAND, { printer });
  return answer?.ready === true;
}

// `orderId` names the sale a receipt job prints: the shell keeps a job's drawer pulse for a user
// without the drawer key only on a cash sale's first receipt.
export function sendPrintJob(invoke: Invoke, job: PrintJobRequest, orderId?: string): Promise<unknown> {
  const args = orderId === undefined ? { printJobRequest: job } : { printJobRequest: job, orderId };
  return sentTo(invoke, job.printer, invoke(PRINT_COMMAND, args), SEND_LIMIT_MS, RECEIPT_TIMED_OUT);
}

export function printerTestJob(printer: string, paperWidthMm: unknown, now: Date = new Date()): PrintJobRequest {
  const paper = paperFor(paperWidthMm);
  const width = typeof paperWidthMm === 'number' && Number.isFinite(paperWidthMm) ? paperWidthMm : 80;
  const sections: PrintSection[] = [
    { Title: { text: 'POS Printer Test', styles: { align: 'center', bold: true, size: 'double' } } },
    { Line: { character: '=' } },
    { Text: { text: `Printer: ${printer}` } },
    { Text: { text: `Paper: ${width}mm` } },
    { Text: { text: `Time: ${now.toLocaleString()}` } },
    { Line: { character: '-' } },
    { Text: { text: 'Thermal printer plugin is configured.', styles: { align: 'center', bold: true } } },
    { Feed: { feed_type: 'lines', value: 4 } },
    { Cut: { mode: 'full', feed: 4 } },
  ];
  return { printer, paper_size: paper.size, options: { code_page: 0, encode: 'ACCENT_REMOVER', use_gbk: false }, sections };
}

export function testPrintRequest(job: PrintJobRequest): Record<string, unknown> {
  return {
    printer_info: job,
    include_text: true,
    include_text_styles: true,
    include_alignment: true,
    include_separators: true,
    include_qr: false,
    cut_paper: true,
    test_feed: true,
  };
}

export async function sendPrinterTest(invoke: Invoke, job: PrintJobRequest): Promise<{ message: string; printer: string }> {
  await sentTo(invoke, job.printer, invoke(TEST_COMMAND, { printTestRequest: testPrintRequest(job) }), SEND_LIMIT_MS, TEST_TIMED_OUT);
  return { message: TEST_SENT, printer: job.printer };
}

export interface DetectedPrinter {
  port: string;
  name: string;
  description: string;
  interfaceType: string;
  identifier: string;
  status: string;
}

export interface PrinterDetection {
  printers: DetectedPrinter[];
  ports: DetectedPrinter[];
  attached: boolean;
  browserOnly?: true;
}

export function detectedPrinters(listed: readonly ListedPrinter[]): PrinterDetection {
  const printers = listed.map((printer) => {
    const name = trimmed(printer.name);
    const interfaceType = trimmed(printer.interface_type);
    const identifier = trimmed(printer.identifier);
    const status = trimmed(printer.status);
    let description = `${interfaceType || 'THERMAL'} - ${name}`;
    if (identifier !== '') description += ` (${identifier})`;
    if (status !== '') description += ` [${status}]`;
    return { port: name, name, description, interfaceType, identifier, status };
  });
  return { printers, ports: printers, attached: printers.length > 0 };
}

// Outside the shell there is no plug-in to ask.
export const browserDetection = (): PrinterDetection => ({ printers: [], ports: [], attached: false, browserOnly: true });
