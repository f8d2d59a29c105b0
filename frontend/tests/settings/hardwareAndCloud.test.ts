import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HardwareApi } from '../../src/core/api/resources/hardware';
import { HardwareSettings, HARDWARE_HANDOVER_FAILED, testSentText } from '../../src/core/screens/settings/hardwareSettings.svelte';
import { SettingsStore } from '../../src/core/screens/settings/settingsStore.svelte';
import { CloudWatcher, type CloudWatcherEnv } from '../../src/core/status/cloudWatcher.svelte';

async function loadedStore(hardware: Record<string, unknown> = {}) {
  const store = new SettingsStore({
    api: { forRegister: async () => ({ registerId: 'reg-1', hardware }), save: async (body) => body },
    cachePrefix: 'test:',
    tenantSections: ['tax', 'session'],
    isOwner: () => true,
    storage: () => undefined,
  });
  await store.select('reg-1');
  return store;
}

function hardwareWith(api: Partial<HardwareApi>, store: SettingsStore, inShell = true) {
  const alert = vi.fn(async () => {});
  const warn = vi.fn();
  const hardware = new HardwareSettings(store, { api: api as HardwareApi, inShell: () => inShell, dialogs: { alert }, warn });
  return { hardware, alert, warn };
}

describe('the hardware tab', () => {
  it('applies the shell configuration to both copies once per register, so nothing is unsaved', async () => {
    const store = await loadedStore({ printerPort_Value: 9100 });
    const getConfig = vi.fn(async () => ({ printerTcpPort: 9200, printerIpAddress: null, printerPaperWidthMm: 58 }));
    const { hardware } = hardwareWith({ getConfig }, store);
    await hardware.loadShellConfig('reg-1');
    await hardware.loadShellConfig('reg-1');
    expect(getConfig).toHaveBeenCalledTimes(1);
    expect(store.settings.hardware).toMatchObject({ printerPort_Value: 9200, printerPaperWidth: 58, printerIpAddress: '' });
    expect(store.hasUnsavedChanges).toBe(false);
  });

  it('leaves the settings and logs when the shell configuration cannot be read, and never reads it outside the shell', async () => {
    const store = await loadedStore({ printerPaperWidth: 72 });
    const { hardware, warn } = hardwareWith({ getConfig: async () => Promise.reject(new Error('no shell')) }, store);
    await hardware.loadShellConfig('reg-1');
    expect(warn).toHaveBeenCalledWith('Could not load native hardware config', expect.any(Error));
    expect(store.settings.hardware.printerPaperWidth).toBe(72);
    const getConfig = vi.fn();
    await hardwareWith({ getConfig }, store, false).hardware.loadShellConfig('reg-1');
    expect(getConfig).not.toHaveBeenCalled();
  });

  it('tests the unsaved working values and reports a failure in the tab and an alert', async () => {
    const store = await loadedStore({ printerPaperWidth: 80, printerPort: 'P1' });
    store.setSectionField('hardware', 'printerPaperWidth', 58);
    const testPrinter = vi.fn(async () => ({}));
    const { hardware, alert } = hardwareWith({ testPrinter }, store);
    await hardware.testPrint();
    expect(testPrinter).toHaveBeenCalledWith(expect.objectContaining({ printerPaperWidthMm: 58, printerPort: 'P1' }));
    expect(alert).toHaveBeenCalledWith('Test print sent to the selected thermal printer.', { title: 'Printer settings' });

    testPrinter.mockRejectedValueOnce(new Error('Printer offline'));
    await hardware.testPrint();
    expect(hardware.error).toBe('Printer offline');
    expect(alert).toHaveBeenLastCalledWith('Printer offline', { title: 'Printer settings', tone: 'danger' });
  });

  it.each([
    ['a list', async () => ({ printers: [{ port: 'P1' }] }), 1, ''],
    ['a failure without text', async () => Promise.reject(new Error('')), 0, 'Could not detect printers.'],
  ])('detection answering %s shows %i rows and error %j', async (_name, answer, rows, error) => {
    const store = await loadedStore();
    const { hardware } = hardwareWith({ detectPrinters: answer as HardwareApi['detectPrinters'] }, store);
    await hardware.detect();
    expect(hardware.printers).toHaveLength(rows);
    expect(hardware.error).toBe(error);
  });

  it('names a network printer by its address before the save, so the print path reads the printer the owner chose', async () => {
    const store = await loadedStore({ printerConnectionType: 'Network', printerPort: 'COM3', printerIpAddress: ' 127.0.0.1 ', printerPort_Value: 9101 });
    const saveConfig = vi.fn(async (config: Record<string, unknown>) => config);
    const { hardware } = hardwareWith({ saveConfig }, store);
    hardware.nameNetworkPrinter();
    expect(store.settings.hardware.printerPort).toBe('socket://127.0.0.1:9101');
    await hardware.handOver();
    expect(saveConfig).toHaveBeenCalledWith(
      expect.objectContaining({ printerConnectionType: 'Network', printerPort: 'socket://127.0.0.1:9101', printerIpAddress: '127.0.0.1', printerTcpPort: 9101 }),
    );

    // A serial or USB printer keeps its plug-in name; a network printer without an address keeps what it had.
    for (const fields of [{ printerConnectionType: 'USB', printerPort: 'EPSON' }, { printerConnectionType: 'Network', printerPort: 'EPSON', printerIpAddress: '' }]) {
      const other = await loadedStore(fields);
      hardwareWith({}, other).hardware.nameNetworkPrinter();
      expect(other.settings.hardware.printerPort).toBe('EPSON');
    }
  });

  it('says which printer the test page went to', async () => {
    const store = await loadedStore({ printerConnectionType: 'Network', printerIpAddress: '127.0.0.1', printerPort_Value: 9100 });
    const { hardware, alert } = hardwareWith({ testPrinter: async () => ({ message: 'Thermal printer test sent.', printer: 'socket://127.0.0.1:9100' }) }, store);
    await hardware.testPrint();
    expect(alert).toHaveBeenCalledWith('Test print sent to the network printer at 127.0.0.1:9100.', { title: 'Printer settings' });
    expect(testSentText({ printer: 'EPSON TM-T20' })).toBe('Test print sent to the printer "EPSON TM-T20".');
  });

  it('alerts when the shell refuses the saved configuration', async () => {
    const store = await loadedStore();
    const { hardware, alert } = hardwareWith({ saveConfig: async () => Promise.reject(null) }, store);
    await hardware.handOver();
    expect(alert).toHaveBeenCalledWith(HARDWARE_HANDOVER_FAILED, { title: 'Printer settings', tone: 'danger' });
  });
});

