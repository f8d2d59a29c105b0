import { afterEach, describe, expect, it, vi } from 'vitest';
import { createHardwareApi } from '../../src/core/api/resources/hardware';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { BROWSER_PRINTING_DISABLED, printReceiptWith, type ReceiptPrintingDeps } from '../../src/core/receipts/receiptPrinting';
import {
  chosenPrinterReady,
  detectedPrinters,
  NO_NETWORK_ADDRESS,
  NO_PRINTER_SELECTED,
  printerFailedSentence,
  selectPrinter,
  sendPrintJob,
  TEST_TIMED_OUT,
  type Invoke,
  type ListedPrinter,
  type PrinterConfig,
} from '../../src/core/receipts/thermalPlugin';
import type { PrintJobRequest } from '../../src/core/receipts/printJob';
import { DRAWER_LEDGER_KEY, DRAWER_LEDGER_SIZE, storedDrawerLedger } from '../../src/core/receipts/drawerLedger';
import { exampleReceipt, TINY_PNG } from './receiptFixtures';

afterEach(() => {
  vi.useRealTimers();
});

const LISTED: ListedPrinter[] = [
  { name: 'Kitchen', interface_type: 'NETWORK', identifier: '10.0.0.9', status: 'idle' },
  { name: 'EPSON TM-T20', interface_type: 'USB', identifier: '/dev/usb/lp0', status: 'available' },
];

describe('printer selection', () => {
  const port = (printerPort: unknown): PrinterConfig => ({ printerConnectionType: 'USB', printerPort });
  const network = (printerIpAddress: unknown, printerTcpPort: unknown, printerPort: unknown = 'COM3'): PrinterConfig => ({
    printerConnectionType: 'Network',
    printerIpAddress,
    printerTcpPort,
    printerPort,
  });

  it('prints on the configured printer only: by name, identifier or both, a network printer by its address', () => {
    const cases: Array<[PrinterConfig, readonly ListedPrinter[], string]> = [
      [port('EPSON TM-T20'), LISTED, 'EPSON TM-T20'],
      [port('  /dev/usb/lp0 '), LISTED, 'EPSON TM-T20'],
      [port('EPSON TM-T20 (/dev/usb/lp0)'), LISTED, 'EPSON TM-T20'],
      [port('socket://127.0.0.1:9100'), LISTED, 'socket://127.0.0.1:9100'],
      [port('COM3'), [{ name: 'COM3', interface_type: 'SERIAL' }], 'COM3'],
      [port('/dev/ttyUSB0'), [], '/dev/ttyUSB0'],
      // The connection type decides: the plug-in name a network printer once had is not used.
      [network(' 127.0.0.1 ', 9100), LISTED, 'socket://127.0.0.1:9100'],
      [network('10.0.0.7', 70000, 'EPSON TM-T20'), LISTED, 'socket://10.0.0.7:9100'],
      [network('fe80::1', '9101'), [], 'socket://[fe80::1]:9101'],
    ];
    for (const [config, listed, chosen] of cases) expect(selectPrinter(config, listed)).toBe(chosen);
  });

  it('never prints on another printer than the configured one, and says why', () => {
    const cases: Array<[PrinterConfig | null, string]> = [
      [port(' '), NO_PRINTER_SELECTED],
      [port(null), NO_PRINTER_SELECTED],
      [null, NO_PRINTER_SELECTED],
      [port('COM3'), 'The receipt printer "COM3" set in Settings → Hardware is not on this till. Choose this till\'s printer there.'],
      [port(' com12 '), 'The receipt printer "com12" set in Settings → Hardware is not on this till. Choose this till\'s printer there.'],
      [port('USB001'), 'The receipt printer "USB001" set in Settings → Hardware is not on this till. Choose this till\'s printer there.'],
      [network('', 9100, 'EPSON TM-T20'), NO_NETWORK_ADDRESS],
    ];
    // The list holds printers, and the first of them is never taken instead.
    for (const [config, text] of cases) expect(() => selectPrinter(config, LISTED)).toThrow(text);
    expect(NO_PRINTER_SELECTED).toBe('No receipt printer is set up. Choose one in Settings → Hardware.');
  });

  it('calls the configured printer ready only when the plug-in finds it ready, and asks nothing without one', async () => {
    const cases: Array<[PrinterConfig, readonly ListedPrinter[], unknown, boolean, string | null]> = [
      [port('COM3'), LISTED, { found: false, ready: false }, false, null],
      [port('EPSON TM-T20'), LISTED, { found: true, ready: true }, true, 'EPSON TM-T20'],
      [port('EPSON TM-T20'), LISTED, { found: true, ready: false }, false, 'EPSON TM-T20'],
      [network('127.0.0.1', 9), [], { found: true, ready: false }, false, 'socket://127.0.0.1:9'],
      [network('127.0.0.1', 9100, 'Kitchen'), LISTED, { found: true, ready: true }, true, 'socket://127.0.0.1:9100'],
    ];
    for (const [config, listed, answer, ready, asked] of cases) {
      const invoke = vi.fn(async () => answer) as unknown as Invoke & ReturnType<typeof vi.fn>;
      expect(await chosenPrinterReady(invoke, config, listed)).toBe(ready);
      expect(invoke.mock.calls).toEqual(asked === null ? [] : [['plugin:thermal-printer|check_thermal_printer', { printer: asked }]]);
    }
  });

  it('maps the listed printers for the hardware settings', () => {
    expect(detectedPrinters([{ name: ' Kitchen ', interface_type: '', identifier: '10.0.0.9', status: 'idle' }, { name: 'Bar' }])).toEqual({
      printers: [
        { port: 'Kitchen', name: 'Kitchen', description: 'THERMAL - Kitchen (10.0.0.9) [idle]', interfaceType: '', identifier: '10.0.0.9', status: 'idle' },
        { port: 'Bar', name: 'Bar', description: 'THERMAL - Bar', interfaceType: '', identifier: '', status: '' },
      ],
      ports: expect.any(Array),
      attached: true,
    });
    expect(detectedPrinters([])).toEqual({ printers: [], ports: [], attached: false });
  });
});

