import { paperFor, type PrintJobRequest, type PrintSection } from './printJob';

// The desktop shell's receipt-printer plug-in: its three commands, the printer choice and the
// limit on how long the page waits for an answer.

export const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
export const LIST_COMMAND = 'plugin:thermal-printer|list_thermal_printers';
export const TEST_COMMAND = 'plugin:thermal-printer|test_thermal_printer';
export const CHECK_COMMAND = 'plugin:thermal-printer|check_thermal_printer';

export const SEND_LIMIT_MS = 12_000;
export const NO_PRINTER_SELECTED = 'No receipt printer is set up. Choose one in Settings → Hardware.';
export const RECEIPT_TIMED_OUT = 'Timed out sending receipt to printer. Please check the printer connection and try again.';
export const TEST_TIMED_OUT = 'Timed out sending test print. Please check the printer connection and try again.';
export const TEST_SENT = 'Thermal printer test sent.';

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface ListedPrinter {
  name?: unknown;
  interface_type?: unknown;
  identifier?: unknown;
  status?: unknown;
}

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

// A Windows port name ("COM3", the configuration's default): no port this till can have unless
// the plug-in lists it.
const WINDOWS_PORT = /^COM\d+$/i;

// The configured printer by its name, identifier or "<name> (<identifier>)"; a configured name
// the plug-in does not list is still tried, but for a Windows port; with nothing configured, the
// first listed printer (the plug-in lists the print server's default destination first).
export function selectPrinter(configured: unknown, printers: readonly ListedPrinter[]): string {
  const wanted = trimmed(configured);
  if (wanted !== '') {
    const match = printers.find((printer) => {
      const name = trimmed(printer.name);
      const identifier = trimmed(printer.identifier);
      return wanted === name || (identifier !== '' && (wanted === identifier || wanted === `${name} (${identifier})`));
    });
    if (match) return trimmed(match.name);
    if (!WINDOWS_PORT.test(wanted)) return wanted;
  }
  const first = printers.map((printer) => trimmed(printer.name)).find((name) => name !== '');
  if (first) return first;
  throw new Error(NO_PRINTER_SELECTED);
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
export async function chosenPrinterReady(invoke: Invoke, configured: unknown, printers: readonly ListedPrinter[]): Promise<boolean> {
  let printer: string;
  try {
    printer = selectPrinter(configured, printers);
  } catch {
    return false;
  }
  const answer = await invoke<{ ready?: unknown } | null>(CHECK_COMMAND, { printer });
  return answer?.ready === true;
}

export function sendPrintJob(invoke: Invoke, job: PrintJobRequest): Promise<unknown> {
  return withinLimit(invoke(PRINT_COMMAND, { printJobRequest: job }), SEND_LIMIT_MS, RECEIPT_TIMED_OUT);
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

export async function sendPrinterTest(invoke: Invoke, job: PrintJobRequest): Promise<{ message: string }> {
  await withinLimit(invoke(TEST_COMMAND, { printTestRequest: testPrintRequest(job) }), SEND_LIMIT_MS, TEST_TIMED_OUT);
  return { message: TEST_SENT };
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
