import { describe, expect, it } from 'vitest';
import { providerOf } from '../../src/core/api/resources/paymentProviders';
import { fontFamilyValue, interfaceFont } from '../../src/core/display/interfaceFont';
import {
  choosePrinter,
  detectedRows,
  guessConnectionType,
  hardwareConfigOf,
  hardwareFromConfig,
  type DetectedPrinter,
} from '../../src/core/screens/settings/hardwareModel';
import {
  authorityDetails,
  cacheCopy,
  defaultSettings,
  logoFileProblem,
  normaliseSettings,
  rateFromPercent,
  tokenFieldLabel,
} from '../../src/core/screens/settings/settingsModel';

describe('reading a settings answer', () => {
  const cases: Array<[string, Record<string, unknown>, (s: ReturnType<typeof normaliseSettings>) => unknown, unknown]> = [
    ['fbr mode other than "Cloud"', { fbr: { mode: 'cloud' } }, (s) => s.fbr.mode, 'LocalIms'],
    ['fbr mode "Cloud"', { fbr: { mode: 'Cloud' } }, (s) => s.fbr.mode, 'Cloud'],
    ['a text authority', { revenueAuthority: '3' }, (s) => s.revenueAuthority, 1],
    ['a number authority', { revenueAuthority: 4 }, (s) => s.revenueAuthority, 4],
    ['width 76', { hardware: { printerPaperWidth: 76 } }, (s) => s.hardware.printerPaperWidth, 80],
    ['width 58', { hardware: { printerPaperWidth: 58 } }, (s) => s.hardware.printerPaperWidth, 58],
    ['dpi "300"', { hardware: { printerDpi: '300' } }, (s) => s.hardware.printerDpi, 203],
    ['dpi 300', { hardware: { printerDpi: 300 } }, (s) => s.hardware.printerDpi, 300],
    ['density 20', { hardware: { printerPrintDensity: 20 } }, (s) => s.hardware.printerPrintDensity, 15],
    ['density 7.9', { hardware: { printerPrintDensity: 7.9 } }, (s) => s.hardware.printerPrintDensity, 7],
    ['density "x"', { hardware: { printerPrintDensity: 'x' } }, (s) => s.hardware.printerPrintDensity, 0],
    ['image mode "Dithered"', { hardware: { printerImageMode: 'Dithered' } }, (s) => s.hardware.printerImageMode, 'sharp'],
    ['a missing requireCardLast4', { payments: { enableStripe: false } }, (s) => s.payments.requireCardLast4, true],
    ['a sent section field', { payments: { enableStripe: false } }, (s) => s.payments.enableStripe, false],
    ['auto print as a number', { hardware: { printerAutoPrintReceipt: 1 } }, (s) => s.hardware.printerAutoPrintReceipt, true],
  ];
  it.each(cases)('%s', (_name, answer, read, expected) => {
    expect(read(normaliseSettings(answer))).toEqual(expected);
  });

  it('starts from the defaults for anything that is not an object', () => {
    expect(normaliseSettings(null)).toEqual(defaultSettings());
  });
});

describe('the settings and the shell hardware configuration', () => {
  const hardware = normaliseSettings({}).hardware;

  it.each([
    [' 10.0.0.5 ', '10.0.0.5'],
    ['', null],
    ['   ', null],
  ])('IP %j goes to the shell as %j', (ip, expected) => {
    expect(hardwareConfigOf({ ...hardware, printerIpAddress: ip }).printerIpAddress).toBe(expected);
  });

  it.each([
    [0, 9100],
    [undefined, 9100],
    ['9200', 9100],
    [9200, 9200],
  ])('TCP port %j goes to the shell as %j', (port, expected) => {
    expect(hardwareConfigOf({ ...hardware, printerPort_Value: port }).printerTcpPort).toBe(expected);
  });

  it('renames the width and key delay for the shell', () => {
    const config = hardwareConfigOf({ ...hardware, printerPaperWidth: 58, barcodeMaxKeyDelay: 35 });
    expect(config).toMatchObject({ printerPaperWidthMm: 58, barcodeMaxKeyDelayMs: 35, printerConnectionType: 'USB' });
  });

  it('reads the shell configuration back, defaults for the printing fields it leaves out', () => {
    const back = hardwareFromConfig(
      { printerIpAddress: null, printerTcpPort: 9200, printerPaperWidthMm: 72, barcodeMaxKeyDelayMs: 40, printerPort: 'P1' },
      { ...hardware, printerDpi: 300, printerImageMode: 'dithered' },
    );
    expect(back).toMatchObject({
      printerIpAddress: '',
      printerPort_Value: 9200,
      printerPaperWidth: 72,
      barcodeMaxKeyDelay: 40,
      printerPort: 'P1',
      printerDpi: 203,
      printerImageMode: 'sharp',
      printerPrintDensity: 0,
      printerAutoPrintReceipt: false,
    });
  });
});