describe('sending to the plug-in', () => {
  const job = { printer: 'P', paper_size: 'Mm80', options: { code_page: 0, encode: 'UTF_8', use_gbk: false }, sections: [] } as PrintJobRequest;

  it('stops waiting after 12 s with its text, and not before', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve))) as never;
    const sent = sendPrintJob(invoke, job);
    const outcome = sent.then(() => 'sent', (error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(11_999);
    answer(null);
    expect(await outcome).toBe('sent');

    const late = sendPrintJob(vi.fn(() => new Promise(() => {})) as never, job).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await late).toBe(printerFailedSentence('P', true));
    expect(invoke).toHaveBeenCalledWith('plugin:thermal-printer|print_thermal_printer', { printJobRequest: job });
  });

  it('fails with a sentence naming the printer and what to check, the plug-in\'s text only in the log', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refused = 'Could not reach network printer at 127.0.0.1:9100 after 3 attempts: Connection refused';
    const logged: unknown[] = [];
    const invoke = (async (command: string, args?: Record<string, unknown>) => {
      if (command === 'desktop_debug_log') return void logged.push(args?.message);
      throw new Error(refused);
    }) as never;
    const checks: Event[] = [];
    const listen = (event: Event) => checks.push(event);
    window.addEventListener('pos:printer-check', listen);
    const outcome = await sendPrintJob(invoke, { ...job, printer: 'socket://127.0.0.1:9100' }).catch((error: Error) => error.message);
    window.removeEventListener('pos:printer-check', listen);
    expect(outcome).toBe(
      'The network printer at 127.0.0.1:9100 did not take the print. Check that it is switched on and connected to the network, ' +
        'and that its IP address and port in Settings → Hardware are right.',
    );
    expect(logged).toEqual([`print to socket://127.0.0.1:9100 failed: ${refused}`]);
    expect(checks).toHaveLength(1);
    expect(printerFailedSentence('EPSON TM-T20')).toBe(
      'The printer "EPSON TM-T20" did not take the print. Check that it is switched on and connected, and that it is the printer chosen in Settings → Hardware.',
    );
  });
});

function fakeClient(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>, http: Record<string, unknown> = {}) {
  return { invoke, http } as unknown as ApiClient;
}