describe('the cloud reachability watcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function envWith(inShell: boolean, health: () => Promise<Record<string, unknown>>) {
    const handlers = new Map<string, () => void>();
    let visible = true;
    const record = vi.fn();
    const env: CloudWatcherEnv = {
      inShell: () => inShell,
      health: vi.fn(health),
      visible: () => visible,
      listen: (_target, type, handler) => {
        handlers.set(type, handler);
        return () => handlers.delete(type);
      },
      record,
      setInterval: (handler, ms) => setInterval(handler, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    };
    return { env, record, handlers, hide: () => (visible = false) };
  }

  it.each([
    [{ ok: true, cloudReachable: true }, true],
    [{ ok: true }, true],
    [{ ok: false }, false],
    [{ cloudReachable: false }, false],
  ])('health %o counts as reachable %j', async (answer, reachable) => {
    const { env, record } = envWith(true, async () => answer);
    const watcher = new CloudWatcher(() => env);
    const stop = watcher.start();
    await vi.waitFor(() => expect(watcher.reachable).toBe(reachable));
    expect(record).toHaveBeenCalledWith(reachable);
    expect(watcher.editingAllowed).toBe(reachable);
    stop();
  });

  it.each([
    [{ cloudReachable: false, cloudLinked: false }, true],
    [{ cloudReachable: false, cloudLinked: true }, false],
    [{ ok: false }, false],
  ])('health %o allows tenant-wide editing %j: a till not linked to a cloud keeps its own', async (answer, allowed) => {
    const { env } = envWith(true, async () => answer);
    const watcher = new CloudWatcher(() => env);
    const stop = watcher.start();
    await vi.waitFor(() => expect(watcher.reachable).toBe(false));
    expect(watcher.editingAllowed).toBe(allowed);
    stop();
  });

  it('polls every 8000 ms while visible and used, once for all users, and not while hidden', async () => {
    const { env, handlers, hide } = envWith(true, async () => Promise.reject(new Error('501')));
    const watcher = new CloudWatcher(() => env);
    const stopFirst = watcher.start();
    const stopSecond = watcher.start();
    await vi.advanceTimersByTimeAsync(16_000);
    expect(env.health).toHaveBeenCalledTimes(3);
    expect(watcher.reachable).toBe(false);
    hide();
    handlers.get('visibilitychange')!();
    await vi.advanceTimersByTimeAsync(16_000);
    expect(env.health).toHaveBeenCalledTimes(3);
    stopFirst();
    stopSecond();
    expect(handlers.size).toBe(0);
  });

  it('counts the cloud as reachable outside the shell without asking', async () => {
    const { env, record } = envWith(false, async () => ({ ok: false }));
    const watcher = new CloudWatcher(() => env);
    watcher.start()();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(env.health).not.toHaveBeenCalled();
    expect(record).toHaveBeenCalledWith(true);
    expect(watcher.editingAllowed).toBe(true);
  });
});