describe('detected printers', () => {
  const row = (fields: Partial<DetectedPrinter>): DetectedPrinter => ({
    port: '', name: '', description: '', interfaceType: '', identifier: '', status: '', ...fields,
  });

  it.each([
    [row({ port: 'COM4' }), 'Serial'],
    [row({ port: 'Receipt', interfaceType: 'SERIAL' }), 'Serial'],
    [row({ port: 'Kitchen', interfaceType: 'NETWORK', identifier: '10.1.2.3' }), 'Network'],
    [row({ port: 'Bar', identifier: '10.1.2.3:9100' }), 'Network'],
    [row({ port: 'THERMAL-80' }), 'USB'],
  ])('%o is %s', (printer, type) => {
    expect(guessConnectionType(printer)).toBe(type);
  });

  it('takes a network printer identifier as its IP address, and nothing else', () => {
    const base = normaliseSettings({}).hardware;
    const network = choosePrinter(base, row({ port: 'NET', interfaceType: 'network', identifier: '10.1.2.3' }));
    expect(network).toMatchObject({ printerPort: 'NET', printerConnectionType: 'Network', printerIpAddress: '10.1.2.3' });
    const usb = choosePrinter({ ...base, printerIpAddress: '10.0.0.9' }, row({ port: 'USB1', identifier: 'usb://x' }));
    expect(usb).toMatchObject({ printerPort: 'USB1', printerConnectionType: 'USB', printerIpAddress: '10.0.0.9' });
  });

  it.each([
    ['socket://127.0.0.1:9101', '127.0.0.1', 9101],
    ['socket://printer.local', 'printer.local', 9100],
    ['socket://[fe80::1]:9105/', 'fe80::1', 9105],
  ])('takes the address and port of the raw network printer %s', (port, ip, tcp) => {
    const chosen = choosePrinter(normaliseSettings({}).hardware, row({ port, interfaceType: 'NETWORK', identifier: 'x' }));
    expect(chosen).toMatchObject({ printerPort: port, printerConnectionType: 'Network', printerIpAddress: ip, printerPort_Value: tcp });
  });

  it.each([
    ['a list', [{ port: ' P1 ', interface_type: 'USB' }, { port: '' }]],
    ['printers', { printers: [{ port: 'P1', interface_type: 'USB' }], ports: [{ port: 'X' }] }],
    ['ports', { ports: [{ port: 'P1', interfaceType: 'USB' }] }],
  ])('reads the rows from %s', (_name, answer) => {
    expect(detectedRows(answer)).toEqual([row({ port: 'P1', name: 'P1', description: 'P1', interfaceType: 'USB' })]);
  });

  it('answers no rows for the browser answer', () => {
    expect(detectedRows({ printers: [], ports: [], browserOnly: true })).toEqual([]);
  });
});

describe('field rules', () => {
  it.each([
    [17.5, 0.175],
    [150, 1],
    [-3, 0],
    ['abc', 0],
    [17, 0.17],
  ])('a universal rate entry of %j stores %j', (entry, rate) => {
    expect(rateFromPercent(entry)).toBe(rate);
  });

  it.each([
    [{ type: 'image/gif', size: 10 }, 'Choose a PNG, JPEG, or WebP image.'],
    [{ type: 'image/png', size: 600 * 1024 }, 'Logo images must be 512 KB or smaller.'],
    [{ type: 'image/webp', size: 512 * 1024 }, null],
  ])('a logo file %o: %j', (file, problem) => {
    expect(logoFileProblem(file)).toBe(problem);
  });

  it('falls back to Manrope for an unknown font id', () => {
    expect(interfaceFont('comic').label).toBe('Manrope');
    expect(fontFamilyValue('noto-sans')).toMatch(/^"Noto Sans", Inter, /);
  });

  it.each([
    [4, 'KPRA', 'API key (cloud / direct RIMS)'],
    [2, 'BRA', 'Bearer token (cloud mode)'],
    [9, 'FBR', 'Bearer token (cloud mode)'],
  ])('authority %j reads %s with %s', (value, label, tokenLabel) => {
    const details = authorityDetails(value);
    expect(details.label).toBe(label);
    expect(tokenFieldLabel(details)).toBe(tokenLabel);
  });
});

describe('secrets and stored settings kept', () => {
  it.each([
    ['tok-9', '********'],
    ['', ''],
    ['********', '********'],
  ])('a cached working copy with token %j holds %j', (token, cached) => {
    const settings = normaliseSettings({ fbr: { mode: 'Cloud', cloudToken: token } });
    expect(cacheCopy(settings).fbr.cloudToken).toBe(cached);
    expect(settings.fbr.cloudToken).toBe(token);
  });

  it.each([
    ['settingsJson text', { settingsJson: '{"merchantId":"M1"}' }, { merchantId: 'M1' }],
    ['settings over its text', { settings: { a: 1 }, settingsJson: '{"b":2}' }, { a: 1 }],
    ['unreadable text', { settingsJson: '{' }, {}],
    ['text that is not an object', { settingsJson: '[1]' }, {}],
  ])('a provider with %s keeps %j', (_name, fields, settings) => {
    expect(providerOf({ providerKey: 'cash', ...fields }).settings).toEqual(settings);
  });

  it.each([
    [1, true],
    [true, true],
    [0, false],
    [false, false],
  ])('isActive %j reads as %j', (isActive, on) => {
    expect(providerOf({ providerKey: 'cash', isActive }).isActive).toBe(on);
  });
});