describe('the hardware client', () => {
  it('sends the test job with its flags, and names a silent plug-in after 12 s', async () => {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    const client = fakeClient(async (command, args) => {
      calls.push([command, args]);
      return command.endsWith('list_thermal_printers') ? LISTED : null;
    });
    const hardware = createHardwareApi(client, { inShell: () => true, now: () => new Date(2025, 0, 1, 9, 30) });
    expect(await hardware.testPrinter({ printerPort: '/dev/usb/lp0', printerPaperWidthMm: 58 })).toEqual({
      message: 'Thermal printer test sent.',
      printer: 'EPSON TM-T20',
    });
    const [command, args] = calls[1];
    expect(command).toBe('plugin:thermal-printer|test_thermal_printer');
    const request = args?.printTestRequest as Record<string, unknown>;
    expect({ ...request, printer_info: undefined }).toEqual({
      printer_info: undefined,
      include_text: true,
      include_text_styles: true,
      include_alignment: true,
      include_separators: true,
      include_qr: false,
      cut_paper: true,
      test_feed: true,
    });
    const testJob = request.printer_info as PrintJobRequest;
    expect(testJob.printer).toBe('EPSON TM-T20');
    expect(testJob.paper_size).toBe('Mm58');
    expect(testJob.options).toEqual({ code_page: 0, encode: 'ACCENT_REMOVER', use_gbk: false });
    expect(testJob.sections.map((section) => Object.values(section)[0])).toEqual([
      { text: 'POS Printer Test', styles: { align: 'center', bold: true, size: 'double' } },
      { character: '=' },
      { text: 'Printer: EPSON TM-T20' },
      { text: 'Paper: 58mm' },
      { text: `Time: ${new Date(2025, 0, 1, 9, 30).toLocaleString()}` },
      { character: '-' },
      { text: 'Thermal printer plugin is configured.', styles: { align: 'center', bold: true } },
      { feed_type: 'lines', value: 4 },
      { mode: 'full', feed: 4 },
    ]);

    vi.useFakeTimers();
    const silent = createHardwareApi(
      fakeClient(async (command) => (command.endsWith('list_thermal_printers') ? [] : new Promise(() => {}))),
      { inShell: () => true },
    );
    const outcome = silent.testPrinter({ printerPort: 'P' }).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await outcome).toBe(printerFailedSentence('P', true));
    expect(TEST_TIMED_OUT).not.toBe('');
  });

  it('reads, detects and tests through the API outside the shell', async () => {
    const get = vi.fn(async () => ({ data: { printerPort: 'X' } }));
    const post = vi.fn(async () => ({ data: { message: 'ok' } }));
    const invoke = vi.fn();
    const hardware = createHardwareApi(fakeClient(invoke, { get, post }), { inShell: () => false });
    expect(await hardware.getConfig()).toEqual({ printerPort: 'X' });
    expect(get).toHaveBeenCalledWith('/hardware/config');
    expect(await hardware.detectPrinters()).toEqual({ printers: [], ports: [], attached: false, browserOnly: true });
    expect(await hardware.testPrinter({ printerPort: 'Y' })).toEqual({ message: 'ok' });
    expect(post).toHaveBeenCalledWith('/hardware/printer/test', { printerPort: 'Y' });
    expect(await hardware.saveConfig({ drawerPin: 5 })).toEqual({ drawerPin: 5 });
    await hardware.lookupBarcode('4006381333931');
    expect(post).toHaveBeenLastCalledWith('/hardware/barcode/lookup', {}, { params: { barcode: '4006381333931' } });
    expect(invoke).not.toHaveBeenCalled();

    const shell = createHardwareApi(fakeClient(async (command) => (command === 'get_hardware_config' ? { printerPort: 'S' } : null)), {
      inShell: () => true,
    });
    expect(await shell.getConfig()).toEqual({ printerPort: 'S' });
  });
});

describe('printing an order', () => {
  function deps(overrides: Partial<ReceiptPrintingDeps> = {}): ReceiptPrintingDeps & { jobs: PrintJobRequest[]; orderIds: unknown[] } {
    const jobs: PrintJobRequest[] = [];
    const orderIds: unknown[] = [];
    return {
      jobs,
      orderIds,
      inShell: () => true,
      readReceipt: async () => exampleReceipt({ revenueAuthorityEnabled: false }),
      hardware: { getConfig: async () => ({ printerPort: 'socket://127.0.0.1:9100', printerPaperWidthMm: 58 }) },
      invoke: (async (command: string, args?: Record<string, unknown>) => {
        if (command.endsWith('list_thermal_printers')) throw new Error('no list');
        if (command === 'desktop_debug_log') return null;
        jobs.push(args?.printJobRequest as PrintJobRequest);
        orderIds.push(args?.orderId);
        return null;
      }) as never,
      isOffline: () => false,
      sleep: async () => {},
      productLogo: async () => TINY_PNG,
      fiscalLogo: async () => null,
      textImage: async () => TINY_PNG,
      ...overrides,
    };
  }

  it('sends the held receipt to the configured printer with the drawer pulse', async () => {
    const used = deps();
    const answer = await printReceiptWith(used, 'order-1', { receipt: exampleReceipt({ receiptNumber: 'HELD-1' }), openCashDrawer: true });
    expect(answer).toEqual({ message: 'Receipt sent to thermal printer.', orderId: 'order-1' });
    expect(used.jobs).toHaveLength(1);
    expect(used.jobs[0].printer).toBe('socket://127.0.0.1:9100');
    expect(used.jobs[0].paper_size).toBe('Mm58');
    expect(JSON.stringify(used.jobs[0])).toContain('Receipt: HELD-1');
    expect(JSON.stringify(used.jobs[0])).toContain('\\u001bp\\u0000ú');
    // The shell keeps the pulse for a cashier only on the first receipt of the sale it names.
    expect(used.orderIds).toEqual(['order-1']);
  });

  it('opens the drawer with the first receipt of a cash sale only, and again after a print that failed', async () => {
    const opened = new Set<string>();
    const drawer = { opened: (id: string) => opened.has(id), markOpened: (id: string) => void opened.add(id) };
    let failNext = false;
    const used = deps({ drawer });
    const send = used.invoke;
    used.invoke = (async (command: string, args?: Record<string, unknown>) => {
      if (command.endsWith('print_thermal_printer') && failNext) throw new Error('Printer P was not found');
      return send(command, args);
    }) as never;
    const pulses = () => used.jobs.map((job) => JSON.stringify(job).includes('\\u001bp\\u0000ú'));
    const cash = exampleReceipt();
    const card = exampleReceipt({ paymentMethod: 2, payments: [{ method: 2, amount: 1170 }] });
    // A return paid back in cash hands money over; the sale was still a card sale.
    const refunded = exampleReceipt({ paymentMethod: 2, payments: [{ method: 2, amount: 1170 }, { method: 1, amount: -420 }] });

    failNext = true;
    await expect(printReceiptWith(used, 'order-1', { receipt: cash, openCashDrawer: true })).rejects.toThrow(printerFailedSentence('socket://127.0.0.1:9100'));
    failNext = false;
    await printReceiptWith(used, 'order-1', { receipt: cash, openCashDrawer: true });
    await printReceiptWith(used, 'order-1', { receipt: cash, openCashDrawer: true });
    await printReceiptWith(used, 'order-2', { receipt: card, openCashDrawer: true });
    await printReceiptWith(used, 'order-3', { receipt: refunded, openCashDrawer: true });
    expect(pulses()).toEqual([true, false, false, false]);
    expect([...opened]).toEqual(['order-1']);
  });

  it('keeps the newest opened sales across a restart', () => {
    const store = new Map<string, string>();
    const storage = () => ({ getItem: (key: string) => store.get(key) ?? null, setItem: (key: string, value: string) => void store.set(key, value) });
    const ledger = storedDrawerLedger(storage);
    for (let i = 0; i <= DRAWER_LEDGER_SIZE; i++) ledger.markOpened(`order-${i}`);
    const again = storedDrawerLedger(storage);
    expect([again.opened('order-0'), again.opened('order-1'), again.opened(`order-${DRAWER_LEDGER_SIZE}`)]).toEqual([false, true, true]);
    store.set(DRAWER_LEDGER_KEY, 'not json');
    expect(again.opened('order-1')).toBe(false);
  });

  it('answers without printing outside the shell', async () => {
    const used = deps({ inShell: () => false, readReceipt: vi.fn() });
    expect(await printReceiptWith(used, 'order-2')).toEqual({ message: BROWSER_PRINTING_DISABLED, orderId: 'order-2', skipped: true });
    expect(used.readReceipt).not.toHaveBeenCalled();
    expect(used.jobs).toEqual([]);
  });
});
